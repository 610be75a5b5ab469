#include "klovi/library/state_file.h"

#include <chrono>

#include "bounded_file.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/process_probe.h"

namespace klovi::library {
namespace {

// The start time of `text` in `zone`, seconds since 1970. The record bar
// asks once a second for the same recording, and a date parse through ICU
// costs several times the rest of its tick, so each thread keeps its last
// answer (a pure function of the text and the zone).
std::optional<double> startedAtSeconds(const std::string& text, const platform::TimeZone& zone) {
  struct Memo {
    std::string zone;
    std::string text;
    std::optional<double> seconds;
    bool valid = false;
  };
  thread_local Memo memo;
  if (memo.valid && memo.text == text && memo.zone == zone.id()) return memo.seconds;
  std::optional<double> seconds;
  if (auto instant = platform::parseDate(text, zone, "yyyy-MM-dd HH:mm:ss")) {
    seconds = std::chrono::duration<double>(instant->time_since_epoch()).count();
  }
  memo = {zone.id(), text, seconds, true};
  return seconds;
}

}  // namespace

std::optional<std::string> StateFile::readSmall(platform::FileSystem& fs, const std::string& path) {
  auto read = internal::readBounded(fs, path, kReadCap);
  if (!read) return std::nullopt;
  return std::move(read->bytes);
}

std::map<std::string, std::string> StateFile::keyValues(platform::FileSystem& fs,
                                                        const std::string& path) {
  const auto bytes = readSmall(fs, path);
  if (!bytes) return {};
  return internal::keyValueLines(*bytes, internal::RepeatedKey::lastWins);
}

std::optional<LiveRecording> StateFile::liveRecording(platform::FileSystem& fs,
                                                      const std::string& stateDir,
                                                      const platform::TimeZone& zone,
                                                      const IsAlive& isAlive) {
  const auto values = keyValues(fs, stateDir + "/recording-state");
  const auto pidText = values.find("pid");
  if (pidText == values.end()) return std::nullopt;
  const auto pid = internal::parseInt32(pidText->second);
  // A file left by a crashed script names a dead pid and reads as no
  // recording.
  if (!pid || *pid < 1 || !isAlive(*pid)) return std::nullopt;

  LiveRecording live;
  live.pid = *pid;
  if (const auto started = values.find("started_at"); started != values.end()) {
    live.startedAt = startedAtSeconds(started->second, zone);
  }
  if (const auto marker = values.find("marker"); marker != values.end()) {
    live.marker = marker->second;
  }
  return live;
}

std::optional<LiveRecording> StateFile::liveRecording(platform::FileSystem& fs,
                                                      const std::string& stateDir,
                                                      const platform::TimeZone& zone) {
  return liveRecording(fs, stateDir, zone, platform::processAlive);
}

}  // namespace klovi::library
