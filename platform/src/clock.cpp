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
};

}  // namespace

Clock& Clock::real() {
  static RealClock* clock = new RealClock;  // never destroyed: usable during exit
  return *clock;
}

std::int64_t unixSeconds(std::chrono::system_clock::time_point time) {
  // duration_cast truncates toward zero, which is the rule for record times.
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::chrono::system_clock::time_point fromUnixSeconds(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

}  // namespace klovi::platform
