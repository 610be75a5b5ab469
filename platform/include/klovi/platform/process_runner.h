// platform::ProcessRunner: starts a program as a child process and waits for
// it to end. For the one-shot children of command-line programs (a script
// the engine hands its result to); long-lived children with pipes belong
// elsewhere.
//
// Threading: run() may be called from any thread; each call blocks that
// thread until its child has ended.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "klovi/platform/error.h"

namespace klovi::platform {

// How a child ended: its exit status, or the signal that ended it.
struct ChildExit {
  bool signaled = false;
  int code = 0;  // the exit status, or the signal number when `signaled`

  friend bool operator==(const ChildExit&, const ChildExit&) = default;
};

// One child to run.
struct ChildCommand {
  std::string program;                                  // an absolute path; PATH is not searched
  std::vector<std::string> arguments = {};              // after the program's own name
  std::map<std::string, std::string> environment = {};  // the child's whole environment
  // The child's standard output goes to this process's standard error (so
  // that this process's standard output stays its own); otherwise it is
  // inherited. Standard input and standard error are always inherited.
  bool outputToStandardError = false;
};

class ProcessRunner {
 public:
  ProcessRunner() = default;
  ProcessRunner(const ProcessRunner&) = delete;
  ProcessRunner& operator=(const ProcessRunner&) = delete;
  virtual ~ProcessRunner() = default;

  // Children of the real process (posix_spawn). Lives for the whole program.
  static ProcessRunner& posix();

  // Starts `command` and waits for it to end (interrupted waits are
  // repeated). Errors: the start's (notFound for a missing program,
  // permission for one that cannot be run, ...); once started, every end is
  // a ChildExit.
  [[nodiscard]] virtual std::expected<ChildExit, Error> run(const ChildCommand& command) = 0;
};

}  // namespace klovi::platform
