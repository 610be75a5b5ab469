// platform::WatchWait: one thread waits until any of a few FileWatches
// reports a change, a time-out passes, or another thread wakes it: the wait
// of a watcher thread that also rescans on a timer and must end promptly
// when its owner goes.
//
// Threading: wait() from one thread at a time; wake() and woken() from any
// thread, at any time.
#pragma once

#include <chrono>
#include <vector>

#include "klovi/platform/file_watch.h"

namespace klovi::platform {

class WatchWait {
 public:
  enum class Wake {
    changed,   // a watch reported events (every waiting event was taken)
    timedOut,  // the time-out passed
    woken,     // wake() was called, now or before
  };

  // When the system refuses the wake-up descriptor (EMFILE, ...), wake()
  // does nothing and waits still end on changes and time-outs.
  WatchWait();
  ~WatchWait();
  WatchWait(const WatchWait&) = delete;
  WatchWait& operator=(const WatchWait&) = delete;

  // Makes the wait in progress, and every later one, answer woken at once.
  // Never blocks.
  void wake();

  // Whether wake() has been called. Never blocks.
  bool woken() const;

  // Blocks until one of `watches` (each owned by the caller, none null)
  // reports a change, `timeout` (at least 0) passes on the monotonic clock,
  // or wake(). A wake is answered before a change. Events that report no
  // change (FileWatch::readEvents gives none) are taken and the wait goes on;
  // a watch whose events cannot be read counts as changed.
  Wake wait(const std::vector<FileWatch*>& watches, std::chrono::nanoseconds timeout);

 private:
  int wake_ = -1;  // an eventfd
};

}  // namespace klovi::platform
