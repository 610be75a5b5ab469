// platform::Environment: the process environment and the user's home folder
// as the operating system reports them, behind an interface so tests can
// supply their own (see fixed_environment.h).
//
// Threading: implementations are safe for concurrent reads.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/error.h"

namespace klovi::platform {

class Environment {
 public:
  Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  virtual ~Environment() = default;

  // The real process environment; lives for the whole program.
  static Environment& process();

  // A snapshot of every variable, name to value. Later changes to the
  // environment do not show in the returned map.
  virtual std::map<std::string, std::string> variables() = 0;

  // One variable's value, or none when it is not set (set but empty gives
  // an empty string).
  virtual std::optional<std::string> get(std::string_view name) = 0;

  // The home folder of the user running the process, from the user database
  // (getpwuid_r), never from HOME. Error: notFound when the user has no entry
  // or an empty home folder.
  [[nodiscard]] virtual std::expected<std::string, Error> homeDirectory() = 0;

  // The home folder of the user named `user` (getpwnam_r). Error: notFound
  // for an unknown user or an empty home folder.
  [[nodiscard]] virtual std::expected<std::string, Error> homeDirectoryOf(
      std::string_view user) = 0;
};

}  // namespace klovi::platform
