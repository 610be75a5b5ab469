// library::StateFile: the bounded reader of the small status files that the
// bundle's recording and pipeline scripts leave in the state folder, their
// key=value lines, and whether a meeting recording is running now
// (`recording-state`). FORMAT.md beside this module describes the files.
//
// Nothing here writes, locks or removes a file, and nothing fails: a file
// that is missing, not regular, a symbolic link, above kReadCap or torn
// reads as absent.
//
// Threading: stateless; call from any thread, concurrently with the
// scripts that write the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/platform/time_zone.h"

namespace klovi::library {

// The live meeting recording that `recording-state` names.
struct LiveRecording {
  std::int32_t pid = 0;  // at least 1
  // When the recording started, seconds since 1970-01-01 UTC; absent when
  // the file has no started_at in the form "yyyy-MM-dd HH:mm:ss".
  std::optional<double> startedAt = std::nullopt;
  // The marker as written (not validated, possibly empty); absent when the
  // file has no marker key.
  std::optional<std::string> marker = std::nullopt;

  friend bool operator==(const LiveRecording&, const LiveRecording&) = default;
};

class StateFile {
 public:
  StateFile() = delete;

  using IsAlive = std::function<bool(std::int32_t pid)>;

  // The largest state file read, in bytes; a larger one reads as absent.
  static constexpr std::size_t kReadCap = 65536;

  // The whole content of the regular file at `path` (opened without
  // blocking and without following a final symbolic link), or none when it
  // cannot be opened, is not regular, or holds more than kReadCap bytes.
  static std::optional<std::string> readSmall(platform::FileSystem& fs, const std::string& path);

  // The file's `key=value` lines: split at line feeds (a CR stays in its
  // line), empty lines and lines without "=" dropped, key and value split at
  // the first "=", nothing trimmed or unquoted, invalid UTF-8 replaced by
  // U+FFFD; a repeated key keeps its last value. Empty when readSmall gives
  // none.
  static std::map<std::string, std::string> keyValues(platform::FileSystem& fs,
                                                      const std::string& path);

  // The recording that <stateDir>/recording-state names while its pid (a
  // decimal signed 32-bit integer, at least 1) passes `isAlive`; none
  // otherwise. started_at is read as wall-clock time in `zone` (callers pass
  // the system's zone). There is no age limit on a recording.
  static std::optional<LiveRecording> liveRecording(platform::FileSystem& fs,
                                                    const std::string& stateDir,
                                                    const platform::TimeZone& zone,
                                                    const IsAlive& isAlive);
  // The same with the signal-0 probe of platform::processAlive.
  static std::optional<LiveRecording> liveRecording(platform::FileSystem& fs,
                                                    const std::string& stateDir,
                                                    const platform::TimeZone& zone);
};

}  // namespace klovi::library
