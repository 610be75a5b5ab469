// testing::ChangeWaiter: waits for a condition that only an outside event
// can make true (a sound server's change, a file watcher's call): the
// condition is checked again after every event, never on a timer.
//
// Threading: notify() from any thread; waitFor() from one thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace klovi::testing {

class ChangeWaiter {
 public:
  // One more event happened.
  void notify() {
    std::lock_guard lock(mu_);
    ++events_;
    changed_.notify_all();
  }

  // Blocks until `ready()` holds, checking it again after each event; false
  // when no event came for `bound` (which only turns a hang into a failure).
  template <typename Ready>
  [[nodiscard]] bool waitFor(Ready ready, std::chrono::seconds bound = std::chrono::seconds(30)) {
    for (;;) {
      int seen = 0;
      {
        std::lock_guard lock(mu_);
        seen = events_;
      }
      if (ready()) return true;
      std::unique_lock lock(mu_);
      if (!changed_.wait_for(lock, bound, [&] { return events_ != seen; })) return false;
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int events_ = 0;
};

}  // namespace klovi::testing
