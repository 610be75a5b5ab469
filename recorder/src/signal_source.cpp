#include "signal_source.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace klovi::recorder {
namespace {

// The write end of the pipe the signal handler reports through: a handler
// may only make async-signal-safe calls, and write(2) is one.
int signalPipeWrite = -1;

void onSignal(int) {
  const int saved = errno;
  const char byte = 's';
  (void)!::write(signalPipeWrite, &byte, 1);
  errno = saved;
}

}  // namespace

bool SignalSource::install(SerialQueue& queue, std::function<void()> handler) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  signalPipeWrite = fds[1];
  std::thread([&queue, handler, readFd = fds[0]] {
    for (;;) {
      char byte;
      const ssize_t got = ::read(readFd, &byte, 1);
      if (got == 1) {
        queue.async(handler);
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }).detach();
  struct sigaction action {};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

}  // namespace klovi::recorder
