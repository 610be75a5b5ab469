// app::MeetingTimers: the meeting detector's clocks and one-shot timers on
// the main thread, behind one seam so that tests move time by hand. Uptime
// (monotonic seconds) measures the latches and timers; the wall clock only
// stamps what leaves the process (withdrawal moments, state-file ages).
//
// Threading: main thread only. A timer fires on the main thread, never
// during the call that armed it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "klovi/platform/clock.h"

namespace klovi::app {

class MeetingTimers {
 public:
  // Destroying a timer cancels it: once the destructor has returned, its
  // callback does not run.
  class Timer {
   public:
    virtual ~Timer() = default;
  };

  MeetingTimers() = default;
  MeetingTimers(const MeetingTimers&) = delete;
  MeetingTimers& operator=(const MeetingTimers&) = delete;
  virtual ~MeetingTimers() = default;

  // Seconds on the monotonic clock, from an origin of the clock's choosing.
  virtual double uptime() = 0;
  virtual std::chrono::system_clock::time_point now() = 0;
  // Runs `fire` once, `seconds` from now (at once for zero or less, but
  // never inside this call), unless the returned timer is destroyed first.
  virtual std::unique_ptr<Timer> after(double seconds, std::function<void()> fire) = 0;

  // Timers on the QCoreApplication's event loop, time from `clock` (which
  // must outlive them). Requires: a QCoreApplication exists.
  static std::unique_ptr<MeetingTimers> mainThread(platform::Clock& clock);
};

}  // namespace klovi::app
