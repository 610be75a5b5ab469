// platform::restartWithSetting: starts this program afresh in its own
// process with one more environment setting, for the settings a library
// reads only as it loads (the OpenMP runtime's wait policy, read before
// main runs).
//
// Threading: call first thing in main, before any thread is started.
#pragma once

namespace klovi::platform {

// When the environment does not name `name`, sets it to `value` and
// replaces this process's image with the same program and arguments: the
// pid, open descriptors and signal dispositions stay. Returns only when
// `name` was already set (whatever its value: the user's choice stands),
// `argv` is empty, or the restart failed; the program then goes on as it
// is, with its environment unchanged.
void restartWithSetting(const char* name, const char* value, char** argv);

}  // namespace klovi::platform
