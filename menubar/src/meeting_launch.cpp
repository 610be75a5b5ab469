#include "klovi/menubar/meeting_launch.h"

#include "klovi/menubar/key_value_lines.h"
#include "klovi/menubar/small_file.h"

namespace klovi::menubar {

bool MeetingLaunch::inProgress(platform::FileSystem& fs, const std::string& stateDir,
                               std::chrono::system_clock::time_point now,
                               const ProcessFacts& processes) {
  const auto text = readSmallRegularFile(fs, stateDir + "/meeting-starting", kMaxBytes);
  if (!text) return false;
  std::optional<std::int32_t> pid;
  std::optional<std::int64_t> startedAt;
  for (const auto& [key, value] : KeyValueLines::raw(*text)) {
    if (key == "pid") pid = KeyValueLines::int32(value);
    if (key == "started_at") startedAt = KeyValueLines::int64(value);
  }
  if (!pid || *pid < 1 || !processes.alive(*pid) || !startedAt) return false;
  // In seconds as doubles: any 64-bit value of the file, however far off,
  // stays comparable.
  const double age = std::chrono::duration<double>(now.time_since_epoch()).count() -
                     static_cast<double>(*startedAt);
  return age >= 0 && age <= static_cast<double>(kFreshFor.count());
}

}  // namespace klovi::menubar
