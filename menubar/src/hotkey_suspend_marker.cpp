#include "klovi/menubar/hotkey_suspend_marker.h"

#include "klovi/menubar/key_value_lines.h"
#include "klovi/menubar/small_file.h"

namespace klovi::menubar {
namespace {

using Micros = KeyValueLines::EpochTime;

std::optional<std::string_view> valueOf(const std::map<std::string, std::string>& values,
                                        const char* key) {
  const auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return std::string_view(found->second);
}

}  // namespace

platform::BusSignal HotkeySuspendMarker::busSignal() {
  return {"/com/brenlow/klovi", "com.brenlow.klovi", "HotkeysSuspended"};
}

bool HotkeySuspendMarker::isSuspended(platform::FileSystem& fs, const std::string& stateDir,
                                      std::chrono::system_clock::time_point now,
                                      const ProcessFacts& processes) {
  const auto text = readSmallRegularFile(fs, stateDir + "/hotkeys-suspended", kMaxBytes);
  if (!text) return false;
  const auto values = KeyValueLines::trimmed(*text, KeyValueLines::LineEnds::everyFeedCuts);
  if (!values) return false;
  const auto pidText = valueOf(*values, "pid");
  const auto pid = pidText ? KeyValueLines::int32(*pidText) : std::nullopt;
  if (!pid || *pid <= 0) return false;
  const auto startedAt = KeyValueLines::epochSeconds(valueOf(*values, "started_at"));
  if (!startedAt) return false;
  // In microseconds: a marker's times may lie past the years nanoseconds
  // since 1970 can hold.
  const auto age = std::chrono::floor<std::chrono::microseconds>(now) - *startedAt;
  if (age < Micros::duration::zero() || age > kHardCeiling) return false;
  const auto running = processes.startedAt(*pid);
  if (!running) return false;
  if (const auto owner = KeyValueLines::epochSeconds(valueOf(*values, "owner_started_at"))) {
    const auto started = std::chrono::floor<std::chrono::microseconds>(*running);
    const auto difference = started > *owner ? started - *owner : *owner - started;
    return difference <= kClockSlack;
  }
  return age <= kUnprovenTTL;
}

}  // namespace klovi::menubar
