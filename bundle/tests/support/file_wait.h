// Waiting for a file that another process (a detached pipeline) puts in
// place: an inotify watch on its folder, so the wait ends on the rename or
// write itself, with no polling and no clock. The folder must exist.
//
// Blocks the calling thread; CTest's time-out bounds a wait that never ends.
#pragma once

#include <string>

namespace klovi::bundle::testing {

// Returns once `folder`/`name` exists (at once when it already does).
void waitForFile(const std::string& folder, const std::string& name);

}  // namespace klovi::bundle::testing
