/*
 * Blocks a test until a file appears or holds some text, or until processes end. Both file waits
 * hand a condition to one inotify loop, and both single-process waits share one pidfd poll. For a
 * whole process tree, descendants collects the pids and ProcessEnds holds on to them. Collect them
 * while the parent still runs, because children of an ended process are handed to another parent
 * and no longer show up under it.
 */
#include "file_wait.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace klovi::bundle::testing {

namespace {

// Blocks until `done()` holds, looking again after each change in `folder`.
// The watch comes first, then the look: a change that lands in between is
// seen by the look.
void waitInFolder(const std::string& folder, const std::function<bool()>& done) {
  const int fd = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(fd, 0) << "inotify_init1 errno " << errno;
  // Creation and renaming cover a file that appears; the close after writing is needed too, since
  // a file written in place is created before its text is there.
  const int watch = inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
  if (watch < 0) {
    // The failure is recorded but the wait simply returns, so the caller carries on without the
    // file.
    ADD_FAILURE() << folder << ": inotify_add_watch errno " << errno;
    ::close(fd);
    return;
  }
  // The events are never examined: any change in the folder just prompts another look. The buffer
  // has room for an event with the longest file name, without which read would fail.
  alignas(inotify_event) char events[4096];
  while (!done()) {
    // Changes made while done() was running are queued, so this read returns at once for them.
    ssize_t got = ::read(fd, events, sizeof events);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ADD_FAILURE() << "inotify read errno " << errno;
      break;
    }
  }
  ::close(fd);
}

}  // namespace

void waitForFile(const std::string& folder, const std::string& name) {
  const std::filesystem::path target = std::filesystem::path(folder) / name;
  waitInFolder(folder, [&] { return std::filesystem::exists(target); });
}

void waitForFileHolding(const std::string& folder, const std::string& name,
                        const std::string& text) {
  const std::filesystem::path target = std::filesystem::path(folder) / name;
  waitInFolder(folder, [&] {
    std::ifstream in(target);
    // A file that is not there yet reads as empty, so the wait goes on unless `text` is empty too.
    const std::string contents((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return contents.find(text) != std::string::npos;
  });
}

namespace {

// Polls the pidfd of `pid` for its end; -1 waits without a bound.
bool pollProcessEnd(int pid, int timeoutMs) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    // ESRCH means the process is already gone. Another error fails the test, yet still returns
    // true, so the caller does not wait.
    EXPECT_EQ(errno, ESRCH) << "pidfd_open of " << pid;
    return true;
  }
  pollfd ended{fd, POLLIN, 0};
  int ready;
  // An interrupted poll starts again with the full timeoutMs.
  while ((ready = ::poll(&ended, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return ready > 0;
}

}  // namespace

void waitForProcessEnd(int pid) { pollProcessEnd(pid, -1); }

bool waitForProcessEnd(int pid, std::chrono::milliseconds bound) {
  // A negative bound would reach poll as a wait without end.
  return pollProcessEnd(pid, static_cast<int>(bound.count()));
}

std::vector<int> descendants(int pid) {
  std::vector<int> found;
  std::vector<int> parents = {pid};
  while (!parents.empty()) {
    const int parent = parents.back();
    parents.pop_back();
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(parent) + "/task";
    // Children are listed under the thread that started them, so every thread is visited. With the
    // error argument, a process that has ended gives an empty listing instead of throwing. If 10
    // started 11 and 12, and 12 started 13, the result is 11, 12, 13, without 10 itself.
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream children(task.path() / "children");
      for (int child; children >> child;) {
        found.push_back(child);
        parents.push_back(child);
      }
    }
  }
  return found;
}

ProcessEnds::ProcessEnds(const std::vector<int>& pids) {
  for (int pid : pids) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // A process already gone has nothing left to watch.
    if (fd >= 0) fds_.push_back(fd);
  }
}

ProcessEnds::~ProcessEnds() {
  for (int fd : fds_) {
    ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    ::close(fd);
  }
}

bool ProcessEnds::await(std::chrono::milliseconds bound) {
  // One deadline serves all: with a bound of 1000 ms, a first process that ends after 700 leaves
  // 300 for the rest.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (int fd : fds_) {
    pollfd ended{fd, POLLIN, 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Past the deadline the time left is negative, which poll takes as no limit. Raised to 0, it
      // still makes one check, so a process that has already ended counts.
      const int ready = ::poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready > 0) break;
      if (ready == 0) return false;
      if (errno != EINTR) return false;
    }
  }
  return true;
}

}  // namespace klovi::bundle::testing
