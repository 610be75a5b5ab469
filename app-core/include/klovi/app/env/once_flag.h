// app::OnceFlag: a one-shot flag that lets two racing parties (a completion
// and its time limit) agree which of them acts; the first claim wins.
//
// Threading: claim() may be called from any thread at once.
#pragma once

#include <mutex>

namespace klovi::app {

class OnceFlag {
 public:
  // True for the first call only; false for every later one. Never blocks
  // beyond the flag's own lock.
  bool claim() {
    std::lock_guard lock(mu_);
    if (claimed_) return false;
    claimed_ = true;
    return true;
  }

 private:
  std::mutex mu_;
  bool claimed_ = false;
};

}  // namespace klovi::app
