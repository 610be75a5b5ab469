#include "klovi/platform/clock.h"

#include <thread>

namespace klovi::platform {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonicNow() override {
    return std::chrono::steady_clock::now();
  }
  void sleepFor(std::chrono::nanoseconds duration) override {
    if (duration > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(duration);
  }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                 std::chrono::steady_clock::time_point deadline, std::stop_token stop,
                 const std::function<bool()>& ready) override {
    // monotonicNow() reads the steady clock, so its deadlines are the
    // standard library's own.
    return cv.wait_until(lock, stop, deadline, ready);
  }
};

}  // namespace

Clock& Clock::real() {
  static RealClock* clock = new RealClock;  // never destroyed: usable during exit
  return *clock;
}

bool Clock::waitFor(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  // Nothing notifies the variable: the wait ends at the deadline or when
  // the stop request wakes it.
  (void)waitUntil(lock, cv, monotonicNow() + duration, stop, [] { return false; });
  return !stop.stop_requested();
}

std::int64_t unixSeconds(std::chrono::system_clock::time_point time) {
  // duration_cast truncates toward zero, which is the rule for record times.
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::chrono::system_clock::time_point fromUnixSeconds(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

double unixSecondsWithFraction(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

double monotonicSeconds(Clock& clock) {
  return std::chrono::duration<double>(clock.monotonicNow().time_since_epoch()).count();
}

double secondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace klovi::platform
