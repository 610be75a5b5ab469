// platform::ExitLatch: a one-shot latch, fired once when a child process
// exits or a pipe worker finishes; any number of threads wait for it.
//
// The first signal() fires it; later ones change nothing. Waiting never
// reacts to a stop request: a caller that must give up uses a time-out.
//
// Threading: every call may come from any thread at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "klovi/platform/clock.h"

namespace klovi::platform {

// The time-out rule of the child-process layer: `seconds` counts only when
// positive and finite, and at most 86,400 s; zero, negative, infinite or NaN
// give 0.
std::chrono::nanoseconds timeoutBudget(double seconds);

class ExitLatch {
 public:
  ExitLatch() = default;
  ExitLatch(const ExitLatch&) = delete;
  ExitLatch& operator=(const ExitLatch&) = delete;

  // Fires the latch and wakes every waiter. Never blocks.
  void signal();

  // Whether the latch has fired. Never blocks.
  bool fired();

  // Blocks until the latch fires (at once when it has).
  void wait();

  // Blocks until the latch fires or timeoutBudget(`timeoutSeconds`) passes on
  // `clock`'s monotonic time: true when it fired. A budget of 0 answers the
  // current state at once.
  [[nodiscard]] bool waitUncancellable(Clock& clock, double timeoutSeconds);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool fired_ = false;
};

}  // namespace klovi::platform
