// menubar::RecordingState: the file "recording-state", which the bundle's
// record-start script leaves in the state directory while a meeting
// recording runs: the recorder's pid and its local start time, among
// other keys the helper does not read. A recording stands only while that
// pid is a live klovi-recorder, so a file left behind by a crash, or one
// whose pid now names another program, reads as no recording.
//
// Threading: any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/menubar/process_facts.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/time_zone.h"

namespace klovi::menubar {

// A live meeting recording.
struct RecordingInfo {
  pid_t pid = 0;
  // None when the file's start time is missing or not in the pattern.
  std::optional<std::chrono::system_clock::time_point> startedAt;
  friend bool operator==(const RecordingInfo&, const RecordingInfo&) = default;
};

struct RecordingState {
  // The most a status file of a few lines may hold; a larger one is no
  // status file (and reads as nothing).
  static constexpr std::size_t kMaxBytes = 65536;
  // The wall-clock form of "started_at", in the zone the helper runs in.
  static constexpr std::string_view kStartedAtPattern = "yyyy-MM-dd HH:mm:ss";

  // The recording the text names (raw key=value lines, the last of a key
  // winning): "pid" a decimal 32-bit integer (an empty or invalid value
  // clears an earlier one), "started_at" in kStartedAtPattern read in
  // `zone` (anything else leaves it absent). None without a pid.
  static std::optional<RecordingInfo> parse(std::string_view text, const platform::TimeZone& zone);

  // The recording "recording-state" in `stateDir` names: a regular UTF-8
  // file of at most kMaxBytes (never a link or a FIFO) whose pid is a live
  // klovi-recorder (isRecorder); none otherwise.
  static std::optional<RecordingInfo> current(platform::FileSystem& fs, const std::string& stateDir,
                                              const platform::TimeZone& zone,
                                              const ProcessFacts& processes);

  // True when `pid` >= 1 is alive and the path of the program it runs
  // contains "klovi-recorder" anywhere (a folder of that name counts).
  static bool isRecorder(pid_t pid, const ProcessFacts& processes);
};

}  // namespace klovi::menubar
