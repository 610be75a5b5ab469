// The threads of a process that belong to a parked team (WorkerSpin), by
// the name the team's threads carry.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "klovi/platform/process_table.h"
#include "klovi/transcription/worker_spin.h"

namespace klovi::engine::testing {

// The parked threads of process `pid` now; 0 for a process that is gone.
inline long parkedThreads(pid_t pid = ::getpid()) {
  long count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(
           std::filesystem::path("/proc") / std::to_string(pid) / "task", error)) {
    const auto comm = platform::readProcFile((task.path() / "comm").string());
    if (comm && *comm == std::string(WorkerSpin::kThreadName) + "\n") ++count;
  }
  return count;
}

}  // namespace klovi::engine::testing
