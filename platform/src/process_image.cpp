#include "klovi/platform/process_image.h"

#include <stdlib.h>
#include <unistd.h>

namespace klovi::platform {

void restartWithSettings(std::initializer_list<EnvironmentSetting> settings, char** argv) {
  if (settings.size() == 0 || argv == nullptr || argv[0] == nullptr) return;
  for (const EnvironmentSetting& s : settings) {
    if (::getenv(s.name) != nullptr) return;
  }
  bool set = true;
  for (const EnvironmentSetting& s : settings) set = set && ::setenv(s.name, s.value, 1) == 0;
  // /proc/self/exe is the running program itself, wherever and however it
  // was started (a relative path, a name found on PATH, a link).
  if (set) ::execv("/proc/self/exe", argv);
  for (const EnvironmentSetting& s : settings) ::unsetenv(s.name);
}

void restartWithSetting(const char* name, const char* value, char** argv) {
  restartWithSettings({{name, value}}, argv);
}

}  // namespace klovi::platform
