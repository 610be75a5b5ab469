#include "klovi/platform/process_runner.h"

#include <sys/wait.h>

#include <cerrno>

#include "child_spawn.h"
#include "klovi/platform/try.h"

namespace klovi::platform {
namespace {

// One-shot children go through the same spawner as long-lived ones (only
// descriptors 0-2, default signal handling, NULs refused), then are waited
// for on the calling thread. They stay in the program's process group: they
// are part of its job, so a terminal's Ctrl-C (and its reading rules) reach
// them with the program.
class PosixProcessRunner final : public ProcessRunner {
 public:
  [[nodiscard]] std::expected<ChildExit, Error> run(const ChildCommand& command) override {
    using Stdio = ChildProcessHandle::Stdio;
    const std::optional<std::map<std::string, std::string>> environment = command.environment;
    const pid_t pid = KLOVI_TRY(internal::spawnChild(
        {command.program, command.arguments, environment, Stdio::inherit(),
         command.outputToStandardError ? Stdio::parentStandardError() : Stdio::inherit(),
         Stdio::inherit()}));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(Error::fromErrno(errno, command.program, "wait"));
    }
    if (WIFSIGNALED(status)) return ChildExit{true, WTERMSIG(status)};
    return ChildExit{false, WEXITSTATUS(status)};
  }
};

}  // namespace

ProcessRunner& ProcessRunner::posix() {
  static PosixProcessRunner runner;
  return runner;
}

}  // namespace klovi::platform
