// app::MeasurementWeek, MeasurementDay and MeasurementLabel: the three text
// forms the usage measurement stores and sends. Week labels ("2025-W03")
// name an ISO 8601 week in UTC, day labels ("2025-01-15") a Gregorian day in
// UTC, campaign labels a short lower-case tag from a hand-off link.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/calendar.h"

namespace klovi::app {

class MeasurementWeek {
 public:
  MeasurementWeek() = delete;

  // "%04d-W%02d" of the ISO week-numbering year and week of `date` in UTC;
  // none when the year lies outside 2000 to 9999.
  static std::optional<std::string> label(platform::Instant date);
  // Whether `text` is exactly "YYYY-Www" with ASCII digits, year 2000 to
  // 9999 and week 01 to 52, or 53 in a year that has 53 ISO weeks.
  static bool isLabel(std::string_view text);
};

class MeasurementDay {
 public:
  MeasurementDay() = delete;

  // "%04d-%02d-%02d" of `date` in UTC; none when the year lies outside 2000
  // to 9999.
  static std::optional<std::string> label(platform::Instant date);
  // 00:00 UTC of the day `text` names; none unless `text` is exactly
  // "YYYY-MM-DD" with ASCII digits naming a day that exists in 2000 to 9999.
  static std::optional<platform::Instant> start(std::string_view text);
};

class MeasurementLabel {
 public:
  MeasurementLabel() = delete;

  static constexpr std::size_t maxLength = 64;

  // True for "none"; otherwise for 1 to 64 characters of "a"-"z", "0"-"9",
  // "-", "." and "_", beginning with a letter or digit, that do not read as
  // a number or numeric address (12345, 10.0.0.1, 1.2., 0x1f.7).
  static bool isValid(std::string_view text);
};

}  // namespace klovi::app
