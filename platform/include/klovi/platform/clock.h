// platform::Clock: wall-clock time, monotonic time and waiting, behind one
// interface so tests can move time by hand (see manual_clock.h).
//
// Threading: implementations are safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>

namespace klovi::platform {

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  // The system's clocks; lives for the whole program.
  static Clock& real();

  // Wall-clock time (may jump when the system time is set).
  virtual std::chrono::system_clock::time_point now() = 0;
  // Monotonic time for measuring intervals; never goes back.
  virtual std::chrono::steady_clock::time_point monotonicNow() = 0;
  // Blocks the calling thread for at least `duration` (returns at once for
  // zero or negative durations).
  virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
};

// Whole seconds since 1970-01-01 00:00 UTC, the fraction dropped toward zero
// (so 1.9 s before the epoch gives -1).
std::int64_t unixSeconds(std::chrono::system_clock::time_point time);

// The instant `seconds` whole seconds after 1970-01-01 00:00 UTC.
std::chrono::system_clock::time_point fromUnixSeconds(std::int64_t seconds);

}  // namespace klovi::platform
