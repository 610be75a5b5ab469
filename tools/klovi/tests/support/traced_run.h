// Runs a program as a traced child process (ptrace) and kills it with
// SIGKILL at a chosen system call: before the call runs, or right after it
// returned. The kill point is a count of calls, not a time, so a run is cut
// at the same step however loaded the machine is, and a crash test can aim
// at one step (the link that names a note) or at random steps from a seed.
//
// Linux only. The child must not be traced by anyone else (a debugger, or
// the leak checker of a sanitizer build, which traces its own process at
// exit: runs pass ASAN_OPTIONS=detect_leaks=0).
//
// Threading: one call at a time per child; blocks until the child is gone.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace klovi::cli::testing {

// One system call of the child, seen at its entry.
class Syscall {
 public:
  Syscall(int pid, long number, const std::array<std::uint64_t, 6>& args)
      : pid_(pid), number_(number), args_(args) {}

  long number() const { return number_; }
  std::uint64_t arg(int i) const { return args_[static_cast<size_t>(i)]; }
  // The NUL-terminated text argument `i` points at in the child (at most
  // 4096 bytes); "" when it cannot be read.
  std::string text(int i) const;

  // Whether the call may change a file or folder: writes, creations (an
  // open for writing, creating or an unnamed file), links, renames,
  // removals, flushes, truncations, mode changes, locks.
  bool changesFiles() const;
  // Whether it is link/linkat, rename/renameat/renameat2; `to` is its new
  // name.
  bool isLink(std::string* to = nullptr) const;
  bool isRename(std::string* to = nullptr) const;

 private:
  int pid_;
  long number_;
  std::array<std::uint64_t, 6> args_;
};

struct KillPoint {
  // Which calls count; null counts every call.
  std::function<bool(const Syscall&)> counts;
  // The counted call to kill at, 1 for the first; 0 never kills.
  std::uint64_t nth = 0;
  // Kill when that call has returned, rather than before it runs.
  bool afterCall = false;
};

struct TracedRun {
  bool killed = false;        // died by the SIGKILL of the kill point
  int status = -1;            // exit status when it ran to its end; 128 + signal otherwise
  std::uint64_t counted = 0;  // counted calls seen (up to the kill)
};

// Starts `argv[0]` with `argv` and exactly `env`, standard input, output and
// error from and to the given files (an empty path: the caller's own
// stream, as it is), and traces it until it exits or is killed at `kill`.
// Throws std::runtime_error when the child cannot be started or traced.
TracedRun runTraced(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& inPath, const std::string& outPath,
                    const std::string& errPath, const KillPoint& kill);

}  // namespace klovi::cli::testing
