// menubar::MeetingLaunch: the file "meeting-starting", which the bundle's
// record-start script holds while it brings a recording up: its own pid and
// when it began. A start counts as under way for 30 s from then, and only
// while that process lives.
//
// Threading: any thread.
#pragma once

#include <chrono>
#include <string>

#include "klovi/menubar/process_facts.h"
#include "klovi/platform/file_system.h"

namespace klovi::menubar {

struct MeetingLaunch {
  static constexpr std::size_t kMaxBytes = 4096;
  static constexpr std::chrono::seconds kFreshFor{30};

  // True when "meeting-starting" in `stateDir` is a regular file of at most
  // kMaxBytes (never a link or a FIFO) whose raw key=value lines give a
  // "pid" above 0 that is alive and a "started_at" of decimal seconds since
  // 1970 from which `now` lies 0 to kFreshFor later.
  static bool inProgress(platform::FileSystem& fs, const std::string& stateDir,
                         std::chrono::system_clock::time_point now, const ProcessFacts& processes);
};

}  // namespace klovi::menubar
