#include "klovi/platform/pipe.h"

#include <fcntl.h>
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

}  // namespace klovi::platform
