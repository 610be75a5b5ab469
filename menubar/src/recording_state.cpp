/*
 * Tells whether a recording is running, from the recording-state file in the state directory.
 * current() reads the file, parse() takes the pid and start time from it, and isRecorder() checks
 * that the pid still belongs to a recorder. A file that outlived its recorder therefore gives
 * none.
 */
#include "klovi/menubar/recording_state.h"

#include "klovi/menubar/key_value_lines.h"
#include "klovi/menubar/small_file.h"
#include "klovi/platform/calendar.h"

namespace klovi::menubar {

std::optional<RecordingInfo> RecordingState::parse(std::string_view text,
                                                   const platform::TimeZone& zone) {
  std::optional<pid_t> pid;
  std::optional<std::chrono::system_clock::time_point> startedAt;
  for (const auto& [key, value] : KeyValueLines::raw(text)) {
    if (key == "pid") {
      pid = KeyValueLines::int32(value);
    } else if (key == "started_at") {
      auto parsed = platform::parseDate(value, zone, kStartedAtPattern);
      // A date that does not parse only leaves the start time unknown; the recording still counts,
      // since the pid alone is required.
      startedAt = parsed ? std::optional(*parsed) : std::nullopt;
    }
  }
  if (!pid) return std::nullopt;
  return RecordingInfo{*pid, startedAt};
}

std::optional<RecordingInfo> RecordingState::current(platform::FileSystem& fs,
                                                     const std::string& stateDir,
                                                     const platform::TimeZone& zone,
                                                     const ProcessFacts& processes) {
  const auto text =
      readSmallRegularFile(fs, stateDir + "/recording-state", kMaxBytes, Utf8Policy::require);
  if (!text) return std::nullopt;
  auto recording = parse(*text, zone);
  if (!recording || !isRecorder(recording->pid, processes)) return std::nullopt;
  return recording;
}

// Being alive is not enough, because the system reuses pids and another program may now hold this
// one. The name is looked for anywhere in the executable's text, so a full path matches too.
bool RecordingState::isRecorder(pid_t pid, const ProcessFacts& processes) {
  if (pid < 1 || !processes.alive(pid)) return false;
  const auto program = processes.executable(pid);
  return program && program->find("klovi-recorder") != std::string::npos;
}

}  // namespace klovi::menubar
