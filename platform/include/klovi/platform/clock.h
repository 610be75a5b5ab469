// platform::Clock: wall-clock time, monotonic time and waiting, behind one
// interface so tests can move time by hand (see manual_clock.h).
//
// Every time limit, pause and timestamp in Klovi is read from a Clock that
// its caller hands down; only a program's main picks Clock::real().
//
// Threading: implementations are safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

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
  // zero or negative durations). Nothing can cut it short.
  virtual void sleepFor(std::chrono::nanoseconds duration) = 0;

  // Blocks until `ready()` answers true, `stop` is requested, or the
  // monotonic time reaches `deadline`, whichever comes first, and answers
  // ready()'s last answer. `lock` must be held on entry: it is released
  // while the thread blocks and held again whenever `ready` runs and on
  // return. Whoever changes what `ready` reads does so holding the same
  // mutex and then notifies `cv`.
  [[nodiscard]] virtual bool waitUntil(std::unique_lock<std::mutex>& lock,
                                       std::condition_variable_any& cv,
                                       std::chrono::steady_clock::time_point deadline,
                                       std::stop_token stop,
                                       const std::function<bool()>& ready) = 0;

  // Waits `duration` on the monotonic clock unless `stop` is requested
  // first: true when the whole duration passed, false when `stop` was (or
  // already had been) requested. Blocks the calling thread.
  bool waitFor(std::chrono::nanoseconds duration, std::stop_token stop);
};

// Whole seconds since 1970-01-01 00:00 UTC, the fraction dropped toward zero
// (so 1.9 s before the epoch gives -1).
std::int64_t unixSeconds(std::chrono::system_clock::time_point time);

// The instant `seconds` whole seconds after 1970-01-01 00:00 UTC.
std::chrono::system_clock::time_point fromUnixSeconds(std::int64_t seconds);

// Seconds since 1970-01-01 00:00 UTC with their fraction.
double unixSecondsWithFraction(std::chrono::system_clock::time_point time);

// The clock's monotonic reading as seconds with their fraction, from an
// origin of the clock's choosing: only differences between two readings of
// one clock mean anything.
double monotonicSeconds(Clock& clock);

// Seconds between two monotonic readings, with their fraction (negative
// when `to` comes first).
double secondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to);

}  // namespace klovi::platform
