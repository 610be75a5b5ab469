#include "klovi/platform/thread_placement.h"

#include <sched.h>

namespace klovi::platform {

void startOffThisCore(pthread_t thread) {
  cpu_set_t others;
  const int here = sched_getcpu();
  if (here < 0 || sched_getaffinity(0, sizeof others, &others) != 0 ||
      !CPU_ISSET(here, &others) || CPU_COUNT(&others) < 2) {
    return;
  }
  CPU_CLR(here, &others);
  // Refused (a set of cores the system keeps the process to, say): the
  // thread only starts later.
  (void)pthread_setaffinity_np(thread, sizeof others, &others);
}

}  // namespace klovi::platform
