#include "klovi/app/meeting/meeting_timers.h"

#include <QCoreApplication>
#include <QTimer>
#include <cmath>

namespace klovi::app {
namespace {

class QtTimer final : public MeetingTimers::Timer {
 public:
  QtTimer(double seconds, std::function<void()> fire) : alive_(std::make_shared<bool>(true)) {
    const double ms = std::ceil(std::max(seconds, 0.0) * 1000);
    // A single shot that checks a flag rather than a QTimer object: the
    // callback may destroy this timer (or arm its successor) while it runs.
    QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(ms)),
                       QCoreApplication::instance(),
                       [alive = std::weak_ptr<bool>(alive_), fire = std::move(fire)] {
                         if (auto flag = alive.lock(); flag && *flag) fire();
                       });
  }
  ~QtTimer() override { *alive_ = false; }

 private:
  std::shared_ptr<bool> alive_;
};

class QtTimers final : public MeetingTimers {
 public:
  explicit QtTimers(platform::Clock& clock) : clock_(&clock) {}
  double uptime() override { return platform::monotonicSeconds(*clock_); }
  std::chrono::system_clock::time_point now() override { return clock_->now(); }
  std::unique_ptr<Timer> after(double seconds, std::function<void()> fire) override {
    return std::make_unique<QtTimer>(seconds, std::move(fire));
  }

 private:
  platform::Clock* clock_;
};

}  // namespace

std::unique_ptr<MeetingTimers> MeetingTimers::mainThread(platform::Clock& clock) {
  return std::make_unique<QtTimers>(clock);
}

}  // namespace klovi::app
