#include "quick_notes/load_workers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace klovi::voice::internal {
namespace {

// The threads beside the caller's: as many as a load asks for at most.
constexpr std::size_t kMostHelpers = 7;

class Workers {
 public:
  static Workers& shared() {
    static Workers workers;
    return workers;
  }

  void run(std::size_t threads, const std::function<void()>& work) {
    const std::size_t helpers = std::min(threads > 0 ? threads - 1 : 0, kMostHelpers);
    if (helpers == 0) {
      work();
      return;
    }
    std::lock_guard turn(turn_);
    {
      std::lock_guard lock(mutex_);
      while (threads_.size() < helpers) {
        threads_.emplace_back([this](std::stop_token stop) { serve(stop); });
      }
      work_ = &work;
      wanted_ = helpers;
      taken_ = 0;
      finished_ = 0;
      ++round_;
    }
    posted_.notify_all();
    work();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return finished_ == wanted_; });
    work_ = nullptr;
  }

  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      for (std::jthread& thread : threads_) thread.request_stop();
    }
    posted_.notify_all();
    threads_.clear();  // joins
  }

 private:
  Workers() = default;

  void serve(std::stop_token stop) {
    std::size_t seen = 0;
    for (;;) {
      const std::function<void()>* work = nullptr;
      {
        std::unique_lock lock(mutex_);
        posted_.wait(lock,
                     [&] { return stop.stop_requested() || (round_ != seen && taken_ < wanted_); });
        if (stop.stop_requested()) return;
        seen = round_;
        ++taken_;
        work = work_;
      }
      (*work)();
      {
        std::lock_guard lock(mutex_);
        ++finished_;
      }
      done_.notify_one();
    }
  }

  std::mutex turn_;  // one run at a time
  std::mutex mutex_;
  std::condition_variable posted_;
  std::condition_variable done_;
  std::vector<std::jthread> threads_;
  const std::function<void()>* work_ = nullptr;
  std::size_t wanted_ = 0;
  std::size_t taken_ = 0;
  std::size_t finished_ = 0;
  std::size_t round_ = 0;
};

}  // namespace

void runAtOnce(std::size_t threads, const std::function<void()>& work) {
  Workers::shared().run(threads, work);
}

}  // namespace klovi::voice::internal
