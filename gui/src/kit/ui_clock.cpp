/*
 * Gives the kit its time and one-shot timers in two forms: one driven by Qt's event loop, one
 * moved by hand through advance(). In both, a pending action and its UiTimer share a live flag,
 * which is checked and cleared just before the action runs.
 */
#include "klovi/gui/kit/ui_clock.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cmath>

#include "klovi/gui/kit/manual_ui_clock.h"

namespace klovi::gui::kit {
namespace {

std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

EventLoopClock::EventLoopClock() : startedNs_(monotonicNs()) {}

double EventLoopClock::now() { return static_cast<double>(monotonicNs() - startedNs_) / 1e9; }

UiTimer EventLoopClock::after(double seconds, std::function<void()> action) {
  auto live = std::make_shared<bool>(true);
  const int ms = seconds <= 0 ? 0 : static_cast<int>(std::lround(seconds * 1000.0));
  QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(),
                     [live, action = std::move(action)] {
                       if (!*live) return;
                       *live = false;
                       action();
                     });
  return UiTimer(std::move(live));
}

UiTimer ManualUiClock::after(double seconds, std::function<void()> action) {
  auto live = std::make_shared<bool>(true);
  // The sequence number keeps timers due at the same moment apart and runs them in the order they
  // were booked.
  timers_.emplace(std::make_pair(now_ + std::max(seconds, 0.0), sequence_++),
                  Entry{live, std::move(action)});
  return UiTimer(std::move(live));
}

void ManualUiClock::advance(double seconds) {
  const double target = now_ + std::max(seconds, 0.0);
  // The small slack lets a timer fire that rounding has put just past the target.
  while (!timers_.empty() && timers_.begin()->first.first <= target + 1e-9) {
    // Taken out before it runs, so the action may book timers itself; one due within the target
    // runs in this same call.
    auto node = timers_.extract(timers_.begin());
    now_ = std::max(now_, node.key().first);
    Entry& entry = node.mapped();
    if (!*entry.live) continue;
    *entry.live = false;
    entry.action();
  }
  now_ = target;
}

int ManualUiClock::pending() const {
  int count = 0;
  // Cancelled timers stay in the map until their time comes, so only live ones count.
  for (const auto& [key, entry] : timers_) count += *entry.live ? 1 : 0;
  return count;
}

}  // namespace klovi::gui::kit
