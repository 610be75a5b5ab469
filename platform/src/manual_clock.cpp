#include "klovi/platform/manual_clock.h"

namespace klovi::platform {
namespace {

// The caller's lock and the clock's own taken as one, so that a waiter can
// hand both to the condition variable at once: it checks the time and
// registers under the clock's mutex and is inside the wait before advance()
// can take that mutex to wake it. Locked in the order caller, clock, which
// is the order every waiter uses; advance() takes only the clock's.
class BothLocks {
 public:
  BothLocks(std::unique_lock<std::mutex>& caller, std::unique_lock<std::mutex>& clock)
      : caller_(caller), clock_(clock) {}
  void lock() {
    caller_.lock();
    clock_.lock();
  }
  void unlock() {
    clock_.unlock();
    caller_.unlock();
  }

 private:
  std::unique_lock<std::mutex>& caller_;
  std::unique_lock<std::mutex>& clock_;
};

}  // namespace

ManualClock::ManualClock(std::chrono::system_clock::time_point start)
    : wall_(start), mono_(std::chrono::hours(24)) {}

std::chrono::system_clock::time_point ManualClock::now() {
  std::lock_guard lock(mu_);
  return wall_;
}

std::chrono::steady_clock::time_point ManualClock::monotonicNow() {
  std::lock_guard lock(mu_);
  const auto reading = mono_;
  advanceLocked(readStep_);
  return reading;
}

void ManualClock::sleepFor(std::chrono::nanoseconds duration) { advance(duration); }

bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                            std::chrono::steady_clock::time_point deadline, std::stop_token stop,
                            const std::function<bool()>& ready) {
  // Constructed before the clock's mutex is taken and destroyed after it is
  // let go: the callback takes that mutex, and a callback already running
  // on another thread holds the destructor until it is done.
  std::stop_callback onStop(stop, [this, &cv] {
    std::lock_guard guard(mu_);
    cv.notify_all();
  });
  for (;;) {
    if (ready()) return true;
    std::unique_lock<std::mutex> clockLock(mu_);
    if (stop.stop_requested() || mono_ >= deadline) return false;
    auto self = waiters_.insert(waiters_.end(), Waiter{&cv, deadline});
    waitersChanged_.notify_all();
    BothLocks both(lock, clockLock);
    cv.wait(both);
    waiters_.erase(self);
    waitersChanged_.notify_all();
    clockLock.unlock();
  }
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mu_);
  advanceLocked(duration);
}

void ManualClock::advanceLocked(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
  mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
  for (const Waiter& waiter : waiters_) {
    if (mono_ >= waiter.deadline) waiter.cv->notify_all();
  }
}

void ManualClock::setNow(std::chrono::system_clock::time_point time) {
  std::lock_guard lock(mu_);
  wall_ = time;
}

void ManualClock::setReadStep(std::chrono::nanoseconds step) {
  std::lock_guard lock(mu_);
  readStep_ = step;
}

void ManualClock::awaitWaiters(std::size_t count) {
  std::unique_lock lock(mu_);
  waitersChanged_.wait(lock, [&] { return waiters_.size() >= count; });
}

std::size_t ManualClock::waiters() {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

}  // namespace klovi::platform
