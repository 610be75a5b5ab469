#include "file_wait.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace klovi::bundle::testing {

void waitForFile(const std::string& folder, const std::string& name) {
  const std::filesystem::path target = std::filesystem::path(folder) / name;
  const int fd = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(fd, 0) << "inotify_init1 errno " << errno;
  // The watch comes first, then the look: a file that lands in between is
  // seen by the look.
  const int watch = inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
  ASSERT_GE(watch, 0) << folder << ": inotify_add_watch errno " << errno;
  alignas(inotify_event) char events[4096];
  while (!std::filesystem::exists(target)) {
    ssize_t got = ::read(fd, events, sizeof events);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ADD_FAILURE() << "inotify read errno " << errno;
      break;
    }
  }
  ::close(fd);
}

void waitForProcessEnd(int pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    EXPECT_EQ(errno, ESRCH) << "pidfd_open of " << pid;
    return;
  }
  pollfd ended{fd, POLLIN, 0};
  while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

}  // namespace klovi::bundle::testing
