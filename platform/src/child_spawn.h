// The spawner's core, shared by ChildProcessHandle::spawn and the detached
// launch of the process table: posix_spawn with a closed descriptor set,
// default signal dispositions and an empty signal mask.
#pragma once

#include <sys/types.h>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/error.h"

namespace klovi::platform::internal {

struct SpawnRequest {
  const std::string& executable;
  const std::vector<std::string>& arguments;
  const std::optional<std::map<std::string, std::string>>& environment;
  ChildProcessHandle::Stdio standardInput;
  ChildProcessHandle::Stdio standardOutput;
  ChildProcessHandle::Stdio standardError;
  // Start the child in a session of its own (no terminal, no job control
  // signals from this process's terminal).
  bool newSession = false;
};

// Starts the child and closes this process's copies of the child's pipe
// ends. Errors as ChildProcessHandle::spawn.
[[nodiscard]] std::expected<pid_t, Error> spawnChild(const SpawnRequest& request);

// Wraps a child just started into a handle with a running watcher. When no
// watcher thread can be made, the child is killed and reaped, and the
// error returned.
[[nodiscard]] std::expected<std::shared_ptr<ChildProcessHandle>, Error> adoptChild(
    pid_t pid, std::shared_ptr<ExitLatch> latch);

}  // namespace klovi::platform::internal
