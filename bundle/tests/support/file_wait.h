// Waiting for what detached processes (a pipeline in a session of its own)
// do: a file they put in place, watched with inotify so the wait ends on
// the rename or write itself, and their end, watched through a pidfd
// (which needs no parent). No polling and no clock.
//
// Blocks the calling thread; CTest's time-out bounds a wait that never ends.
#pragma once

#include <string>

namespace klovi::bundle::testing {

// Returns once `folder`/`name` exists (at once when it already does). The
// folder must exist.
void waitForFile(const std::string& folder, const std::string& name);

// Returns once process `pid` has ended (at once when it is gone).
void waitForProcessEnd(int pid);

}  // namespace klovi::bundle::testing
