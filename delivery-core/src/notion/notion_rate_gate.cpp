/*
 * Keeps the instant before which no further request should go out. retryAfterSeconds reads a wait
 * from an answer's headers, hold turns a wait into that instant, and remainingWait tells how much
 * of it is left. Nothing here sleeps or reads a clock: callers pass the time in and do the
 * waiting. The instant is shared between threads under mutex_, and waits are kept between zero and
 * maxWaitSeconds.
 */
#include "klovi/delivery/notion/notion_rate_gate.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "klovi/delivery/notion/notion_response.h"

namespace klovi::delivery {
namespace {

using Instant = NotionRateGate::Instant;

// NaN and both infinities become the longest wait, so hold never converts a value that is not
// finite into clock ticks. Negative waits become zero.
double clampWait(double seconds) {
  if (!std::isfinite(seconds)) return NotionRateGate::maxWaitSeconds;
  return std::min(std::max(seconds, 0.0), NotionRateGate::maxWaitSeconds);
}

double secondsBetween(Instant from, Instant to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The digit check comes first because from_chars alone would accept "-5" and would stop quietly
// after the 1 in "1a".
bool readNumber(std::string_view text, int& out) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc();
}

// "EEE, dd MMM yyyy HH:mm:ss GMT" with English names.
std::optional<Instant> httpDate(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu",
                                                            "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "Sun, 06 Nov 1994 08:49:37 GMT" is 29 characters.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  // The day name only has to be a known one; it is not compared with the date.
  bool dayKnown = false;
  for (std::string_view day : kDays) dayKnown = dayKnown || text.substr(0, 3) == day;
  unsigned month = 0;
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (text.substr(8, 3) == kMonths[i]) month = i + 1;
  }
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // Second 60, a leap second, is let through and rolls over in the sum below: 23:59:60 becomes
  // midnight of the next day.
  if (!dayKnown || month == 0 || !readNumber(text.substr(5, 2), day) ||
      !readNumber(text.substr(12, 4), year) || !readNumber(text.substr(17, 2), hour) ||
      !readNumber(text.substr(20, 2), minute) || !readNumber(text.substr(23, 2), second) ||
      hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Refuses days the calendar lacks, such as day 0 or 31 Feb.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

}  // namespace

double NotionRateGate::remainingWait(Instant now) {
  std::lock_guard lock(mutex_);
  if (!notBefore_) return 0;
  const double left = secondsBetween(now, *notBefore_);
  // Clamping again covers a clock that was set back after hold: the wait left never exceeds
  // maxWaitSeconds. An instant already past gives 0.
  return std::isnan(left) ? 0 : clampWait(left);
}

void NotionRateGate::hold(double seconds, Instant now) {
  const double wait = clampWait(seconds);
  const Instant until =
      now + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(wait));
  std::lock_guard lock(mutex_);
  // A hold only ever extends the wait: with 30 seconds still to go, a new hold of 5 changes
  // nothing.
  if (notBefore_ && *notBefore_ >= until) return;
  notBefore_ = until;
}

double NotionRateGate::retryAfterSeconds(const NotionHeaders& headers, Instant now) {
  const std::optional<std::string> found = NotionResponse::header("Retry-After", headers);
  if (!found) return defaultWaitSeconds;
  const std::string_view text = trimBlanks(*found);
  if (text.empty()) return defaultWaitSeconds;
  // Only digits and points count as a number, so "-1", "1e3" and "inf" fall through to the date
  // and then to the default. "1.2.3" does too, as parsing stops before its end.
  if (text.find_first_not_of("0123456789.") == std::string_view::npos) {
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (end == text.data() + text.size()) {
      if (ec == std::errc()) return clampWait(value);
      // Out of range is a number too large for a double, or (with nothing
      // but zeros before the point) one too close to zero.
      if (ec == std::errc::result_out_of_range) {
        const std::string_view whole = text.substr(0, text.find('.'));
        return whole.find_first_not_of('0') == std::string_view::npos ? 0 : maxWaitSeconds;
      }
    }
  }
  if (const std::optional<Instant> date = httpDate(text)) {
    // A date already past gives a negative span, which becomes no wait.
    return clampWait(secondsBetween(now, *date));
  }
  return defaultWaitSeconds;
}

}  // namespace klovi::delivery
