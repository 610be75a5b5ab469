/*
 * Turns an instant into calendar fields through the platform's calendar, with a UTC computation
 * from the standard library as the fallback.
 */
#include "core/wall_clock.h"

namespace klovi::delivery {

platform::DateComponents wallClock(std::chrono::system_clock::time_point instant,
                                   const platform::TimeZone& zone) {
  auto fields = platform::dateComponents(instant, zone);
  if (fields) return *fields;
  using namespace std::chrono;
  // Flooring, not truncating, keeps the time of day non-negative before 1970: one second before
  // the epoch reads 1969-12-31 23:59:59.
  const auto days = floor<std::chrono::days>(instant);
  const year_month_day date{days};
  const hh_mm_ss<seconds> time{floor<seconds>(instant - days)};
  platform::DateComponents utc;
  utc.year = static_cast<int>(date.year());
  utc.month = static_cast<int>(static_cast<unsigned>(date.month()));
  utc.day = static_cast<int>(static_cast<unsigned>(date.day()));
  utc.hour = static_cast<int>(time.hours().count());
  utc.minute = static_cast<int>(time.minutes().count());
  utc.second = static_cast<int>(time.seconds().count());
  return utc;
}

}  // namespace klovi::delivery
