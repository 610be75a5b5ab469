#include "klovi/platform/manual_clock.h"

namespace klovi::platform {

ManualClock::ManualClock(std::chrono::system_clock::time_point start)
    : wall_(start), mono_(std::chrono::hours(24)) {}

std::chrono::system_clock::time_point ManualClock::now() {
  std::lock_guard lock(mu_);
  return wall_;
}

std::chrono::steady_clock::time_point ManualClock::monotonicNow() {
  std::lock_guard lock(mu_);
  return mono_;
}

void ManualClock::sleepFor(std::chrono::nanoseconds duration) { advance(duration); }

void ManualClock::advance(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  std::lock_guard lock(mu_);
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
  mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
}

void ManualClock::setNow(std::chrono::system_clock::time_point time) {
  std::lock_guard lock(mu_);
  wall_ = time;
}

}  // namespace klovi::platform
