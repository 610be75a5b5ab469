// voice::QuickNoteKeptAudioLog: the durable record of quick-note audio that
// was kept because its note could not be finished. Each record is one line
// of "quicknote-kept-audio.log" in the state folder, in the format the
// recordings history reads back (app::internal::keptAudioLogLine, FORMAT.md);
// the log is only ever appended to.
//
// Threading: record() may run on any thread and in several processes at
// once: there is no lock, the file is opened for appending and a line goes
// out in one write whenever the system takes it whole. Blocks on the disk.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/platform/file_system.h"

namespace klovi::voice {

class QuickNoteKeptAudioLog {
 public:
  static constexpr std::string_view kFileName = app::KeptQuickNoteAudio::kLogFileName;

  // The log of `stateDir`. `fs` and `registry` (none: nobody is told) must
  // outlive the value.
  QuickNoteKeptAudioLog(const std::string& stateDir, platform::FileSystem& fs,
                        app::KeptQuickNoteAudio::Registry* registry = nullptr);

  // stateDir + "/" + kFileName.
  const std::string& path() const { return path_; }

  // Tells the registry first (the whole path and the reason cut to 512
  // bytes with its line breaks and tabs blanked), whatever the write does,
  // then appends the line for `keptPath`, `reason` and `at`. The log is
  // created with mode 0600; a missing state folder is made and kept
  // private. True only when the whole line was written. False when the log
  // cannot be opened, is a symbolic link or not a regular file, or a write
  // fails (a line feed then ends a partial line).
  bool record(const std::string& keptPath, const std::string& reason,
              std::chrono::system_clock::time_point at) const;

  // The log's lines within its last 1 MiB, as the history reads them.
  std::vector<std::string> readLines() const;

 private:
  std::string path_;
  platform::FileSystem* fs_;
  app::KeptQuickNoteAudio::Registry* registry_;
};

}  // namespace klovi::voice
