// platform::ChildProcessHandle: one child process started by the one
// spawner, with its own exit watcher.
//
// A child receives only descriptors 0, 1 and 2 and exactly the environment
// asked for. Its exit is noticed without reaping it: the child stays a
// zombie, its process id reserved, until its owner releases the handle, so
// a signal sent through the handle can never reach a recycled process id.
// Every child is reaped exactly once, and its latch fires exactly once.
// Dropping the last reference to a handle releases it and kills a child
// that still runs.
//
// Each child leads a process group of its own (its id is the child's pid),
// which whatever it starts joins unless it leaves on purpose (setsid, as a
// daemon does). A SIGKILL through the handle ends the whole group, so a
// killed child leaves nothing of its own running to hold its pipes. A
// terminal's Ctrl-C reaches this process only, which then decides how its
// children end. A child is not meant to read a terminal: in a background
// group, a read from it stops the child (SIGTTIN).
//
// Threading: every call may come from any thread; no lock is held while a
// callback runs. Each child has one watcher thread of its own, alive from
// the spawn until the reap.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/error.h"
#include "klovi/platform/exit_latch.h"
#include "klovi/platform/pipe.h"

namespace klovi::platform {

namespace internal {
class ChildExitWatcher;
}

class ChildProcessHandle {
 public:
  // What one of the child's descriptors 0, 1 and 2 is connected to.
  class Stdio {
   public:
    // /dev/null, opened read-write.
    static Stdio nullDevice() { return Stdio(Kind::nullDevice, nullptr); }
    // This process's descriptor of the same number; /dev/null when it is
    // not open.
    static Stdio inherit() { return Stdio(Kind::inherit, nullptr); }
    // This process's standard error (so that a child's output never mixes
    // into this process's own standard output); /dev/null when it is not
    // open.
    static Stdio parentStandardError() { return Stdio(Kind::parentStandardError, nullptr); }
    // The child's end of `pipe`: its read end for standard input, its write
    // end for output and error. After a successful spawn this process's copy
    // of that end is closed; the caller keeps the other end. `pipe` must
    // live until spawn returns.
    static Stdio pipe(Pipe& pipe) { return Stdio(Kind::pipe, &pipe); }
    // The existing file `path`, opened for appending (output and error
    // only); a spawn whose file cannot be opened fails with open's error.
    static Stdio appendToFile(std::string path) {
      Stdio stdio(Kind::file, nullptr);
      stdio.path_ = std::move(path);
      return stdio;
    }

    enum class Kind { nullDevice, inherit, parentStandardError, pipe, file };
    Kind kind() const { return kind_; }
    Pipe* pipeObject() const { return pipe_; }
    const std::string& path() const { return path_; }

   private:
    Stdio(Kind kind, Pipe* pipe) : kind_(kind), pipe_(pipe) {}
    Kind kind_;
    Pipe* pipe_;
    std::string path_;
  };

  enum class TerminationReason {
    exit,            // the child called exit; the status is its exit code
    uncaughtSignal,  // a signal ended it; the status is the signal number
                     // (-1: the child vanished without an exit record)
  };

  // What signal() did.
  struct SignalOutcome {
    enum class Kind {
      sent,              // delivered with kill
      alreadyExited,     // nothing sent: the exit was (or has now been) recorded
      exitedBeforeKill,  // SIGKILL sent, but the child had ended on its own
      released,          // nothing sent: the handle was released
      noSuchChild,       // nothing sent: the process is no longer a waitable child
      failed,            // kill failed; `error` holds its errno
    };
    Kind kind;
    int error = 0;

    friend bool operator==(const SignalOutcome&, const SignalOutcome&) = default;
  };

  // A holder for at most one handle, reachable from another thread (a
  // cancellation that must reach a child that may not be spawned yet).
  class Slot {
   public:
    void set(std::shared_ptr<ChildProcessHandle> handle);
    void clear();
    std::shared_ptr<ChildProcessHandle> get();

   private:
    std::mutex mu_;
    std::shared_ptr<ChildProcessHandle> handle_;
  };

  // Starts `executable` (used as given, no PATH search; also argv[0]) with
  // `arguments` as argv[1...]. `environment`: the child's whole environment
  // (an empty map gives none); none: this process's environment. `exitLatch`
  // fires at the child's exit; none: a new latch (exitLatch()).
  //
  // Errors, through Error::fromErrno (code() is the errno): invalidArgument
  // (EINVAL) for a NUL byte in the path, an argument, a key or a value, an
  // empty key or a key holding "="; notFound (ENOENT) and permission
  // (EACCES, EPERM) for the executable, with its path; "/dev/null" as the
  // path when that device cannot be opened or duplicated. A failed spawn
  // starts nothing, leaves nothing open and leaves the pipes as they were.
  // Blocks until the child has started its program (or failed to).
  [[nodiscard]] static std::expected<std::shared_ptr<ChildProcessHandle>, Error> spawn(
      const std::string& executable, const std::vector<std::string>& arguments,
      const std::optional<std::map<std::string, std::string>>& environment, Stdio standardInput,
      Stdio standardOutput, Stdio standardError, std::shared_ptr<ExitLatch> exitLatch = nullptr);

  // Releases the child, killing it (and its group) when it still runs.
  ~ChildProcessHandle();
  ChildProcessHandle(const ChildProcessHandle&) = delete;
  ChildProcessHandle& operator=(const ChildProcessHandle&) = delete;

  pid_t pid() const { return pid_; }
  ExitLatch& exitLatch() { return *latch_; }
  const std::shared_ptr<ExitLatch>& sharedExitLatch() const { return latch_; }

  // Sends `sig` to the child unless it has exited or been released; never
  // to a recycled process id. SIGKILL also goes to every other process of
  // the child's group; any other signal to the child alone, which may pass
  // it on. The outcome is the child's own. Never blocks beyond the kill.
  SignalOutcome signal(int sig);

  // Gives up ownership. The first call sends SIGKILL to a running child (and
  // its group) when `killIfRunning`, and lets the reap happen (at once for a
  // child that has exited; what an exited child left in its group is left
  // alone). `whenReaped` runs once the child is reaped: at once, on this
  // thread, when that has happened; otherwise on the watcher thread. Later
  // calls only run or register their `whenReaped`.
  void release(bool killIfRunning, std::function<void()> whenReaped = nullptr);

  // Runs `onExit` exactly once, right after the exit is recorded (on the
  // recording thread), or at once on this thread when it already has been.
  void whenExited(std::function<void()> onExit);

  // Looks now whether the child has exited, without waiting and without
  // reaping it: an exit not recorded yet is recorded here (the latch fires
  // and the exit callbacks run, on this thread). True once the exit is
  // recorded; false while the child runs, after a release that came before
  // any exit was recorded, and when it is no longer a waitable child (its
  // watcher records that). Never blocks beyond the look-up.
  bool checkExit();

  // The recorded outcome; meaningful once the latch has fired.
  bool hasExited();
  int exitStatus();
  TerminationReason terminationReason();
  // How many kill calls were made for this child.
  int signalsSent();

  // Use spawn(); public for the make_shared of the spawner only.
  ChildProcessHandle(pid_t pid, std::shared_ptr<ExitLatch> latch,
                     std::shared_ptr<internal::ChildExitWatcher> watcher);

 private:
  pid_t pid_;
  std::shared_ptr<ExitLatch> latch_;
  std::shared_ptr<internal::ChildExitWatcher> watcher_;
};

}  // namespace klovi::platform
