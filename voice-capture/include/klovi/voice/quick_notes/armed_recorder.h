// voice::ArmedRecorder: the record of one armed klovi-recorder, started in
// advance and waiting on its go pipe, with release(). A value: copies share
// the control and the exit watch.
//
// Threading: release() may come from any thread; callers release a recorder
// once (a second release finds the control closed and the folder gone).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/voice/quick_notes/armed_control.h"
#include "klovi/voice/quick_notes/process_exit_watch.h"

namespace klovi::voice {

struct ArmedRecorder {
  using TimePoint = std::chrono::system_clock::time_point;

  std::int32_t pid = 0;  // from the armed line
  // The process's start time from the process table; with `pid` it tells this
  // recorder from a later process that reuses the number.
  std::optional<TimePoint> recorderStartedAt;
  std::filesystem::path tempDir;   // the private folder: pipes, log, audio
  std::filesystem::path audioURL;  // the .m4a it writes once it gets go
  std::string logPath;             // capture.log in tempDir
  std::shared_ptr<ArmedControl> control;
  TimePoint armedAt;  // the maximum armed age counts from here
  std::shared_ptr<ProcessExitWatch> exitWatch;
  // The seam tempDir was made through and is removed through; it must
  // outlive the record. Unset, release() leaves the folder.
  platform::FileSystem* fs = nullptr;

  // Cancels the exit watch, closes the control (the recorder reads end of
  // file and leaves, or finalizes a capture it started) and removes tempDir
  // with everything in it, a failure to remove ignored. Sends no signal:
  // seeing the process gone is the caller's business. Blocks at most about a
  // second (ArmedControl::close()).
  void release() const;
};

}  // namespace klovi::voice
