// Gregorian calendar arithmetic and date formatting in named time zones.
//
// Formatting and parsing use Unicode date-format patterns ("yyyy-MM-dd
// HH:mm") in the fixed locale "en_US_POSIX": Gregorian calendar, ASCII
// digits, English month and day names, whatever the user's locale.
//
// Threading: free functions, safe to call from any thread.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "klovi/platform/error.h"
#include "klovi/platform/time_zone.h"

namespace klovi::platform {

using Instant = std::chrono::system_clock::time_point;

// The Gregorian fields of an instant as shown on a wall clock in some zone.
struct DateComponents {
  int year = 1970;
  int month = 1;       // 1..12
  int day = 1;         // 1..31
  int hour = 0;        // 0..23
  int minute = 0;      // 0..59
  int second = 0;      // 0..59 (60 never appears)
  int weekday = 5;     // 1 = Sunday ... 7 = Saturday
  int nanosecond = 0;  // 0..999999999 within the second

  friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

// The components of `instant` in `zone`. Error: io when the calendar library
// fails (it does not for instants within years 1..9999).
[[nodiscard]] std::expected<DateComponents, Error> dateComponents(Instant instant,
                                                                  const TimeZone& zone);

// The instant whose wall-clock reading in `zone` is the given year, month,
// day, hour, minute and second (weekday and nanosecond are ignored). A time
// skipped by a DST change is taken with the offset before the change (02:30
// on a spring-forward day in Berlin gives 03:30 local); a repeated time gives
// the first (earlier) of the two instants. Out-of-range fields are an error
// (invalidArgument), not rolled over, and so is a time outside the years an
// Instant holds (about 1678 to 2262).
[[nodiscard]] std::expected<Instant, Error> instantFromComponents(const DateComponents& fields,
                                                                  const TimeZone& zone);

// Formats `instant` in `zone` with the Unicode date pattern `pattern`.
// Error: invalidArgument for a pattern the formatter refuses.
[[nodiscard]] std::expected<std::string, Error> formatDate(Instant instant, const TimeZone& zone,
                                                           std::string_view pattern);

// Parses `text`, which must match `pattern` completely, as a wall-clock
// time in `zone`; fields absent from the pattern take their 1970-01-01
// 00:00:00 values. Error: invalidArgument when the text does not match, or
// names a time outside the years an Instant holds (about 1678 to 2262).
[[nodiscard]] std::expected<Instant, Error> parseDate(std::string_view text, const TimeZone& zone,
                                                      std::string_view pattern);

}  // namespace klovi::platform
