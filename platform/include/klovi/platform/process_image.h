// platform::restartWithSettings: starts this program afresh in its own
// process with more environment settings, for the settings a library reads
// only as it loads (the OpenMP runtime's wait policy and spin count, read
// before main runs).
//
// Threading: call first thing in main, before any thread is started.
#pragma once

#include <initializer_list>

namespace klovi::platform {

// One environment variable and the value a restart gives it.
struct EnvironmentSetting {
  const char* name;
  const char* value;
};

// When the environment names none of `settings`, sets them all and
// replaces this process's image with the same program and arguments: the
// pid, open descriptors and signal dispositions stay. Returns only when any
// of them was already set (whatever its value: the user's choice stands,
// and the others are then left unset as well, so that the user's setting
// means what it means alone), `settings` or `argv` is empty, or the restart
// failed; the program then goes on as it is, with its environment
// unchanged. A restarted image keeps the process name the first one had
// (the last part of argv[0]), as ps and top show it.
void restartWithSettings(std::initializer_list<EnvironmentSetting> settings, char** argv);

// restartWithSettings with the one setting `name`=`value`.
void restartWithSetting(const char* name, const char* value, char** argv);

}  // namespace klovi::platform
