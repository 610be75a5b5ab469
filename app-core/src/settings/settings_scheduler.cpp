#include "klovi/app/settings/settings_scheduler.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace klovi::app {
namespace {

// The timer stays queued after a cancel and then finds the flag down. That
// keeps a task free to destroy its own handle while it runs.
class FlagHandle final : public SettingsScheduler::Handle {
 public:
  explicit FlagHandle(std::shared_ptr<bool> live) : live_(std::move(live)) {}
  ~FlagHandle() override { *live_ = false; }

 private:
  std::shared_ptr<bool> live_;
};

class MainQueueScheduler final : public SettingsScheduler {
 public:
  std::unique_ptr<Handle> schedule(double seconds, std::function<void()> work) override {
    auto live = std::make_shared<bool>(true);
    const double ms = std::isfinite(seconds) ? std::max(seconds, 0.0) * 1000.0 : 0.0;
    QTimer::singleShot(std::chrono::milliseconds(std::llround(ms)), Qt::PreciseTimer,
                       QCoreApplication::instance(), [live, work = std::move(work)] {
                         if (!*live) return;
                         *live = false;
                         work();
                       });
    return std::make_unique<FlagHandle>(std::move(live));
  }
};

}  // namespace

SettingsScheduler& SettingsScheduler::mainQueue() {
  static MainQueueScheduler scheduler;
  return scheduler;
}

}  // namespace klovi::app
