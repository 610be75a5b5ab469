#include "klovi/platform/process_exit_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <thread>

namespace klovi::platform {
namespace {

// The descriptors live as long as the watcher thread or the cancel action
// that share it, whichever ends last.
struct Watch {
  int pidfd = -1;
  int wake = -1;
  std::atomic<bool> cancelled{false};
  ~Watch() {
    if (pidfd >= 0) ::close(pidfd);
    if (wake >= 0) ::close(wake);
  }
};

}  // namespace

std::function<void()> watchProcessExit(pid_t pid, std::function<void()> onExit) {
  auto watch = std::make_shared<Watch>();
  watch->pidfd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
  watch->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Detached: a cancel must never wait for a report that may itself be
  // waiting for whoever cancels.
  std::thread([watch, onExit = std::move(onExit)] {
    if (watch->pidfd >= 0 && watch->wake >= 0) {
      pollfd fds[2] = {{watch->pidfd, POLLIN, 0}, {watch->wake, POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return;  // cancelled
    }
    // No pidfd: the process is gone already (or cannot be watched, which
    // the caller's own liveness check then settles).
    if (!watch->cancelled.load()) onExit();
  }).detach();
  return [watch] {
    watch->cancelled.store(true);
    const std::uint64_t one = 1;
    if (watch->wake >= 0) (void)!::write(watch->wake, &one, sizeof one);
  };
}

}  // namespace klovi::platform
