/*
 * signal() sets a flag once under the mutex and wakes the threads blocked in wait() or
 * waitUncancellable(); a later signal() does nothing.
 */
#include "klovi/platform/exit_latch.h"

#include <cmath>

namespace klovi::platform {

std::chrono::nanoseconds timeoutBudget(double seconds) {
  constexpr double kMaxSeconds = 86400;
  // Infinity and NaN give no wait at all, while a finite 1e9 is cut to 86400 seconds, which keeps
  // the nanosecond cast in range.
  if (!std::isfinite(seconds) || seconds <= 0) return std::chrono::nanoseconds(0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::min(seconds, kMaxSeconds)));
}

void ExitLatch::signal() {
  {
    std::lock_guard lock(mu_);
    if (fired_) return;
    fired_ = true;
  }
  cv_.notify_all();
}

bool ExitLatch::fired() {
  std::lock_guard lock(mu_);
  return fired_;
}

void ExitLatch::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return fired_; });
}

bool ExitLatch::waitUncancellable(Clock& clock, double timeoutSeconds) {
  const auto deadline = clock.monotonicNow() + timeoutBudget(timeoutSeconds);
  std::unique_lock lock(mu_);
  if (fired_) return true;
  // A default stop_token can never request a stop, so it cannot end this wait early.
  return clock.waitUntil(lock, cv_, deadline, std::stop_token(), [this] { return fired_; });
}

}  // namespace klovi::platform
