// ConfigFileReadError and readConfigFile: the bounded read of one small
// configuration file (templates.json, destinations.json, a template file),
// which never hangs on a FIFO and never reads past its ceiling.
//
// Thread-safe as the FileSystem given; readConfigFile blocks on file I/O.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "klovi/platform/file_system.h"

namespace klovi::summarize {

class ConfigFileReadError {
 public:
  enum class Kind {
    unreadable,      // opening (not for absence), examining or reading failed
    tooLarge,        // more than limit() bytes
    missing,         // nothing exists at the path
    notRegularFile,  // a folder, device, FIFO or anything else not regular
  };

  static ConfigFileReadError unreadable(std::string reason) {
    return ConfigFileReadError(Kind::unreadable, std::move(reason), 0);
  }
  static ConfigFileReadError tooLarge(std::int64_t limit) {
    return ConfigFileReadError(Kind::tooLarge, {}, limit);
  }
  static ConfigFileReadError missing() { return ConfigFileReadError(Kind::missing, {}, 0); }
  static ConfigFileReadError notRegularFile() {
    return ConfigFileReadError(Kind::notRegularFile, {}, 0);
  }

  Kind kind() const { return kind_; }
  // The reason of `unreadable` (empty otherwise).
  const std::string& reason() const { return reason_; }
  // The ceiling of `tooLarge` (0 otherwise).
  std::int64_t limit() const { return limit_; }

  // The reason text used in messages: "cannot read (<reason>)", "larger than
  // the <limit>-byte ceiling", "no such file", or "not a regular file (a
  // directory, device or FIFO cannot be a config file)".
  std::string description() const;

  friend bool operator==(const ConfigFileReadError&, const ConfigFileReadError&) = default;

 private:
  ConfigFileReadError(Kind kind, std::string reason, std::int64_t limit)
      : kind_(kind), reason_(std::move(reason)), limit_(limit) {}

  Kind kind_;
  std::string reason_;
  std::int64_t limit_;
};

// The ceiling of every configuration file the engine reads: 2 MiB.
inline constexpr std::int64_t kConfigFileLimit = 2'097'152;

// The bytes of the regular file at `path` (symbolic links followed), at most
// `limit` bytes; a file of exactly `limit` bytes is accepted. Errors: missing
// when nothing exists there; notRegularFile for anything but a regular file
// (a FIFO is never waited on); tooLarge(limit) past the ceiling; unreadable
// with the system's text for any other failure ("fstat failed" when the open
// file cannot be examined).
[[nodiscard]] std::expected<std::string, ConfigFileReadError> readConfigFile(
    const std::string& path, std::int64_t limit, platform::FileSystem& fs);

}  // namespace klovi::summarize
