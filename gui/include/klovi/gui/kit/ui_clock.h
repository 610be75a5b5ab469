// kit::UiClock: the time source and one-shot timers of the GUI kit's short
// interface timers (highlight pulses, confirmation marks, reopen guards,
// pulsing dots), behind one interface so tests move time by hand.
//
// A timer runs its action once on the main thread when its delay has passed,
// unless it was cancelled first; a cancelled timer does nothing when it
// would have woken. Controls take a UiClock&; only a program's main makes
// the event loop's one (EventLoopClock); ManualUiClock (manual_ui_clock.h)
// fires only when told.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace klovi::gui::kit {

// A pending timer. Destroying the handle does not cancel the timer; cancel()
// does, and is safe to call more than once or after the timer fired.
class UiTimer {
 public:
  UiTimer() = default;
  explicit UiTimer(std::shared_ptr<bool> live) : live_(std::move(live)) {}
  void cancel() {
    if (live_) *live_ = false;
    live_.reset();
  }
  // True while the timer has neither fired nor been cancelled.
  bool pending() const { return live_ && *live_; }

 private:
  std::shared_ptr<bool> live_;
};

class UiClock {
 public:
  UiClock() = default;
  UiClock(const UiClock&) = delete;
  UiClock& operator=(const UiClock&) = delete;
  virtual ~UiClock() = default;

  // Monotonic seconds from an origin of the clock's choosing.
  virtual double now() = 0;
  // Runs `action` once, `seconds` from now (at once on the next turn for
  // zero or negative delays), unless cancelled through the handle.
  virtual UiTimer after(double seconds, std::function<void()> action) = 0;
};

// The Qt event loop's clock. Requires: a QCoreApplication exists whenever a
// timer is started; timers still pending when it ends never run.
class EventLoopClock final : public UiClock {
 public:
  EventLoopClock();
  double now() override;
  UiTimer after(double seconds, std::function<void()> action) override;

 private:
  std::int64_t startedNs_;
};

}  // namespace klovi::gui::kit
