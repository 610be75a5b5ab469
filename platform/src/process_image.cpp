#include "klovi/platform/process_image.h"

#include <stdlib.h>
#include <unistd.h>

namespace klovi::platform {

void restartWithSetting(const char* name, const char* value, char** argv) {
  if (::getenv(name) != nullptr || argv == nullptr || argv[0] == nullptr) return;
  if (::setenv(name, value, 1) != 0) return;
  // /proc/self/exe is the running program itself, wherever and however it
  // was started (a relative path, a name found on PATH, a link).
  ::execv("/proc/self/exe", argv);
  ::unsetenv(name);
}

}  // namespace klovi::platform
