#include "klovi/platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace klovi::platform {
namespace {

// A handler may only make async-signal-safe calls; write(2) is one. The
// write end is non-blocking, so a reader that has fallen far behind loses
// bytes rather than stalls the signalled thread.
int writeEnd = -1;
int readEnd = -1;

void onSignal(int) {
  const int saved = errno;
  const char byte = 't';
  (void)!::write(writeEnd, &byte, 1);
  errno = saved;
}

}  // namespace

std::expected<int, Error> TerminationSignals::install() {
  if (readEnd >= 0) return readEnd;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return std::unexpected(Error::fromErrno(errno, "", "pipe2"));
  writeEnd = fds[1];
  struct sigaction action {};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A hang-up (the terminal closed, the session logged out) is a request
  // to end like the other two, not a death without the quit's work.
  if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0 ||
      ::sigaction(SIGHUP, &action, nullptr) != 0) {
    const int err = errno;
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::close(fds[0]);
    ::close(fds[1]);
    writeEnd = -1;
    return std::unexpected(Error::fromErrno(err, "", "sigaction"));
  }
  readEnd = fds[0];
  return readEnd;
}

int TerminationSignals::drain(int fd) {
  int count = 0;
  char buffer[64];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      count += static_cast<int>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return count;
    }
  }
}

}  // namespace klovi::platform
