#include "support/fifo_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klovi::menubar::testing {

bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

std::optional<std::string> readFifoLine(const std::string& path) {
  // Non-blocking, so that the open does not wait for a writer; the poll
  // does, and Linux reports no hang-up before a first writer came.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 30'000) <= 0) break;
    char chunk[256];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EAGAIN) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    if (const auto feed = text.find('\n'); feed != std::string::npos) {
      ::close(fd);
      return text.substr(0, feed);
    }
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace klovi::menubar::testing
