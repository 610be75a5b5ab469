#include "klovi/platform/process_probe.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace klovi::platform {

bool processAlive(std::int32_t pid) {
  // kill(0, ...) and negative pids address process groups: never a liveness
  // answer for one pid.
  return pid > 0 && ::kill(pid, 0) == 0;
}

bool processExists(std::int32_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

std::int64_t physicalFootprint() {
  // The second field of statm is the resident set in pages: the nearest
  // Linux has to the footprint of the pages this process really holds.
  std::ifstream statm("/proc/self/statm");
  long long total = 0;
  long long resident = 0;
  if (!(statm >> total >> resident) || resident < 0) return 0;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return 0;
  return static_cast<std::int64_t>(resident) * pageSize;
}

}  // namespace klovi::platform
