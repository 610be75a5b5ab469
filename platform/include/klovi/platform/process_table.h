// platform::ProcessTable: the user's own running processes as the kernel
// lists them (/proc), signals to them by identity, and programs launched
// detached from this process.
//
// A process is named by its id and its start time together, so a signal or
// a liveness test never reaches a process that took over a recycled id.
//
// Threading: safe for concurrent use.
#pragma once

#include <sys/types.h>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/error.h"

namespace klovi::platform {

struct ProcessInfo {
  pid_t pid = 0;
  // The program the process runs (its /proc/<pid>/exe); when that file has
  // been deleted or replaced since, its former path with `executableDeleted`.
  std::string executable;
  bool executableDeleted = false;
  // As startedAt() gives it.
  double startedAt = 0;
};

// The whole of a small kernel file (under /proc), read to its end in one
// pass; none when it cannot be opened (the process is gone).
std::optional<std::string> readProcFile(const std::string& path);

// The threads of this process that are running or waiting for a core right
// now (state R in /proc/self/task/*/stat), the caller among them; 0 when the
// list cannot be read. A snapshot: threads that wake or sleep while it is
// taken may be counted either way.
unsigned runningThreadsOfThisProcess();

// The value of `name` in process `pid`'s environment as it started (its
// /proc/<pid>/environ); none when it has no such entry or the block cannot
// be read (another user's process, or one that has gone).
std::optional<std::string> processEnvironmentValue(pid_t pid, std::string_view name);

// The program process `pid` runs (its /proc/<pid>/exe), whoever owns it;
// none for pid <= 0, a process that has gone or is a zombie, one whose
// program this user may not look at, a path of 4096 bytes or more, or a
// program that has been deleted or replaced since it started. Never blocks.
std::optional<std::string> processExecutable(pid_t pid);

// Whether process `pid` belongs to the desktop session whose session bus is
// `sessionBus`: its DBUS_SESSION_BUS_ADDRESS is that one. An empty
// `sessionBus` (this process knows none) counts every process as its own.
bool inDesktopSession(pid_t pid, const std::string& sessionBus);

class ProcessTable {
 public:
  ProcessTable() = default;
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;
  virtual ~ProcessTable() = default;

  // The system's table; lives for the whole program.
  static ProcessTable& system();

  // Every live (not zombie) process of this user whose program can be read,
  // in increasing id order. Never fails: what cannot be read is left out.
  virtual std::vector<ProcessInfo> ownProcesses() = 0;

  // The start time of process `pid` in seconds since 1970 (whole seconds
  // plus microseconds / 1,000,000); none for pid <= 0, a process that does
  // not exist or is a zombie. The same process always gives the same value.
  virtual std::optional<double> startedAt(pid_t pid) = 0;

  // Sends `sig` to `pid` when it is still the live process that started at
  // `startedAt`. Errors: notFound when it has ended (or the id now names
  // another process); the system's otherwise (permission).
  [[nodiscard]] virtual std::expected<void, Error> signal(pid_t pid, double startedAt, int sig) = 0;

  // Starts `executable` (argv[0]) with `arguments`, in a session of its own,
  // standard streams on /dev/null, this process's environment; nothing here
  // waits for it, and it is reaped when it ends. Errors as
  // ChildProcessHandle::spawn.
  [[nodiscard]] virtual std::expected<pid_t, Error> launchDetached(
      const std::string& executable, const std::vector<std::string>& arguments) = 0;

  // As launchDetached, with `environment` as the program's whole
  // environment in place of this process's. The base answers
  // invalidArgument: a table that cannot launch with another environment.
  [[nodiscard]] virtual std::expected<pid_t, Error> launchDetachedWith(
      const std::string& executable, const std::vector<std::string>& arguments,
      const std::map<std::string, std::string>& environment);
};

}  // namespace klovi::platform
