#include "child_exit_watcher.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

namespace klovi::platform::internal {
namespace {

using Reason = ChildProcessHandle::TerminationReason;
using Outcome = ChildProcessHandle::SignalOutcome;

// The watcher's callbacks are the owner's; they get room for ordinary work.
constexpr std::size_t kWatcherStack = 256 * 1024;

void runAll(std::vector<ChildExitWatcher::Callback>& callbacks) {
  for (auto& callback : callbacks) callback();
  callbacks.clear();
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ChildExitWatcher::ChildExitWatcher(pid_t pid, std::shared_ptr<ExitLatch> latch, bool leadsGroup)
    : pid_(pid), leadsGroup_(leadsGroup), latch_(std::move(latch)) {}

int ChildExitWatcher::killLocked(int sig) {
  const int rc = ::kill(pid_, sig);
  const int error = errno;
  // A killed child cannot end what it started, and those would go on
  // holding its pipes: the group goes with it. Other signals are the
  // child's to pass on (or to clean up after). The group may hold nobody
  // else, or the child may have moved out of it (ESRCH): nothing to do.
  if (sig == SIGKILL && leadsGroup_) (void)::kill(-pid_, SIGKILL);
  errno = error;
  return rc;
}

std::expected<void, Error> ChildExitWatcher::start() {
  // Detached: the thread keeps the watcher alive until the reap is done,
  // however long the owner's references last. It only waits and runs the
  // owner's callbacks, so a small stack serves (and costs less to map per
  // child than the default 8 MiB).
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0) {
    return std::unexpected(Error::fromErrno(rc, "", "child exit watcher"));
  }
  (void)pthread_attr_setstacksize(&attributes, kWatcherStack);
  (void)pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto* self = new std::shared_ptr<ChildExitWatcher>(shared_from_this());
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attributes,
      [](void* arg) -> void* {
        std::unique_ptr<std::shared_ptr<ChildExitWatcher>> watcher(
            static_cast<std::shared_ptr<ChildExitWatcher>*>(arg));
        (*watcher)->run();
        return nullptr;
      },
      self);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    delete self;
    return std::unexpected(Error::fromErrno(rc, "", "child exit watcher"));
  }
  return {};
}

ChildExitWatcher::Probe ChildExitWatcher::pollExit(pid_t pid, siginfo_t& record) {
  for (;;) {
    record = {};
    if (::waitid(P_PID, static_cast<id_t>(pid), &record, WEXITED | WNOWAIT | WNOHANG) == 0) {
      return record.si_pid == 0 ? Probe::running : Probe::exited;
    }
    if (errno != EINTR) return Probe::unavailable;
  }
}

void ChildExitWatcher::recordLocked(const siginfo_t& record, std::vector<Callback>& taken) {
  if (exited_) return;
  exited_ = true;
  status_ = record.si_status;
  reason_ = record.si_code == CLD_EXITED ? Reason::exit : Reason::uncaughtSignal;
  notifyExitLocked(taken);
}

void ChildExitWatcher::recordVanishedLocked(std::vector<Callback>& taken) {
  if (exited_) return;
  exited_ = true;
  reaped_ = true;
  reason_ = Reason::uncaughtSignal;
  status_ = -1;
  waitpidReturned_ = true;
  notifyExitLocked(taken);
}

void ChildExitWatcher::notifyExitLocked(std::vector<Callback>& taken) {
  exitNotified_ = true;
  taken = std::move(exitCompletions_);
  exitCompletions_.clear();
  // Fired with the lock held, so that whoever sees the exit recorded (a
  // look, hasExited) sees the latch fired too.
  latch_->signal();
}

void ChildExitWatcher::run() {
  // Linux allows 15 characters for a thread's name.
  pthread_setname_np(pthread_self(), "klovi-childexit");
  std::vector<Callback> exitTaken;
  auto backOff = std::chrono::milliseconds(50);
  for (;;) {
    siginfo_t record{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &record, WEXITED | WNOWAIT) == 0) {
      std::lock_guard lock(mu_);
      recordLocked(record, exitTaken);
      break;
    }
    if (errno == EINTR) continue;
    if (errno == ECHILD) {
      std::lock_guard lock(mu_);
      recordVanishedLocked(exitTaken);
      break;
    }
    std::this_thread::sleep_for(backOff);
    backOff = std::min(backOff * 2, std::chrono::milliseconds(1000));
  }
  runAll(exitTaken);

  releaseGate_.acquire();
  bool claimedBefore = false;
  {
    std::lock_guard lock(mu_);
    claimedBefore = reaped_;
    reaped_ = true;
  }
  if (!claimedBefore) reap(pid_);
  std::vector<Callback> reapTaken;
  {
    std::lock_guard lock(mu_);
    waitpidReturned_ = true;
    reapFinished_ = true;
    reapTaken = std::move(reapCompletions_);
    reapCompletions_.clear();
  }
  runAll(reapTaken);
}

