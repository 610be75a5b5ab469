// app::internal::ThreadSet: the threads a service starts for blocking waits
// (a child's exit, its pipes), joined as they finish and all joined when the
// set goes away, so no thread outlives the service it works for.
//
// Threading: start() may be called from any thread but a thread of the set.
#pragma once

#include <algorithm>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace klovi::app::internal {

class ThreadSet {
 public:
  ThreadSet() = default;
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;
  // Blocks until every thread's body has returned.
  ~ThreadSet() {
    std::list<std::thread> all;
    {
      std::lock_guard lock(mu_);
      all.swap(running_);
    }
    for (auto& thread : all) thread.join();
  }

  // Runs `body` on a new thread.
  void start(std::function<void()> body) {
    std::lock_guard lock(mu_);
    joinFinishedLocked();
    running_.emplace_back([this, body = std::move(body)] {
      body();
      std::lock_guard done(mu_);
      finished_.push_back(std::this_thread::get_id());
    });
  }

 private:
  // A listed thread has left its body and only has to exit, so the join is
  // short.
  void joinFinishedLocked() {
    for (auto it = running_.begin(); it != running_.end();) {
      if (std::find(finished_.begin(), finished_.end(), it->get_id()) == finished_.end()) {
        ++it;
        continue;
      }
      std::erase(finished_, it->get_id());
      it->join();
      it = running_.erase(it);
    }
  }

  std::mutex mu_;
  std::list<std::thread> running_;
  std::vector<std::thread::id> finished_;
};

}  // namespace klovi::app::internal
