// LogLines: a stream buffer a recorder's log is written to, whose lines a
// test can wait for and count.
//
// Threading: any thread writes; any thread waits.
#pragma once

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>

namespace klovi::recorder {

class LogLines : public std::stringbuf {
 public:
  // Blocks until `times` lines containing `text` were written.
  void waitFor(const std::string& text, int times = 1) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return countLocked(text) >= times; });
  }
  int count(const std::string& text) {
    std::lock_guard lock(mu_);
    return countLocked(text);
  }

 protected:
  int sync() override {
    std::lock_guard lock(mu_);
    seen_ += str();
    str("");
    changed_.notify_all();
    return 0;
  }

 private:
  int countLocked(const std::string& text) const {
    int n = 0;
    for (std::size_t at = seen_.find(text); at != std::string::npos;
         at = seen_.find(text, at + 1)) {
      ++n;
    }
    return n;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::string seen_;
};

}  // namespace klovi::recorder
