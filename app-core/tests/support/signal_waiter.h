// Test support: a QCoreApplication for the whole test program (created
// before the first test on the main thread, its event loop the main queue),
// and SignalWaiter, which counts a signal's emissions and runs the event
// loop until enough have come.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace klovi::app::testing {

// The longest a test waits for a signal before it fails; a guard against a
// hang, never a timing assumption (the signal normally comes at once).
inline constexpr std::chrono::seconds kSignalGuard{20};

class SignalWaiter {
 public:
  template <typename Sender, typename Signal>
  SignalWaiter(Sender* sender, Signal signal) {
    QObject::connect(sender, signal, &context_, [this] {
      ++count_;
      if (loop_ != nullptr && count_ >= target_) loop_->quit();
    });
  }

  int count() const { return count_; }

  // Runs the event loop until at least `total` emissions were counted in
  // all; false when the guard ran out first.
  bool waitForTotal(int total) {
    if (count_ >= total) return true;
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(kSignalGuard);
    target_ = total;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    return count_ >= total;
  }
  // One more emission than counted so far.
  bool waitForNext() { return waitForTotal(count_ + 1); }

 private:
  QObject context_;
  int count_ = 0;
  int target_ = 0;
  QEventLoop* loop_ = nullptr;
};

// Runs the event loop until `ready()` holds (looking again after every
// millisecond); false when the guard ran out first.
bool runUntil(const std::function<bool()>& ready);

// Delivers what the event loop holds right now (posted calls, ready
// descriptors) without waiting for more.
void drainEvents();

}  // namespace klovi::app::testing
