// Another process holding the model-load lock, for tests: the test binary
// starts itself again with the hidden flag "--klovi-lock-holder=<path>"; the
// child takes the lock, says "held" (or "busy") on its standard output, and
// keeps the lock until its standard input closes or it is killed. Everything
// is synchronised by the pipes: no sleeps.
//
// A test file that uses LockHolder must run KLOVI_LOCK_HOLDER_ROLE once at
// namespace scope, so the child plays its role before GoogleTest starts.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "child_exit.h"
#include "klovi/engine/model_load_lock.h"

extern char** environ;

namespace klovi::engine::testing {

inline constexpr std::string_view kLockHolderFlag = "--klovi-lock-holder=";

// The child's side: when this process was started with the hidden flag,
// plays the holder and exits; otherwise returns false.
inline bool runLockHolderIfAsked() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (args.size() < 2 || args[1].rfind(kLockHolderFlag, 0) != 0) return false;
  auto lock =
      ModelLoadLock::open(platform::FileSystem::posix(), args[1].substr(kLockHolderFlag.size()));
  const bool held = lock.has_value() && lock->tryAcquire();
  const char* answer = held ? "held\n" : "busy\n";
  (void)!::write(STDOUT_FILENO, answer, std::char_traits<char>::length(answer));
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  std::_Exit(0);
}

#define KLOVI_LOCK_HOLDER_ROLE                              \
  [[maybe_unused]] static const bool kloviLockHolderRole_ = \
      ::klovi::engine::testing::runLockHolderIfAsked()

class LockHolder {
 public:
  explicit LockHolder(const std::string& lockPath) {
    const char* binary = std::getenv("KLOVI_TEST_BINARY");
    const std::string self = binary != nullptr && *binary != '\0' ? binary : "/proc/self/exe";
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string flag = std::string(kLockHolderFlag) + lockPath;
    char* argv[] = {const_cast<char*>(self.c_str()), flag.data(), nullptr};
    int rc = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "posix_spawn failed: " << rc;
    }
  }
  ~LockHolder() {
    release();
    wait();
    if (fromChild_ >= 0) ::close(fromChild_);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Blocks until the child has answered: "held", "busy", or "" when it
  // ended without answering.
  std::string answer() {
    std::string line;
    char c;
    while (::read(fromChild_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  // The child drops the lock by exiting.
  void release() {
    if (toChild_ >= 0) ::close(toChild_);
    toChild_ = -1;
  }
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  // Waits for the child; its exit status, or 128 + signal.
  int wait() {
    if (pid_ <= 0) return status_;
    status_ = waitForExit(pid_);
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  int status_ = -1;
};

}  // namespace klovi::engine::testing
