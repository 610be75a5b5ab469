#include "klovi/platform/process_image.h"

#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace klovi::platform {
namespace {

// The kernel names a process after the file it runs, so an image started
// through /proc/self/exe shows as "exe" in ps, top and pgrep: it takes back
// the name a start by its own path gives (the kernel keeps 15 bytes of it).
void keepProgramName(const char* program) {
  char current[16] = {};
  if (::prctl(PR_GET_NAME, current) != 0 || std::string_view(current) != "exe") return;
  const char* slash = std::strrchr(program, '/');
  const char* name = slash != nullptr ? slash + 1 : program;
  if (*name != '\0') (void)::prctl(PR_SET_NAME, name);
}

}  // namespace

void restartWithSettings(std::initializer_list<EnvironmentSetting> settings, char** argv) {
  if (settings.size() == 0 || argv == nullptr || argv[0] == nullptr) return;
  for (const EnvironmentSetting& s : settings) {
    if (::getenv(s.name) != nullptr) {
      // Restarted already, or set by the user.
      keepProgramName(argv[0]);
      return;
    }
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
