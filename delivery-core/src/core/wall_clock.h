// The wall-clock reading of an instant in a time zone, for the date texts of
// note names and quick-note entries.
//
// Pure functions; any thread.
#pragma once

#include <chrono>

#include "klovi/platform/calendar.h"
#include "klovi/platform/time_zone.h"

namespace klovi::delivery {

// The Gregorian fields of `instant` in `zone`. Never fails: should the
// calendar library refuse (it does not within years 1 to 9999), the UTC
// reading is used so that a name can still be made.
platform::DateComponents wallClock(std::chrono::system_clock::time_point instant,
                                   const platform::TimeZone& zone);

}  // namespace klovi::delivery
