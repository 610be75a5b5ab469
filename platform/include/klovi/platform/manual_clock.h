// platform::ManualClock: a Clock for tests that moves only when told.
//
// sleepFor(d) does not block: it advances both times by d, as if the sleep
// had passed (so code that sleeps between retries runs straight through).
// waitUntil() and waitFor() do block: a waiter wakes when it is notified,
// when its stop is requested, or when another thread moves the monotonic
// time to its deadline (advance(), or another thread's sleepFor()).
// awaitWaiters() lets a test move time only once a waiter is in place.
//
// Threading: safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

#include "klovi/platform/clock.h"

namespace klovi::platform {

class ManualClock final : public Clock {
 public:
  // Starts at `start` (wall) and at an arbitrary fixed monotonic point.
  explicit ManualClock(std::chrono::system_clock::time_point start = {});

  std::chrono::system_clock::time_point now() override;
  std::chrono::steady_clock::time_point monotonicNow() override;
  void sleepFor(std::chrono::nanoseconds duration) override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                 std::chrono::steady_clock::time_point deadline, std::stop_token stop,
                 const std::function<bool()>& ready) override;

  // Moves both clocks forward by `duration` (ignored when negative), waking
  // the waiters whose deadlines it reaches.
  void advance(std::chrono::nanoseconds duration);
  // Sets the wall clock (forward or back); the monotonic clock stays.
  void setNow(std::chrono::system_clock::time_point time);
  // From now on, every monotonicNow() reading moves both clocks on by
  // `step` once it is taken, so that code which reads the time between its
  // steps sees each step take that long (zero, the default, turns it off).
  void setReadStep(std::chrono::nanoseconds step);

  // Blocks until at least `count` threads are blocked in waitUntil() on this
  // clock; a later advance() reaches each of them.
  void awaitWaiters(std::size_t count);
  // The number of threads blocked in waitUntil() right now.
  std::size_t waiters();

 private:
  // advance() with mu_ held.
  void advanceLocked(std::chrono::nanoseconds duration);

  struct Waiter {
    std::condition_variable_any* cv;
    std::chrono::steady_clock::time_point deadline;
  };

  std::mutex mu_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point mono_;
  std::chrono::nanoseconds readStep_{0};
  std::list<Waiter> waiters_;
  std::condition_variable waitersChanged_;
};

}  // namespace klovi::platform
