// app::SettingsScheduler: one-shot timers on the main thread for the
// settings models (the auto-save's debounce and its status reset). A handle
// cancels its task when it goes, so an owner that dies takes its pending
// work with it; a cancelled or fired task never runs (again).
//
// mainQueue() runs the work on the QCoreApplication's thread through the
// event loop; tests pass a scheduler whose clock they move by hand.
//
// Threading: schedule, cancel and destroy handles on the main thread only.
#pragma once

#include <functional>
#include <memory>

namespace klovi::app {

class SettingsScheduler {
 public:
  class Handle {
   public:
    virtual ~Handle() = default;  // cancels a task that has not run
  };

  SettingsScheduler() = default;
  SettingsScheduler(const SettingsScheduler&) = delete;
  SettingsScheduler& operator=(const SettingsScheduler&) = delete;
  virtual ~SettingsScheduler() = default;

  // Runs `work` once, `seconds` from now (at once for 0 or less, but never
  // inside this call), unless the returned handle is destroyed first.
  virtual std::unique_ptr<Handle> schedule(double seconds, std::function<void()> work) = 0;

  // The application's main queue; lives for the whole program. Requires: a
  // QCoreApplication.
  static SettingsScheduler& mainQueue();
};

}  // namespace klovi::app
