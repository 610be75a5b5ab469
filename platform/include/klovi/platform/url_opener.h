// platform::openURL: shows a web page in the user's default browser, the
// stand-in for the system's "open this URL" call. The page opens through
// xdg-open (or the program given), started by the one spawner in a session
// of its own with its streams on /dev/null and this process's environment.
//
// Threading: any thread. Blocks for at most a second of `clock`'s time:
// xdg-open may stay for the browser's whole life, and is then left to run
// and reaped when it ends.
#pragma once

#include <string>
#include <string_view>

#include "klovi/platform/clock.h"

namespace klovi::platform {

// Opens `url` with `program` (an absolute path; PATH is not searched).
// True when the program started and either ended with status 0 or was
// still running a second later; false when `url` is not an absolute
// http(s) URL of printable ASCII without spaces (refused without starting
// anything, so no text can reach the opener as an option), when the
// program cannot be started, or when it ended at once with another status
// or a signal.
bool openURL(std::string_view url, const std::string& program = "/usr/bin/xdg-open",
             Clock& clock = Clock::real());

}  // namespace klovi::platform
