// Waiting for a child process the test started.
#pragma once

#include <sys/wait.h>

#include <cerrno>

namespace klovi::engine::testing {

// The child's exit status, 128 + the signal that ended it, or -1 when it
// cannot be waited for (a failed wait must not read as a clean exit).
inline int waitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace klovi::engine::testing