ChildProcessHandle::SignalOutcome ChildExitWatcher::signal(int sig) {
  std::vector<Callback> exitTaken;
  Outcome outcome{Outcome::Kind::sent};
  {
    std::lock_guard lock(mu_);
    siginfo_t record{};
    if (released_) {
      outcome = {Outcome::Kind::released};
    } else if (exited_) {
      outcome = {Outcome::Kind::alreadyExited};
    } else if (const auto probe = pollExit(pid_, record); probe == Probe::unavailable) {
      outcome = {Outcome::Kind::noSuchChild};
    } else if (probe == Probe::exited) {
      recordLocked(record, exitTaken);
      outcome = {Outcome::Kind::alreadyExited};
    } else {
      ++signalsSent_;
      // The child is unreaped (a zombie at worst) while the lock is held, so
      // this pid (and its group's id) is still ours.
      if (killLocked(sig) != 0) {
        outcome = {Outcome::Kind::failed, errno};
      } else if (pollExit(pid_, record) == Probe::exited) {
        recordLocked(record, exitTaken);
        const bool endedOnItsOwn = record.si_code == CLD_EXITED || record.si_status != sig;
        outcome = {sig == SIGKILL && endedOnItsOwn ? Outcome::Kind::exitedBeforeKill
                                                   : Outcome::Kind::sent};
      }
    }
  }
  runAll(exitTaken);
  return outcome;
}

void ChildExitWatcher::release(bool killIfRunning, Callback whenReaped) {
  std::vector<Callback> exitTaken;
  std::vector<Callback> reapTaken;
  Callback due;
  bool firstRelease = false;
  {
    std::lock_guard lock(mu_);
    if (whenReaped) {
      if (reapFinished_) {
        due = std::move(whenReaped);
      } else {
        reapCompletions_.push_back(std::move(whenReaped));
      }
    }
    if (!released_) {
      firstRelease = true;
      released_ = true;
      bool reapFinishedHere = false;
      if (!exited_) {
        siginfo_t record{};
        switch (pollExit(pid_, record)) {
          case Probe::exited:
            recordLocked(record, exitTaken);
            break;
          case Probe::unavailable:
            recordVanishedLocked(exitTaken);
            reapFinishedHere = true;
            break;
          case Probe::running:
            break;
        }
      }
      if (!exited_) {
        if (killIfRunning) {
          ++signalsSent_;
          (void)killLocked(SIGKILL);  // the watcher thread records the end
        }
      } else if (!reaped_) {
        reaped_ = true;
        reap(pid_);  // a zombie already: returns at once
        waitpidReturned_ = true;
        reapFinishedHere = true;
      }
      if (reapFinishedHere) {
        reapFinished_ = true;
        reapTaken = std::move(reapCompletions_);
        reapCompletions_.clear();
      }
    }
  }
  if (firstRelease) releaseGate_.release();
  runAll(exitTaken);
  runAll(reapTaken);
  if (due) due();
}

void ChildExitWatcher::whenExited(Callback onExit) {
  {
    std::lock_guard lock(mu_);
    if (!exitNotified_) {
      exitCompletions_.push_back(std::move(onExit));
      return;
    }
  }
  onExit();
}

bool ChildExitWatcher::checkExit() {
  std::vector<Callback> exitTaken;
  {
    std::lock_guard lock(mu_);
    if (exited_ || released_) return exited_;
    siginfo_t record{};
    // The child is unreaped while the lock is held (as in signal()), so the
    // look-up cannot reach a recycled process id. A child that is no longer
    // waitable is left for the watcher thread to record.
    if (pollExit(pid_, record) != Probe::exited) return false;
    recordLocked(record, exitTaken);
  }
  runAll(exitTaken);
  return true;
}

bool ChildExitWatcher::hasExited() {
  std::lock_guard lock(mu_);
  return exited_;
}

int ChildExitWatcher::status() {
  std::lock_guard lock(mu_);
  return status_;
}

ChildProcessHandle::TerminationReason ChildExitWatcher::reason() {
  std::lock_guard lock(mu_);
  return reason_;
}

int ChildExitWatcher::signalsSent() {
  std::lock_guard lock(mu_);
  return signalsSent_;
}

}  // namespace klovi::platform::internal
