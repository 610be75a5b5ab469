// Test support: MeetingTimers on a platform::ManualClock. Time moves only
// in advance(), which fires every timer that falls due on the way, in the
// order of their due times (arming order for equal ones), each at its own
// moment, timers armed meanwhile included.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "klovi/app/meeting/meeting_timers.h"
#include "klovi/platform/manual_clock.h"

namespace klovi::app::testing {

class ManualMeetingTimers final : public MeetingTimers {
 public:
  explicit ManualMeetingTimers(platform::ManualClock& clock) : clock_(&clock) {}

  double uptime() override { return platform::monotonicSeconds(*clock_); }
  std::chrono::system_clock::time_point now() override { return clock_->now(); }

  std::unique_ptr<Timer> after(double seconds, std::function<void()> fire) override {
    auto entry = std::make_shared<Entry>(
        Entry{uptime() + std::max(seconds, 0.0), next_++, std::move(fire), true});
    entries_.push_back(entry);
    return std::make_unique<Handle>(entry);
  }

  // Moves time on by `seconds`, firing what falls due.
  void advance(double seconds) {
    const double target = uptime() + seconds;
    for (;;) {
      std::shared_ptr<Entry> due;
      for (const auto& entry : entries_) {
        if (!entry->live || entry->at > target) continue;
        if (!due || entry->at < due->at || (entry->at == due->at && entry->seq < due->seq)) {
          due = entry;
        }
      }
      if (!due) break;
      step(due->at - uptime());
      due->live = false;
      auto fire = std::move(due->fire);
      fire();
    }
    step(target - uptime());
    entries_.remove_if([](const auto& entry) { return !entry->live; });
  }

  // Whether a live timer falls due within `seconds` from now.
  bool pendingWithin(double seconds) {
    const double limit = uptime() + seconds;
    for (const auto& entry : entries_) {
      if (entry->live && entry->at <= limit) return true;
    }
    return false;
  }

  // Timers armed and neither fired nor cancelled.
  int pending() const {
    int count = 0;
    for (const auto& entry : entries_) count += entry->live ? 1 : 0;
    return count;
  }

 private:
  struct Entry {
    double at;
    std::uint64_t seq;
    std::function<void()> fire;
    bool live;
  };
  class Handle final : public Timer {
   public:
    explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    ~Handle() override { entry_->live = false; }

   private:
    std::shared_ptr<Entry> entry_;
  };

  // Rounds up, a nanosecond over: a timer armed `d` after a reading fires
  // at least `d` after it, as the detector's gaps are measured.
  void step(double seconds) {
    if (seconds > 0) {
      clock_->advance(
          std::chrono::ceil<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)) +
          std::chrono::nanoseconds(1));
    }
  }

  platform::ManualClock* clock_;
  std::list<std::shared_ptr<Entry>> entries_;
  std::uint64_t next_ = 1;
};

}  // namespace klovi::app::testing
