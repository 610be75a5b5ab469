#include "klovi/library/state_file.h"

#include <chrono>

#include "bounded_file.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/process_probe.h"

namespace klovi::library {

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
    if (auto instant = platform::parseDate(started->second, zone, "yyyy-MM-dd HH:mm:ss")) {
      live.startedAt = std::chrono::duration<double>(instant->time_since_epoch()).count();
    }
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
