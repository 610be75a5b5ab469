#include "directory_events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace klovi::engine::internal {

DirectoryEvents::DirectoryEvents(const std::vector<std::string>& folders) {
  cancel_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_ < 0) return;
  bool any = false;
  for (const std::string& folder : folders) {
    if (::inotify_add_watch(inotify_, folder.c_str(),
                            IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR) >= 0) {
      any = true;
    }
  }
  if (!any) {
    ::close(inotify_);
    inotify_ = -1;
  }
}

DirectoryEvents::~DirectoryEvents() {
  if (inotify_ >= 0) ::close(inotify_);
  if (cancel_ >= 0) ::close(cancel_);
}

void DirectoryEvents::cancel() {
  if (cancel_ < 0) return;
  std::uint64_t one = 1;
  // A full counter still leaves the descriptor readable: nothing is lost.
  (void)!::write(cancel_, &one, sizeof one);
}

bool DirectoryEvents::cancelled() const {
  if (cancel_ < 0) return false;
  pollfd fd{cancel_, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}

DirectoryEvents::Wake DirectoryEvents::wait(double seconds) {
  using Clock = std::chrono::steady_clock;
  if (!(seconds >= 0)) seconds = 0;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  for (;;) {
    pollfd fds[2] = {{cancel_, POLLIN, 0}, {inotify_, POLLIN, 0}};
    const nfds_t count = inotify_ >= 0 ? 2 : 1;
    auto left = std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
    int timeout = left <= 0 ? 0 : static_cast<int>(std::min(std::ceil(left), 2.0e9));
    int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wake::kTimedOut;
    }
    if ((fds[0].revents & POLLIN) != 0) return Wake::kCancelled;
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
      // Drain every queued event: one look covers them all.
      alignas(inotify_event) char buffer[4096];
      while (::read(inotify_, buffer, sizeof buffer) > 0) {
      }
      return Wake::kChanged;
    }
    if (ready == 0 && Clock::now() >= deadline) return Wake::kTimedOut;
  }
}

}  // namespace klovi::engine::internal
