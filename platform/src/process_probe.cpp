#include "klovi/platform/process_probe.h"

#include <signal.h>

namespace klovi::platform {

bool processAlive(std::int32_t pid) {
  // kill(0, ...) and negative pids address process groups: never a liveness
  // answer for one pid.
  return pid > 0 && ::kill(pid, 0) == 0;
}

}  // namespace klovi::platform
