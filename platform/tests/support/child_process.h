// Runs this test binary again as a child process in a hidden role, with
// pipes to its standard input and output, so a test can play two processes.
//
// The child side: a test file defines roles with KLOVI_CHILD_ROLES; when the
// binary starts with "--klovi-child=<role>" as its first argument, the role
// runs before GoogleTest and its return value is the exit status.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace klovi::platform::testing {

using ChildRole = std::function<int(const std::vector<std::string>& args)>;

// Call from a namespace-scope initialiser: if this process was started as a
// child, runs the named role with the arguments after the flag and exits
// with its status; otherwise returns false.
bool runChildRoleIfAsked(const std::map<std::string, ChildRole>& roles);

class ChildProcess {
 public:
  // Starts the test binary (KLOVI_TEST_BINARY, else /proc/self/exe) with
  // "--klovi-child=<role>" and `args`. Failure is reported as a test failure
  // and leaves pid() at -1.
  ChildProcess(const std::string& role, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Blocks until the child writes a whole line (returned without its "\n"),
  // or returns none at end of output.
  std::optional<std::string> readLine();
  // Whether a complete line can be read right now without waiting.
  bool lineReady();
  // Closes the child's standard input (it sees end of file).
  void closeInput();
  // Sends `signal` to the child.
  void kill(int signal);
  // Waits for the child to end; its exit status, or 128 + signal number.
  int wait();

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

}  // namespace klovi::platform::testing
