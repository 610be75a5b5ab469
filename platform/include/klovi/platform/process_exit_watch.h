// platform::watchProcessExit: a report, on a thread of its own, of one
// process's end, by a pidfd (so a pid recycled meanwhile is never mistaken
// for the process watched).
//
// Threading: the returned cancel action may run on any thread, any number of
// times; it never waits for the report.
#pragma once

#include <sys/types.h>

#include <functional>

namespace klovi::platform {

// Calls `onExit` once when process `pid` ends (a zombie has ended); at once,
// on that thread, when it has already gone or cannot be watched. The answer
// cancels the watch: once it has returned, `onExit` is not called unless it
// had already begun. `onExit` must not wait for whoever cancels.
std::function<void()> watchProcessExit(pid_t pid, std::function<void()> onExit);

}  // namespace klovi::platform
