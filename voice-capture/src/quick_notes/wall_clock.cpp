#include "quick_notes/wall_clock.h"

#include <chrono>

namespace klovi::voice::internal {
namespace {

using std::chrono::seconds;

// The wall reading of `instant` read as if it were UTC, minus the instant.
std::optional<long long> offsetAt(platform::Instant instant, const platform::TimeZone& zone) {
  const auto c = platform::dateComponents(instant, zone);
  if (!c) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(c->year),
                                         std::chrono::month(static_cast<unsigned>(c->month)),
                                         std::chrono::day(static_cast<unsigned>(c->day))};
  const auto wall = std::chrono::sys_days(date) + std::chrono::hours(c->hour) +
                    std::chrono::minutes(c->minute) + seconds(c->second);
  return (wall - std::chrono::floor<seconds>(instant)).count();
}

}  // namespace

std::optional<long long> WallClock::offsetOfDay(long long utcDay) {
  if (auto hit = offsets_.find(utcDay); hit != offsets_.end()) return hit->second;
  // The offset at the start of this day and of the next: equal, the day
  // keeps one offset throughout (no zone changes twice within a day).
  auto startOf = [this](long long day) {
    if (auto known = starts_.find(day); known != starts_.end()) return known->second;
    const auto offset = offsetAt(platform::Instant{seconds(day * 86400)}, zone_);
    starts_.emplace(day, offset);
    return offset;
  };
  const auto start = startOf(utcDay);
  const auto next = startOf(utcDay + 1);
  std::optional<long long> offset;
  if (start && next && *start == *next) offset = start;
  offsets_.emplace(utcDay, offset);
  return offset;
}

WallClock::Reading WallClock::at(platform::Instant instant) {
  const long long secs = std::chrono::floor<seconds>(instant).time_since_epoch().count();
  const long long utcDay = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  if (const auto offset = offsetOfDay(utcDay)) {
    const std::chrono::sys_seconds wall{seconds(secs + *offset)};
    const auto days = std::chrono::floor<std::chrono::days>(wall);
    const std::chrono::year_month_day date(days);
    const long long inDay = (wall - days).count();
    return {static_cast<int>(date.year()) * 10000 + static_cast<int>(unsigned(date.month())) * 100 +
                static_cast<int>(unsigned(date.day())),
            static_cast<int>(inDay / 3600 * 100 + inDay / 60 % 60)};
  }
  const auto c = platform::dateComponents(instant, zone_);
  if (!c) return {};
  return {c->year * 10000 + c->month * 100 + c->day, c->hour * 100 + c->minute};
}

}  // namespace klovi::voice::internal
