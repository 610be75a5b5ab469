// Helpers for tests that run the test binary again as a child process with a
// hidden first argument: reading the own command line (from a static
// initializer, before gtest sees it), starting the child, pipes whose ends
// reach only the children they are handed to, and waiting for the end.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace klovi::delivery::testing {

// This process's arguments, read from /proc so that a static initializer can
// look at them before main runs.
inline std::vector<std::string> ownArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return args;
}

// The test binary: KLOVI_TEST_BINARY under ctest, else this executable.
inline std::string testBinary() {
  const char* fromCtest = std::getenv("KLOVI_TEST_BINARY");
  return fromCtest != nullptr && *fromCtest != '\0' ? fromCtest : "/proc/self/exe";
}

// Starts the test binary with `args` (the hidden flag first). Only
// descriptors without close-on-exec reach the child.
inline pid_t spawnSelf(const std::vector<std::string>& args) {
  std::vector<std::string> all = {testBinary()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    std::_Exit(127);
  }
  return pid;
}

// The child's exit status, or 128 + the signal that ended it.
inline int waitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A pipe whose ends are close-on-exec until handed to a child.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    readFd_ = fds[0];
    writeFd_ = fds[1];
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    closeRead();
    closeWrite();
  }

  int readFd() const { return readFd_; }
  int writeFd() const { return writeFd_; }
  void closeRead() {
    if (readFd_ >= 0) close(readFd_);
    readFd_ = -1;
  }
  void closeWrite() {
    if (writeFd_ >= 0) close(writeFd_);
    writeFd_ = -1;
  }
  // Lets `fd` survive exec into the next child started.
  static void inherit(int fd) { fcntl(fd, F_SETFD, 0); }

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

}  // namespace klovi::delivery::testing
