// ClockWrapper forwards every call to a target clock, so a test can derive
// from it and override just the call it wants to watch or hold up (pause a
// process at its next reading of the time, count the sleeps of a retry loop).
//
// Threading: as the target's.
#pragma once

#include "klovi/platform/clock.h"

namespace klovi::platform {

class ClockWrapper : public Clock {
 public:
  // `target` must outlive the wrapper.
  explicit ClockWrapper(Clock& target) : target_(target) {}

  Clock& target() { return target_; }

  std::chrono::system_clock::time_point now() override { return target_.now(); }
  std::chrono::steady_clock::time_point monotonicNow() override { return target_.monotonicNow(); }
  void sleepFor(std::chrono::nanoseconds duration) override { target_.sleepFor(duration); }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                 std::chrono::steady_clock::time_point deadline, std::stop_token stop,
                 const std::function<bool()>& ready) override {
    return target_.waitUntil(lock, cv, deadline, stop, ready);
  }

 private:
  Clock& target_;
};

}  // namespace klovi::platform
