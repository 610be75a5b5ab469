// platform::ManualClock: a Clock for tests that moves only when told.
//
// sleepFor(d) does not block: it advances both times by d, as if the sleep
// had passed. Threading: safe for concurrent use.
#pragma once

#include <chrono>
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

  // Moves both clocks forward by `duration` (ignored when negative).
  void advance(std::chrono::nanoseconds duration);
  // Sets the wall clock (forward or back); the monotonic clock stays.
  void setNow(std::chrono::system_clock::time_point time);

 private:
  std::mutex mu_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point mono_;
};

}  // namespace klovi::platform
