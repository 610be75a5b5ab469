// menubar::HotkeySuspendMarker: the file "hotkeys-suspended" in the state
// directory (voice-capture/FORMAT.md), which the application holds while
// it wants the keyboard for itself (a shortcut field recording): while it
// is live the helper drops every global hotkey of its own. A change is also
// announced on the session bus (kBusSignal), so the helper need not wait
// for its next poll.
//
// A marker is live only while it is young and its writer lives: never past
// 600 s, never once its process is gone, and, without the writer's start
// time to tell it from a reused pid, for 30 s at most. Its lines are read
// as the writer's format gives them, the same way as the application's own
// reader reads them.
//
// Threading: any thread.
#pragma once

#include <chrono>
#include <string>

#include "klovi/menubar/process_facts.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/session_signals.h"

namespace klovi::menubar {

struct HotkeySuspendMarker {
  static constexpr std::chrono::seconds kHardCeiling{600};
  static constexpr std::chrono::seconds kUnprovenTTL{30};
  static constexpr std::chrono::seconds kClockSlack{1};
  static constexpr std::size_t kMaxBytes = 4096;

  // The signal of the notification "com.brenlow.klovi.hotkeys-suspended".
  static platform::BusSignal busSignal();

  // Whether the marker in `stateDir` holds the hotkeys down at `now`: a
  // regular file of at most kMaxBytes (never a link or a FIFO) whose
  // "pid" (a 32-bit decimal above 0) is a live process, whose
  // "started_at" lies 0 to 600 s before `now`, and whose process started
  // within 1 s of "owner_started_at" or, without a valid one, whose
  // "started_at" lies at most 30 s back. Any fault reads as not suspended.
  static bool isSuspended(platform::FileSystem& fs, const std::string& stateDir,
                          std::chrono::system_clock::time_point now, const ProcessFacts& processes);
};

}  // namespace klovi::menubar
