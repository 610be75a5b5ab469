// menubar::ProcessFacts: what the status files' readers ask the kernel about
// a process a file names: whether it lives, the program it runs, and when
// it started (the clock every writer of a "*_started_at" value uses).
//
// Threading: any thread; every call asks the kernel afresh.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "klovi/platform/process_table.h"

namespace klovi::menubar {

class ProcessFacts {
 public:
  // Requires: `processes` outlives this object.
  explicit ProcessFacts(platform::ProcessTable& processes) : processes_(processes) {}

  // Whether a signal could be sent to `pid` (a null signal succeeds); false
  // for pid < 1.
  bool alive(pid_t pid) const;
  // The program `pid` runs; none for pid < 1, a process that is gone or a
  // zombie, or one this user may not look at.
  std::optional<std::string> executable(pid_t pid) const;
  // When `pid` started; none for pid < 1, a process that is gone or a
  // zombie, or a start time before second 1 of 1970.
  std::optional<std::chrono::system_clock::time_point> startedAt(pid_t pid) const;

 private:
  platform::ProcessTable& processes_;
};

}  // namespace klovi::menubar
