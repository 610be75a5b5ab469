#include "klovi/testing/leftover_reaper.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "klovi/platform/process_table.h"

namespace klovi::testing {
namespace {

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool pidfdKill(int pidfd) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
}

// Blocks until the process of `pidfd` has ended, or `ms` have passed (-1:
// no bound).
void awaitEnd(int pidfd, int ms) {
  pollfd p{pidfd, POLLIN, 0};
  while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
  }
}

// Kills every process whose environment holds `entry` and waits for the end
// of each; again until a pass finds none, since a process killed in the
// middle of starting another may have handed it the mark first.
void killMarked(const std::string& entry) {
  const std::string needle = std::string(1, '\0') + entry + std::string(1, '\0');
  const pid_t self = ::getpid();
  for (int pass = 0; pass < 100; ++pass) {
    std::vector<int> killed;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
    while (const dirent* e = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0' || pid == self) continue;
      // The descriptor comes first, so the pid cannot be another process's
      // by the time it is signalled.
      const int pidfd = pidfdOpen(static_cast<pid_t>(pid));
      if (pidfd < 0) continue;
      const std::string environment =
          std::string(1, '\0') +
          platform::readProcFile("/proc/" + std::string(e->d_name) + "/environ").value_or("");
      if (environment.find(needle) != std::string::npos && pidfdKill(pidfd)) {
        killed.push_back(pidfd);
      } else {
        ::close(pidfd);
      }
    }
    ::closedir(proc);
    for (int pidfd : killed) {
      // A process stuck in the kernel (a dead file system) must not hold
      // the reaper forever: a generous bound, then on to the next.
      awaitEnd(pidfd, 30'000);
      ::close(pidfd);
    }
    if (killed.empty()) return;
  }
}

void removeMarkedFolders(const std::string& root, const std::string& prefix) {
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(dir)) {
    if (std::string_view(e->d_name).starts_with(prefix)) found.push_back(root + "/" + e->d_name);
  }
  ::closedir(dir);
  for (const std::string& path : found) removeTree(path);
}

// The reaper's whole life, in the grandchild of the test's main, which ran
// no thread yet: everything here is safe after that fork.
[[noreturn]] void reap(int pidfd, pid_t test, const std::string& mark, const std::string& root) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::signal(signal, SIG_IGN);
  }
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
    if (null > STDERR_FILENO) ::close(null);
  }
  // Every other descriptor the test had open at its start (a pipe of
  // whoever started it) is no business of the reaper's.
  int watched = -1;
  if (pidfd >= 0) {
    if (pidfd != 3) {
      ::dup2(pidfd, 3);
      ::close(pidfd);
    }
    watched = 3;
  }
  ::syscall(SYS_close_range, watched >= 0 ? 4U : 3U, ~0U, 0U);
  if (::chdir("/") != 0) {
    // Left in the test's folder, the reaper still does its work.
  }
  if (watched >= 0) {
    awaitEnd(watched, -1);
  } else {
    // No pid descriptors in this kernel: ask after the pid.
    while (::kill(test, 0) == 0 || errno == EPERM) ::usleep(100'000);
  }
  killMarked(std::string(kOwnerVariable) + "=" + mark);
  removeMarkedFolders(root, "klovi-test-" + mark + "-");
  ::_exit(0);
}

// The mark of this process when it is the test; kept here, not in the
// environment, which the test code under test reads and must not change.
std::string& ownMark() {
  static std::string mark;
  return mark;
}

}  // namespace

std::string ownerMark() {
  if (!ownMark().empty()) return ownMark();
  const char* mark = std::getenv(kOwnerVariable);
  return mark != nullptr ? mark : "";
}

void watchThisTest() {
  if (!ownerMark().empty()) return;
  const pid_t test = ::getpid();
  char mark[32];
  std::snprintf(mark, sizeof mark, "%d-%08x", static_cast<int>(test),
                static_cast<unsigned>(std::random_device{}()));
  ownMark() = mark;
  std::string root = ::testing::TempDir();
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  const int pidfd = pidfdOpen(test);
  const pid_t first = ::fork();
  if (first == 0) {
    // The reaper is a grandchild, handed to init (or the nearest
    // subreaper) at once: it must never be a child of the test.
    if (::fork() != 0) ::_exit(0);
    reap(pidfd, test, mark, root);
  }
  if (first > 0) {
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (pidfd >= 0) ::close(pidfd);
}

void removeTree(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Tests take permissions away from folders; give them back so that
  // removal works for a non-root user too.
  for (auto it = fs::recursive_directory_iterator(path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path, ec);
}

}  // namespace klovi::testing
