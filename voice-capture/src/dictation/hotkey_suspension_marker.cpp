/*
 * Keeps a small file that tells other processes Klovi's hotkeys are suspended, and decides whether
 * a marker found there still counts. write checks, serializes and replaces the file; read parses
 * it into a marker, and honoured then weighs its age and whether the process behind it is still
 * the same one. A marker left by a crashed process thus stops counting without anyone removing it.
 */
#include "klovi/voice/dictation/hotkey_suspension_marker.h"

#include <cstdlib>

#include "klovi/platform/file_util.h"
#include "klovi/voice/quick_notes/state_files.h"

namespace klovi::voice {
namespace {

using Time = HotkeySuspensionMarker::Time;

// The largest number of ten digits, the length epoch accepts, so times that pass epochSeconds
// aren't too long to read back.
constexpr std::int64_t kLastEpochSecond = 9'999'999'999;

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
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
  // parse would reject such a pid, and a time out of range has no number to write, so nothing is
  // written.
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
  return state_files::KeyValueWriter()
      .number("pid", pid)
      .number("started_at", epochSeconds(startedAt))
      .number("owner_started_at", ownerStartedAt ? epochSeconds(*ownerStartedAt) : std::nullopt)
      .lines();
}

std::optional<HotkeySuspensionMarker> HotkeySuspensionMarker::parse(std::string_view text) {
  const state_files::KeyValues values = state_files::keyValueLines(text);
  const std::string* pid = state_files::valueOf(values, "pid");
  const std::string* started = state_files::valueOf(values, "started_at");
  if (!pid || !started) return std::nullopt;
  const auto pidValue = state_files::signedInt32(*pid);
  const auto startedAt = epoch(*started);
  if (!pidValue || *pidValue <= 0 || !startedAt) return std::nullopt;
  HotkeySuspensionMarker marker{*pidValue, *startedAt, std::nullopt};
  if (const std::string* owner = state_files::valueOf(values, "owner_started_at")) {
    // A malformed owner_started_at is treated as absent: the marker stays valid, but honoured then
    // falls back to the kUnprovenTTL limit.
    marker.ownerStartedAt = epoch(*owner);
  }
  return marker;
}

std::optional<std::int64_t> HotkeySuspensionMarker::epochSeconds(Time time) {
  if (time <= Time{}) return std::nullopt;
  // Rounding is down to whole seconds, so a marker read back at once isn't dated in the future.
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  if (seconds > kLastEpochSecond) return std::nullopt;
  return seconds;
}

std::optional<Time> HotkeySuspensionMarker::epoch(std::string_view value) {
  // The length limit keeps the sum below within range: ten digits reach 9999999999 at most, far
  // under the std::int64_t maximum.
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
    // A pid can be reused, so the running process must also have started when the owner did. The
    // recorded time is in whole seconds: a start at 100.7 reads back as 100, and kClockSlack has
    // to cover that 0.7.
    const auto difference =
        *running > *ownerStartedAt ? *running - *ownerStartedAt : *ownerStartedAt - *running;
    return difference <= kClockSlack;
  }
  // With no start time to compare, a reused pid would go unnoticed, so age alone decides.
  return age <= kUnprovenTTL;
}

}  // namespace klovi::voice
