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
  // Where the child stands in job control.
  enum class Standing {
    // In this process's group: a terminal's signals reach it with this
    // process (a command-line program's one-shot child).
    callersGroup,
    // A group of its own that it leads (its id is the child's pid): what it
    // starts joins that group, so the whole of it can be ended at once.
    ownGroup,
    // A session of its own (no terminal; also a group of its own).
    ownSession,
  };
  Standing standing = Standing::callersGroup;
};

// Starts the child and closes this process's copies of the child's pipe
// ends. Errors as ChildProcessHandle::spawn.
[[nodiscard]] std::expected<pid_t, Error> spawnChild(const SpawnRequest& request);

// Wraps a child just started into a handle with a running watcher.
// `leadsGroup`: the child was started as the leader of a group of its own,
// which a SIGKILL through the handle then ends whole. When no watcher
// thread can be made, the child (its group with it) is killed and reaped,
// and the error returned.
[[nodiscard]] std::expected<std::shared_ptr<ChildProcessHandle>, Error> adoptChild(
    pid_t pid, std::shared_ptr<ExitLatch> latch, bool leadsGroup);

}  // namespace klovi::platform::internal
