#include "klovi/platform/calendar.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "klovi/platform/icu_text.h"

namespace klovi::platform {
namespace {

const icu::Locale& posixLocale() {
  static const icu::Locale* locale = new icu::Locale("en_US_POSIX");
  return *locale;
}

using unicode::fromUtf8;
using unicode::toUtf8;

// TimeZone only holds ids that ICU accepted, so this does not fail; a zone
// that vanished from the data would show as "Etc/Unknown" (UTC).
std::unique_ptr<icu::TimeZone> icuZone(const TimeZone& zone) {
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(fromUtf8(zone.id())));
}

// Building a calendar (zone rules, locale data) costs far more than reading
// one, and a day-grouped list asks for hundreds of instants in the same zone.
// So each thread keeps one calendar per zone id it has read in. setTime
// recomputes every field that dateComponents reads, so a reused calendar
// answers exactly as a fresh one; a zone is immutable, so its id is a
// sufficient key. Null (with `status` set) when ICU cannot build one.
icu::Calendar* readingCalendar(const TimeZone& zone, UErrorCode& status) {
  thread_local std::unordered_map<std::string, std::unique_ptr<icu::Calendar>> calendars;
  if (auto found = calendars.find(zone.id()); found != calendars.end()) {
    return found->second.get();
  }
  auto calendar =
      std::make_unique<icu::GregorianCalendar>(icuZone(zone).release(), posixLocale(), status);
  if (U_FAILURE(status)) return nullptr;
  return calendars.emplace(zone.id(), std::move(calendar)).first->second.get();
}

// ICU counts milliseconds as a double. Flooring (not truncating) keeps an
// instant just before a whole second on the earlier second's wall reading.
UDate toUDate(Instant instant) {
  return static_cast<UDate>(
      std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count());
}

// None outside the instants the clock can hold (about 1678 to 2262), whose
// nanoseconds would overflow.
std::optional<Instant> fromUDate(UDate date) {
  constexpr double kLimit = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Instant::max().time_since_epoch())
          .count());
  if (!(date > -kLimit && date < kLimit)) return std::nullopt;
  return Instant(std::chrono::duration_cast<Instant::duration>(
      std::chrono::milliseconds(static_cast<std::int64_t>(date))));
}

std::expected<Instant, Error> inRange(UDate date) {
  if (auto instant = fromUDate(date)) return *instant;
  return std::unexpected(Error::invalidArgument("outside the clock's range of years"));
}

Error icuError(std::string_view what, UErrorCode status) {
  return Error::io(std::string(what) + ": " + u_errorName(status));
}

}  // namespace

std::expected<DateComponents, Error> dateComponents(Instant instant, const TimeZone& zone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Calendar* calendar = readingCalendar(zone, status);
  if (calendar == nullptr) return std::unexpected(icuError("calendar", status));
  calendar->setTime(toUDate(instant), status);
  DateComponents out;
  out.year = calendar->get(UCAL_EXTENDED_YEAR, status);
  out.month = calendar->get(UCAL_MONTH, status) + 1;
  out.day = calendar->get(UCAL_DATE, status);
  out.hour = calendar->get(UCAL_HOUR_OF_DAY, status);
  out.minute = calendar->get(UCAL_MINUTE, status);
  out.second = calendar->get(UCAL_SECOND, status);
  out.weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
  auto sinceSecond = instant - std::chrono::floor<std::chrono::seconds>(instant);
  out.nanosecond =
      static_cast<int>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceSecond).count());
  if (U_FAILURE(status)) return std::unexpected(icuError("calendar", status));
  return out;
}

std::expected<Instant, Error> instantFromComponents(const DateComponents& fields,
                                                    const TimeZone& zone) {
  if (fields.month < 1 || fields.month > 12 || fields.day < 1 || fields.day > 31 ||
      fields.hour < 0 || fields.hour > 23 || fields.minute < 0 || fields.minute > 59 ||
      fields.second < 0 || fields.second > 59) {
    return std::unexpected(Error::invalidArgument("date field out of range"));
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(*icuZone(zone), posixLocale(), status);
  // Lenient so that a wall time skipped by a DST change resolves (with the
  // offset before the change) instead of failing; a day beyond the month's
  // end is caught below by reading the date back.
  calendar.setLenient(true);
  calendar.setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
  calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  calendar.clear();
  calendar.set(UCAL_EXTENDED_YEAR, fields.year);
  calendar.set(UCAL_MONTH, fields.month - 1);
  calendar.set(UCAL_DATE, fields.day);
  calendar.set(UCAL_HOUR_OF_DAY, fields.hour);
  calendar.set(UCAL_MINUTE, fields.minute);
  calendar.set(UCAL_SECOND, fields.second);
  UDate date = calendar.getTime(status);
  if (U_FAILURE(status)) return std::unexpected(icuError("calendar", status));
  calendar.setTime(date, status);
  if (calendar.get(UCAL_EXTENDED_YEAR, status) != fields.year ||
      calendar.get(UCAL_MONTH, status) != fields.month - 1 ||
      calendar.get(UCAL_DATE, status) != fields.day) {
    return std::unexpected(Error::invalidArgument("no such day in that month"));
  }
  if (U_FAILURE(status)) return std::unexpected(icuError("calendar", status));
  return inRange(date);
}

std::expected<std::string, Error> formatDate(Instant instant, const TimeZone& zone,
                                             std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(fromUtf8(pattern), posixLocale(), status);
  if (U_FAILURE(status)) {
    return std::unexpected(
        Error::invalidArgument("bad date pattern \"" + std::string(pattern) + "\""));
  }
  formatter.setTimeZone(*icuZone(zone));
  icu::UnicodeString out;
  formatter.format(toUDate(instant), out);
  return toUtf8(out);
}

std::expected<Instant, Error> parseDate(std::string_view text, const TimeZone& zone,
                                        std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(fromUtf8(pattern), posixLocale(), status);
  if (U_FAILURE(status)) {
    return std::unexpected(
        Error::invalidArgument("bad date pattern \"" + std::string(pattern) + "\""));
  }
  formatter.setTimeZone(*icuZone(zone));
  formatter.setLenient(false);
  icu::UnicodeString input = fromUtf8(text);
  icu::ParsePosition position(0);
  UDate date = formatter.parse(input, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) {
    return std::unexpected(Error::invalidArgument(
        "\"" + std::string(text) + "\" does not match \"" + std::string(pattern) + "\""));
  }
  return inRange(date);
}

}  // namespace klovi::platform
