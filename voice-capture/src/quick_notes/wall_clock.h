// WallClock: the wall-clock day and minute of many instants in one zone,
// for the inbox load, which keys every capture. The calendar library is
// asked for the zone's offset at the start of each UTC day; a day whose
// offset differs from the next day's (a change of daylight-saving time) is
// asked per instant.
//
// Threading: not safe for concurrent use; one per load.
#pragma once

#include <optional>
#include <unordered_map>

#include "klovi/platform/calendar.h"
#include "klovi/platform/time_zone.h"

namespace klovi::voice::internal {

class WallClock {
 public:
  explicit WallClock(const platform::TimeZone& zone) : zone_(zone) {}

  // The day as the number YYYYMMDD and the minute as HHMM, the digits of
  // MonthFile::dayKey and MonthFile::timeKey (0 where the calendar fails).
  struct Reading {
    int day = 0;
    int minute = 0;
  };
  Reading at(platform::Instant instant);

 private:
  // Seconds to add to UTC for the wall clock; none when the day changes
  // offset.
  std::optional<long long> offsetOfDay(long long utcDay);

  const platform::TimeZone& zone_;
  std::unordered_map<long long, std::optional<long long>> offsets_;
  std::unordered_map<long long, std::optional<long long>> starts_;  // at 00:00 UTC
};

}  // namespace klovi::voice::internal
