/*
 * Plays both sides of a test's second process: the parent spawns the test binary with a role flag
 * and talks to it over two pipes, and the child finds that flag in its own command line and runs
 * the role instead of the tests. Output gathers in one buffer shared by the blocking and the
 * non-blocking reader, so calls to them can be mixed without losing bytes. The exit status is
 * collected once and kept; after that no signal goes to the pid, which the system may have reused.
 */
#include "child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace klovi::platform::testing {
namespace {

constexpr std::string_view kFlag = "--klovi-child=";

std::vector<std::string> ownArguments() {
  // Read from /proc because a namespace-scope initialiser runs before main and is handed no argv.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Each argument ends in a NUL, so empty ones survive: "a\0\0b\0" gives "a", "" and "b".
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

}  // namespace

bool runChildRoleIfAsked(const std::map<std::string, ChildRole>& roles) {
  std::vector<std::string> args = ownArguments();
  if (args.size() < 2 || args[1].rfind(kFlag, 0) != 0) return false;
  std::string role = args[1].substr(kFlag.size());
  auto it = roles.find(role);
  // Ends the process, so that a mistyped role does not run the whole test suite in the child.
  if (it == roles.end()) std::_Exit(120);
  std::vector<std::string> rest(args.begin() + 2, args.end());
  int status = it->second(rest);
  // _Exit flushes no stdio buffers; text still held for the pipe would be lost.
  std::fflush(stdout);
  std::_Exit(status);
}

ChildProcess::ChildProcess(const std::string& role, const std::vector<std::string>& args) {
  const char* binary = std::getenv("KLOVI_TEST_BINARY");
  std::string program = binary != nullptr && *binary != '\0' ? binary : "/proc/self/exe";
  std::vector<std::string> argv{program, std::string(kFlag) + role};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // These pointers lead into argv's strings, so argv must not change before the spawn.
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);

  int in[2];
  int out[2];
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
  // input open and never see end of file. The duplicates made on 0 and 1 do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed: errno " << errno;
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, raw.data(), environ);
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

ChildProcess::~ChildProcess() {
  if (toChild_ >= 0) ::close(toChild_);
  if (pid_ > 0 && !status_) {
    kill(SIGKILL);
    wait();
  }
  if (fromChild_ >= 0) ::close(fromChild_);
}

std::optional<std::string> ChildProcess::readLine() {
  for (;;) {
    auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    char chunk[256];
    ssize_t got = ::read(fromChild_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // An unfinished last line is not returned; it stays in buffered_.
    if (got <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

bool ChildProcess::lineReady() {
  for (;;) {
    if (buffered_.find('\n') != std::string::npos) return true;
    pollfd pfd{fromChild_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0 || (pfd.revents & POLLIN) == 0) return false;
    char chunk[256];
    ssize_t got = ::read(fromChild_, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

void ChildProcess::closeInput() {
  if (toChild_ >= 0) ::close(toChild_);
  toChild_ = -1;
}

void ChildProcess::kill(int signal) {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

int ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by SIGKILL (9) gives 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return *status_;
}

}  // namespace klovi::platform::testing
