// Test support: a SettingsScheduler whose clock the test moves by hand.
// advance(seconds) runs, in due order, every task that falls due, also
// tasks scheduled by a task while it runs. Time is kept in whole
// microseconds, so that 0.3 s three times is exactly 0.9 s.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "klovi/app/settings/settings_scheduler.h"

namespace klovi::app::testing {

class ManualScheduler final : public SettingsScheduler {
 public:
  std::unique_ptr<Handle> schedule(double seconds, std::function<void()> work) override {
    auto live = std::make_shared<bool>(true);
    tasks_.emplace(std::make_pair(now_ + micros(std::max(seconds, 0.0)), next_++),
                   Task{live, std::move(work)});
    return std::make_unique<LiveHandle>(std::move(live));
  }

  void advance(double seconds) {
    const long long until = now_ + micros(seconds);
    while (!tasks_.empty() && tasks_.begin()->first.first <= until) {
      auto node = tasks_.extract(tasks_.begin());
      now_ = node.key().first;
      Task task = std::move(node.mapped());
      if (!*task.live) continue;
      *task.live = false;
      task.work();
    }
    now_ = until;
  }

  // Tasks scheduled and neither run nor cancelled.
  int waiting() const {
    int count = 0;
    for (const auto& [due, task] : tasks_) count += *task.live ? 1 : 0;
    return count;
  }

 private:
  struct Task {
    std::shared_ptr<bool> live;
    std::function<void()> work;
  };
  class LiveHandle final : public Handle {
   public:
    explicit LiveHandle(std::shared_ptr<bool> live) : live_(std::move(live)) {}
    ~LiveHandle() override { *live_ = false; }

   private:
    std::shared_ptr<bool> live_;
  };

  static long long micros(double seconds) { return std::llround(seconds * 1e6); }

  long long now_ = 0;
  long next_ = 0;
  std::map<std::pair<long long, long>, Task> tasks_;
};

}  // namespace klovi::app::testing
