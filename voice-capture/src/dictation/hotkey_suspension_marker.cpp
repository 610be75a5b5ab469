#include "klovi/voice/dictation/hotkey_suspension_marker.h"

#include <cstdlib>
#include <limits>
#include <map>

#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::voice {
namespace {

using Time = HotkeySuspensionMarker::Time;

constexpr std::int64_t kLastEpochSecond = 9'999'999'999;

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::int32_t> decimalInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (!allDigits(text)) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() ||
      value < std::numeric_limits<std::int32_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

Time fromSeconds(double seconds) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace

platform::BusSignal HotkeySuspensionMarker::busSignal() {
  return {"/com/brenlow/klovi", "com.brenlow.klovi", "HotkeysSuspended"};
}

std::string HotkeySuspensionMarker::path(std::string_view stateDir) {
  return platform::joinPath(stateDir, "hotkeys-suspended");
}

void HotkeySuspensionMarker::clear(platform::FileSystem& fs, std::string_view stateDir) {
  // A marker that cannot be removed is left to its readers' age limits.
  static_cast<void>(fs.unlink(path(stateDir)));
}

bool HotkeySuspensionMarker::write(platform::FileSystem& fs, std::string_view stateDir,
                                   std::int32_t pid, std::optional<Time> ownerStartedAt, Time at) {
  if (pid < 1 || !epochSeconds(at)) return false;
  const HotkeySuspensionMarker marker{pid, at, ownerStartedAt};
  // The marker lives a few seconds at most: no crash needs to find it.
  return platform::writeFileAtomically(fs, path(stateDir), marker.serialized(),
                                       {.mode = std::nullopt, .syncDirectory = false})
      .has_value();
}

std::optional<HotkeySuspensionMarker> HotkeySuspensionMarker::read(platform::FileSystem& fs,
                                                                   std::string_view stateDir) {
  auto text = platform::readFile(fs, path(stateDir), kMaxBytes);
  if (!text) return std::nullopt;
  return parse(*text);
}

std::string HotkeySuspensionMarker::serialized() const {
  std::string text = "pid=" + std::to_string(pid) + "\n";
  if (auto seconds = epochSeconds(startedAt))
    text += "started_at=" + std::to_string(*seconds) + "\n";
  if (ownerStartedAt) {
    if (auto seconds = epochSeconds(*ownerStartedAt)) {
      text += "owner_started_at=" + std::to_string(*seconds) + "\n";
    }
  }
  return text;
}

std::optional<HotkeySuspensionMarker> HotkeySuspensionMarker::parse(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      const std::string_view key = platform::unicode::trimAsciiWhiteSpace(line.substr(0, equals));
      // The first occurrence of a key wins.
      if (!key.empty())
        values.emplace(key, platform::unicode::trimAsciiWhiteSpace(line.substr(equals + 1)));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const auto pid = values.find("pid");
  const auto started = values.find("started_at");
  if (pid == values.end() || started == values.end()) return std::nullopt;
  const auto pidValue = decimalInt32(pid->second);
  const auto startedAt = epoch(started->second);
  if (!pidValue || *pidValue <= 0 || !startedAt) return std::nullopt;
  HotkeySuspensionMarker marker{*pidValue, *startedAt, std::nullopt};
  if (auto owner = values.find("owner_started_at"); owner != values.end()) {
    marker.ownerStartedAt = epoch(owner->second);
  }
  return marker;
}

std::optional<std::int64_t> HotkeySuspensionMarker::epochSeconds(Time time) {
  if (time <= Time{}) return std::nullopt;
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  if (seconds > kLastEpochSecond) return std::nullopt;
  return seconds;
}

std::optional<Time> HotkeySuspensionMarker::epoch(std::string_view value) {
  if (value.size() > 10 || !allDigits(value)) return std::nullopt;
  std::int64_t seconds = 0;
  for (char c : value) seconds = seconds * 10 + (c - '0');
  if (seconds <= 0) return std::nullopt;
  return Time(std::chrono::seconds(seconds));
}

std::optional<Time> HotkeySuspensionMarker::liveProcessStartedAt(platform::ProcessTable& processes,
                                                                 pid_t pid) {
  if (pid < 1) return std::nullopt;
  const auto started = processes.startedAt(pid);
  if (!started || *started < 1) return std::nullopt;
  return fromSeconds(*started);
}

bool HotkeySuspensionMarker::honoured(
    Time now, const std::function<std::optional<Time>(pid_t)>& processStartedAt) const {
  const auto age = now - startedAt;
  if (age < Time::duration::zero() || age > kHardCeiling) return false;
  const auto running = processStartedAt(pid);
  if (!running) return false;
  if (ownerStartedAt) {
    const auto difference =
        *running > *ownerStartedAt ? *running - *ownerStartedAt : *ownerStartedAt - *running;
    return difference <= kClockSlack;
  }
  return age <= kUnprovenTTL;
}

}  // namespace klovi::voice
