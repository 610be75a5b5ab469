/*
 * Writes and checks the texts used for weeks, days and campaign labels. Dates are cut to whole UTC
 * days, and years outside 2000 to 9999 give no label, which keeps the texts at a fixed width that
 * the checks can index by position. The checks accept only what the writers could have produced,
 * including whether a year has a week 53 or a month a given day.
 */
#include "klovi/app/routes/measurement_labels.h"

#include <fmt/format.h>

#include <chrono>
#include <vector>

namespace klovi::app {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

struct IsoWeek {
  int year = 0;
  int week = 0;
};

// The week holding a day belongs to the year of its Thursday, and week 1 is
// the one holding that year's first Thursday.
IsoWeek isoWeek(sys_days day) {
  const unsigned weekday = std::chrono::weekday(day).iso_encoding();  // 1 = Monday
  // Friday 1 January 2021 has weekday 5, so this steps back one day to Thursday 31 December 2020.
  // That is 365 days after 1 January 2020, and 365 / 7 + 1 gives week 53 of 2020.
  const sys_days thursday = day + days(4 - static_cast<int>(weekday));
  const std::chrono::year year = std::chrono::year_month_day(thursday).year();
  const sys_days firstOfYear = sys_days(year / std::chrono::January / 1);
  return {static_cast<int>(year), static_cast<int>((thursday - firstOfYear).count() / 7 + 1)};
}

// Week 1 of the next year starts on 29 December at the earliest, so the 28th is in the last week
// of its own year and its week number is the number of weeks.
bool hasFiftyThreeWeeks(int year) {
  const auto december28 = sys_days(std::chrono::year(year) / std::chrono::December / 28);
  return isoWeek(december28).week == 53;
}

// The value of `count` ASCII digits at `text[at]`; none for anything else.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  // There is no bounds check here; callers must have checked the text's length first.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool isDigits(std::string_view piece) {
  // An empty piece is not a number, so "1..2" does not read as numeric.
  if (piece.empty()) return false;
  for (const char c : piece) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool isHexNumber(std::string_view piece) {
  // A bare "0x" passes as well, because the loop then has nothing to refuse.
  if (!piece.starts_with("0x")) return false;
  for (const char c : piece.substr(2)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Whether the label reads as a number or a numeric address: every piece
// between dots is decimal digits or "0x" and hex digits, a single trailing
// dot forgiven.
bool isNumericOnly(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "10." splits into "10" and an empty piece, which is dropped. "10.." keeps one empty piece and
  // so is not numeric.
  if (pieces.size() > 1 && pieces.back().empty()) pieces.pop_back();
  for (const auto piece : pieces) {
    if (!isDigits(piece) && !isHexNumber(piece)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> MeasurementWeek::label(platform::Instant date) {
  const IsoWeek week = isoWeek(std::chrono::floor<days>(date));
  // The year tested is the week's, not the calendar's: 1 January 2000 was a Saturday in the last
  // week of 1999 and gets no label.
  if (week.year < 2000 || week.year > 9999 || week.week < 1 || week.week > 53) {
    return std::nullopt;
  }
  return fmt::format("{:04d}-W{:02d}", week.year, week.week);
}

bool MeasurementWeek::isLabel(std::string_view text) {
  // The length is tested first, as the fixed positions below rely on it.
  if (text.size() != 8 || text[4] != '-' || text[5] != 'W') return false;
  const auto year = digits(text, 0, 4);
  const auto week = digits(text, 6, 2);
  if (!year || !week || *year < 2000) return false;
  if (*week >= 1 && *week <= 52) return true;
  // "2020-W53" passes, while "2021-W53" names a week that does not exist.
  return *week == 53 && hasFiftyThreeWeeks(*year);
}

std::optional<std::string> MeasurementDay::label(platform::Instant date) {
  const std::chrono::year_month_day day(std::chrono::floor<days>(date));
  const int year = static_cast<int>(day.year());
  if (year < 2000 || year > 9999) return std::nullopt;
  return fmt::format("{:04d}-{:02d}-{:02d}", year, static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

// Gives midnight UTC at the start of the day, so the time of day is lost when a moment goes
// through label and back.
std::optional<platform::Instant> MeasurementDay::start(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  if (!year || !month || !day || *year < 2000 || *month < 1 || *month > 12 || *day < 1 ||
      *day > 31) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date(std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day)));
  // The 30th of February and its kin do not exist and must not roll over.
  if (!date.ok()) return std::nullopt;
  const platform::Instant start = sys_days(date);
  // The round trip holds the text to the exact form that label writes for that day.
  if (label(start) != text) return std::nullopt;
  return start;
}

bool MeasurementLabel::isValid(std::string_view text) {
  if (text == "none") return true;
  if (text.empty() || text.size() > maxLength) return false;
  const auto allowed = [](char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return !first && (c == '-' || c == '.' || c == '_');
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!allowed(text[i], i == 0)) return false;
  }
  return !isNumericOnly(text);
}

}  // namespace klovi::app
