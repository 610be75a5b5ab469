// A clock wrapper that notes the length of every timed wait, in whole
// seconds, so a test on a manual clock can tell a back-off from an
// immediate retry and move time only once the wait it means has begun.
// Threading: safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "klovi/platform/clock_wrapper.h"

namespace klovi::voice::testing {

class WaitRecorder : public platform::ClockWrapper {
 public:
  using ClockWrapper::ClockWrapper;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                 std::chrono::steady_clock::time_point deadline, std::stop_token stop,
                 const std::function<bool()>& ready) override {
    {
      std::lock_guard guard(mu_);
      waits_.push_back(
          std::chrono::duration_cast<std::chrono::seconds>(deadline - target().monotonicNow())
              .count());
      changed_.notify_all();
    }
    return ClockWrapper::waitUntil(lock, cv, deadline, stop, ready);
  }
  // Blocks until `count` waits have begun; their lengths. A wait's deadline
  // is fixed before it is noted, so time moved after this returns reaches it.
  std::vector<long> awaitWaits(std::size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return waits_.size() >= count; });
    return waits_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<long> waits_;
};

}  // namespace klovi::voice::testing
