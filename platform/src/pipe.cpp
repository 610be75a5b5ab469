#include "klovi/platform/pipe.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace klovi::platform {

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

void PipeEnd::close() {
  if (fd_ < 0) return;
  // Linux frees the descriptor even when close reports EINTR, so it is never
  // retried (a retry could close a descriptor another thread just opened).
  (void)::close(fd_);
  fd_ = -1;
}

int PipeEnd::release() { return std::exchange(fd_, -1); }

std::expected<Pipe, Error> Pipe::create() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(Error::fromErrno(errno, "", "pipe"));
  return Pipe{PipeEnd(fds[0]), PipeEnd(fds[1])};
}

std::expected<void, Error> writeWithoutWaiting(PipeEnd& end, std::string_view bytes) {
  const int fd = end.fd();
  if (fd < 0) return std::unexpected(Error::fromErrno(EBADF, "", "write"));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(Error::fromErrno(errno, "", "fcntl"));
  }
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t previous;
  if (pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous) != 0) {
    return std::unexpected(Error::io("could not block SIGPIPE around a pipe write"));
  }
  int failure = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      failure = errno;
      break;
    }
  }
  if (failure == EPIPE) {
    // Linux sends the signal of a failed pipe write to the writing thread,
    // where it now waits blocked: take it back before the mask is restored.
    const timespec none{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (failure != 0) return std::unexpected(Error::fromErrno(failure, "", "write"));
  return {};
}

}  // namespace klovi::platform
