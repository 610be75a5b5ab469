// platform::TimeZone: a named IANA time zone ("Europe/Berlin"), a fixed
// offset ("GMT+02:00") or UTC, as a small value.
//
// Threading: a TimeZone is an immutable value; share it freely.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/environment.h"
#include "klovi/platform/error.h"

namespace klovi::platform {

class TimeZone {
 public:
  // The zone named `id`: an IANA name ("America/New_York"), "UTC", "GMT", or
  // an offset form "GMT+hh:mm". Error: invalidArgument for a name the time
  // zone database does not know (the message quotes it).
  [[nodiscard]] static std::expected<TimeZone, Error> named(std::string_view id);

  static TimeZone utc();

  // The zone the system is set to: the TZ variable of `env` when it names a
  // zone ("Europe/Berlin", ":Europe/Berlin", or a path under a zoneinfo
  // folder), else the host's setting (/etc/localtime, else /etc/timezone);
  // UTC when neither names a zone the database knows. Only a program's main
  // should ask for it. Blocks on reading those files.
  static TimeZone system(Environment& env = Environment::process());

  // The identifier as the time zone database spells it, e.g. "Europe/Berlin".
  const std::string& id() const { return id_; }

  friend bool operator==(const TimeZone&, const TimeZone&) = default;

 private:
  explicit TimeZone(std::string id) : id_(std::move(id)) {}

  // The zone a TZ-style setting names, absent when it names none.
  static std::optional<TimeZone> fromSetting(std::string_view setting);

  std::string id_;
};

}  // namespace klovi::platform
