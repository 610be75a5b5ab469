// app::AudioRetentionChange: what lowering the audio-retention setting
// (KLOVI_AUDIO_RETENTION_DAYS, days; 0 or less keeps audio forever) would
// delete the next time a recording starts, worked out before the new value
// is saved, and the confirmation the settings screen shows for it. No
// consequence means nothing new would be deleted and the value is saved
// without asking.
//
// Threading: stateless; consequence() blocks on listing one folder and
// reading its entries' status.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/file_system.h"

namespace klovi::app::AudioRetentionChange {

inline constexpr std::int64_t kSecondsPerDay = 86'400;

struct Consequence {
  std::int64_t fromDays = 0;  // the value in force
  std::int64_t toDays = 0;    // the value entered
  std::int64_t count = 0;     // recordings the change would delete, at least 1
  std::int64_t bytes = 0;     // their total size

  // "Delete 1 recording?" / "Delete N recordings?".
  std::string title() const;
  // "Keeping audio for N days deletes M recordings (12 MB) the next time a
  // recording starts." The size part is left out below 1 byte.
  std::string message() const;

  friend bool operator==(const Consequence&, const Consequence&) = default;
};

// The recordings folder the settings name: a non-empty KLOVI_AUDIO_DIR as it
// stands; else a non-empty KLOVI_NOTES_DIR, one trailing "/" dropped, and
// "/.recordings"; else none.
std::optional<std::string> recordingsDir(const std::map<std::string, std::string>& env);
// recordingsDir of the settings file at `configEnvPath` ("~/" standing for
// `home`); a missing or unreadable file names no folder. Refused keys go
// to `refusals`.
std::optional<std::string> recordingsDir(platform::FileSystem& fs, const std::string& configEnvPath,
                                         std::string_view home, library::RefusalLog& refusals);

// `to` keeps audio for at least a day, and `from` kept it forever or longer.
bool isLowering(std::int64_t from, std::int64_t to);

// `retentionDays` is at least 1, its seconds fit in 64 bits, and the age is
// strictly greater than them.
bool sweepEligible(std::int64_t ageSeconds, std::int64_t retentionDays);

// The ".m4a" regular files directly in `recordingsDir` (links and folders
// never count) that `to` makes due and `from` does not, aged against `now`
// (seconds since 1970-01-01 UTC). None unless the change lowers the
// retention, the folder is given and can be listed, and something counts.
std::optional<Consequence> consequence(platform::FileSystem& fs,
                                       const std::optional<std::string>& recordingsDir,
                                       std::int64_t from, std::int64_t to, double now);

// A size as a file size is written, in decimal units: "Zero KB", "1 byte",
// "999 bytes", "2 KB", "1.5 MB", "1.23 GB".
std::string formatBytes(std::int64_t bytes);

}  // namespace klovi::app::AudioRetentionChange
