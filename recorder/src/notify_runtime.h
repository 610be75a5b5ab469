// NotifyRuntime: the main thread of a notification mode. It runs posted
// work and timers in order, keeps the table of click handlers in flight
// (slow work a click started, which holds the process until it ends or its
// budget passes) and the exit timer that ends the process once no handler
// holds it.
//
// Threading: run() on the main thread; post() and after() from any thread.
// The handler table is touched only by work that runs on the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "klovi/platform/clock.h"

namespace klovi::recorder {

using MonoTime = std::chrono::steady_clock::time_point;

enum class NotifyExitDecision { exit, wait };

inline constexpr auto kNotifyExitPoll = std::chrono::milliseconds(250);
inline constexpr auto kClickHandlerGrace = std::chrono::seconds(30);
inline constexpr auto kClickHandlerCeiling = std::chrono::seconds(600);
// The bound on asking the desktop for the permission before a banner.
inline constexpr auto kNotifAuthQueryTimeout = std::chrono::seconds(5);
// A cold launch acts on the journal this long after reading it, and first
// asks whether to exit this long after reading it.
inline constexpr auto kColdRouteResponseGrace = std::chrono::seconds(1);
inline constexpr auto kColdRouteLinger = std::chrono::seconds(5);

// wait while a deadline lies strictly later than `now`.
NotifyExitDecision notifyExitDecision(const std::vector<MonoTime>& deadlines, MonoTime now);
// The earlier of begunAt + 30 s and the ceiling.
MonoTime notifyClickHandlerBudgetEnd(MonoTime begunAt, MonoTime absoluteCeiling);
inline bool notifyClickOwnsTheExit(std::size_t remainingHandlers) { return remainingHandlers == 0; }

// Answers true to its first take() only.
class NotifyClickOnce {
 public:
  bool take() {
    if (taken_) return false;
    taken_ = true;
    return true;
  }

 private:
  bool taken_ = false;
};

class NotifyRuntime {
 public:
  // `exit` ends the process and never returns. `clock` and `exit` must
  // outlive the runtime; the process start is read now.
  NotifyRuntime(platform::Clock& clock, std::function<void(int)> exit);

  // Runs `work` on the main thread, after the work posted before it.
  void post(std::function<void()> work);
  // Runs `work` on the main thread once `delay` has passed.
  void after(std::chrono::nanoseconds delay, std::function<void()> work);
  // Runs work and timers until the process ends; never returns.
  [[noreturn]] void run();

  // Arms the exit timer: after `delay`, ends the process unless a handler's
  // deadline lies ahead, and checks again every 0.25 s while one does.
  void scheduleExit(std::chrono::nanoseconds delay);
  // Ends the process with status 0.
  [[noreturn]] void exitNow();

  // Main thread only.
  long long handlerBegin(MonoTime now);
  long long handlerBegin() { return handlerBegin(clock_.monotonicNow()); }
  void handlerEnd(long long token);
  std::size_t handlersInFlight() const { return deadlines_.size(); }
  // The deadlines of the handlers in flight, in the order they began; the
  // deadline of `token`, none when it has ended or was pruned.
  std::vector<MonoTime> handlerDeadlines() const;
  std::optional<MonoTime> handlerDeadline(long long token) const;
  // Calls `done` only when no handler is in flight.
  void settle(const std::function<void()>& done);

  platform::Clock& clock() { return clock_; }

 private:
  struct Timer {
    MonoTime due;
    long long sequence;
    std::function<void()> work;
  };

  platform::Clock& clock_;
  std::function<void(int)> exit_;
  MonoTime start_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  long long generation_ = 0;  // bumped by every post, under mu_
  std::vector<Timer> timers_;
  long long sequence_ = 0;
  std::map<long long, MonoTime> deadlines_;
  long long nextToken_ = 0;
};

}  // namespace klovi::recorder
