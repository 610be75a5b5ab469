/*
 * Starts a child in a group of its own and gives its owner a handle to signal, watch and release
 * it. The handle keeps no exit state: its calls go to a watcher shared with the watcher's thread,
 * which can therefore outlive it. A Slot guards one such handle for threads that set, fetch and
 * clear it.
 */
#include "klovi/platform/child_process_handle.h"

#include "child_exit_watcher.h"
#include "child_spawn.h"
#include "klovi/platform/try.h"

namespace klovi::platform {

std::expected<std::shared_ptr<ChildProcessHandle>, Error> ChildProcessHandle::spawn(
    const std::string& executable, const std::vector<std::string>& arguments,
    const std::optional<std::map<std::string, std::string>>& environment, Stdio standardInput,
    Stdio standardOutput, Stdio standardError, std::shared_ptr<ExitLatch> exitLatch) {
  const pid_t pid = KLOVI_TRY(
      internal::spawnChild({executable, arguments, environment, standardInput, standardOutput,
                            standardError, internal::SpawnRequest::Standing::ownGroup}));
  return internal::adoptChild(pid, std::move(exitLatch), /*leadsGroup=*/true);
}

ChildProcessHandle::ChildProcessHandle(pid_t pid, std::shared_ptr<ExitLatch> latch,
                                       std::shared_ptr<internal::ChildExitWatcher> watcher)
    : pid_(pid), latch_(std::move(latch)), watcher_(std::move(watcher)) {}

// Only the first release decides: a child let go earlier with killIfRunning false is not killed
// here, while one never released is, with any group it leads.
ChildProcessHandle::~ChildProcessHandle() { watcher_->release(true, nullptr); }

ChildProcessHandle::SignalOutcome ChildProcessHandle::signal(int sig) {
  return watcher_->signal(sig);
}

void ChildProcessHandle::release(bool killIfRunning, std::function<void()> whenReaped) {
  watcher_->release(killIfRunning, std::move(whenReaped));
}

void ChildProcessHandle::whenExited(std::function<void()> onExit) {
  watcher_->whenExited(std::move(onExit));
}

bool ChildProcessHandle::checkExit() { return watcher_->checkExit(); }
bool ChildProcessHandle::hasExited() { return watcher_->hasExited(); }
// This is -1 until an exit is recorded, then the exit code or, when the reason is uncaughtSignal,
// the signal's number: 9 after SIGKILL.
int ChildProcessHandle::exitStatus() { return watcher_->status(); }
ChildProcessHandle::TerminationReason ChildProcessHandle::terminationReason() {
  return watcher_->reason();
}
int ChildProcessHandle::signalsSent() { return watcher_->signalsSent(); }

void ChildProcessHandle::Slot::set(std::shared_ptr<ChildProcessHandle> handle) {
  std::lock_guard lock(mu_);
  handle_ = std::move(handle);
}

void ChildProcessHandle::Slot::clear() {
  std::shared_ptr<ChildProcessHandle> dropped;
  {
    std::lock_guard lock(mu_);
    dropped = std::move(handle_);
    handle_.reset();
  }
  // A last reference dropped here releases the child outside the lock.
}

std::shared_ptr<ChildProcessHandle> ChildProcessHandle::Slot::get() {
  std::lock_guard lock(mu_);
  // The copy is a reference of its own, so a clear() on another thread cannot end the child while
  // the caller holds it.
  return handle_;
}

}  // namespace klovi::platform
