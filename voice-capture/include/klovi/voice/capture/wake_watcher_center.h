// voice::WakeWatcherCenter: the capture controller's wake notifications
// heard through a platform::WakeWatcher (on this system, logind's
// PrepareForSleep(false) on the system bus).
//
// Threading: as the watcher: calls from any thread, observers on the
// watcher's thread.
#pragma once

#include <functional>

#include "klovi/platform/wake_watcher.h"
#include "klovi/voice/capture/wake_notification_center.h"

namespace klovi::voice {

class WakeWatcherCenter final : public WakeNotificationCenter {
 public:
  // `watcher` must outlive the center.
  explicit WakeWatcherCenter(platform::WakeWatcher& watcher) : watcher_(watcher) {}

  Token addObserver(std::function<void()> onWake) override {
    return watcher_.addObserver(std::move(onWake));
  }
  void removeObserver(Token token) override { watcher_.removeObserver(token); }

 private:
  platform::WakeWatcher& watcher_;
};

}  // namespace klovi::voice
