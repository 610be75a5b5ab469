// Test support: ReadGate, which holds worker-thread reads until a test lets
// them through, so a request can be made while a read is known to run.
#pragma once

#include <condition_variable>
#include <mutex>

namespace klovi::app::testing {

class ReadGate {
 public:
  explicit ReadGate(bool open) : open_(open) {}

  // Blocks the calling thread while the gate is closed.
  void pass() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  void set(bool open) {
    std::lock_guard lock(mu_);
    open_ = open;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_;
};

}  // namespace klovi::app::testing
