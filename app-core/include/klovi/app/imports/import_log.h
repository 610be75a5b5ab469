// app::ImportLog: one import run's lines in the processing log
// <state>/transcribe.log, shared with the recording pipeline:
// "[yyyy-MM-dd HH:mm:ss] import <marker>: <text>" in local time. The log has
// no size cap of its own; callers bound what they write.
//
// A log that cannot be opened, or is not a regular file (a link is never
// followed), is disabled and drops every line; the run is unaffected.
//
// Threading: write() may be called from any thread; each line is one write.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "klovi/platform/clock.h"
#include "klovi/platform/file.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class ImportLog {
 public:
  // Opens the log for appending (created with mode 0600). `clock` stamps
  // the lines and must outlive the log.
  ImportLog(platform::FileSystem& fs, platform::Clock& clock, const std::string& stateDir,
            std::string_view marker);

  bool enabled() const { return file_ != nullptr; }
  // Appends one line; line breaks inside `text` become spaces. Failures are
  // dropped silently.
  void write(std::string_view text);

 private:
  platform::Clock& clock_;
  std::string prefix_;
  std::mutex mu_;
  std::unique_ptr<platform::File> file_;
};

}  // namespace klovi::app
