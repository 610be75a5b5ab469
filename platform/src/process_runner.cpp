#include "klovi/platform/process_runner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace klovi::platform {
namespace {

class PosixProcessRunner final : public ProcessRunner {
 public:
  std::expected<ChildExit, Error> run(const ChildCommand& command) override {
    std::vector<std::string> argvText;
    argvText.push_back(command.program);
    argvText.insert(argvText.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (const auto& [name, value] : command.environment) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (int err = posix_spawn_file_actions_init(&actions); err != 0) {
      return std::unexpected(Error::fromErrno(err, command.program, "spawn"));
    }
    if (command.outputToStandardError) {
      posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    }
    pid_t pid = 0;
    const int err =
        ::posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return std::unexpected(Error::fromErrno(err, command.program, "spawn"));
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
