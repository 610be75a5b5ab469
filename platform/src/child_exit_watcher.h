// The exit watcher of one child: a dedicated thread notices the exit with
// waitid(WNOWAIT), leaving the child a zombie until the owner releases it,
// then reaps it. State lives behind one lock; kill and the synchronous reap
// happen under it, so no reap can slip between a probe and a kill.
//
// A child that leads a group of its own has its whole group killed with
// every SIGKILL sent through the watcher: its unreaped pid keeps the
// group's id from being taken by anyone else, and the kill happens under
// the same lock, so it can only reach what the child started.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/error.h"
#include "klovi/platform/exit_latch.h"

namespace klovi::platform::internal {

class ChildExitWatcher : public std::enable_shared_from_this<ChildExitWatcher> {
 public:
  using Callback = std::function<void()>;

  ChildExitWatcher(pid_t pid, std::shared_ptr<ExitLatch> latch, bool leadsGroup);

  // Starts the watcher thread. Error: the system's when no thread can be
  // made (nothing was started then).
  [[nodiscard]] std::expected<void, Error> start();

  ChildProcessHandle::SignalOutcome signal(int sig);
  void release(bool killIfRunning, Callback whenReaped);
  void whenExited(Callback onExit);
  bool checkExit();

  bool hasExited();
  int status();
  ChildProcessHandle::TerminationReason reason();
  int signalsSent();

  enum class Probe { exited, running, unavailable };
  // waitid(WNOHANG | WNOWAIT): never reaps. `record` is filled when exited.
  static Probe pollExit(pid_t pid, siginfo_t& record);

 private:
  void run();
  // Records the exit of `record` unless one is recorded, the exit callbacks
  // then moved to `taken`. Requires mu_ held.
  void recordLocked(const siginfo_t& record, std::vector<Callback>& taken);
  // Records a child that vanished: nothing to reap. Requires mu_ held.
  void recordVanishedLocked(std::vector<Callback>& taken);
  // The end of either record: the exit callbacks to `taken`, the latch fired.
  // Requires mu_ held.
  void notifyExitLocked(std::vector<Callback>& taken);
  // kill(pid, sig), and for SIGKILL the rest of the child's group as well.
  // kill's result for the child itself. Requires mu_ held and the child
  // not reaped.
  int killLocked(int sig);

  const pid_t pid_;
  const bool leadsGroup_;
  const std::shared_ptr<ExitLatch> latch_;
  std::mutex mu_;
  std::binary_semaphore releaseGate_{0};
  bool exited_ = false;
  bool released_ = false;
  int status_ = -1;
  ChildProcessHandle::TerminationReason reason_ = ChildProcessHandle::TerminationReason::exit;
  int signalsSent_ = 0;
  bool reaped_ = false;
  std::vector<Callback> reapCompletions_;
  bool reapFinished_ = false;
  std::vector<Callback> exitCompletions_;
  bool exitNotified_ = false;
  bool waitpidReturned_ = false;
};

}  // namespace klovi::platform::internal
