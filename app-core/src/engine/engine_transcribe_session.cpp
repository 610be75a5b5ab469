/*
 * Runs an engine child process that loads its model first and is handed a recording later. start()
 * spawns the child, follows its model phases through a drain on standard error, and returns a
 * session only once the ready phase has been seen. finish() then writes one audio path to standard
 * input, closes it, and turns the exit status into an outcome; abandon() and abandonNow() end the
 * child without a recording. The flags under mu_ are shared by the drain's thread and the callers,
 * while stdinMu_ keeps a write and a close of the pipe from overlapping.
 */
#include "klovi/app/engine/engine_transcribe_session.h"

#include <cmath>
#include <csignal>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine_child.h"
#include "klovi/app/engine/engine_client.h"

namespace klovi::app {
namespace {

using platform::ChildProcessHandle;
using Outcome = EngineTranscribeSession::FinishOutcome;

constexpr std::ptrdiff_t kStderrTailBytes = 65536;

// Carries the phases read before the session exists, and forwards to the
// session afterwards without keeping it alive.
class PhaseRelay {
 public:
  // The session is looked up under the lock but called after it is released, so an observer never
  // runs with mu_ held.
  template <typename Deliver>
  void phase(EngineModelPhase p, Deliver deliver) {
    std::unique_lock lock(mu_);
    if (!attached_) {
      pending_.push_back(p);
      return;
    }
    auto session = session_.lock();
    lock.unlock();
    if (session) deliver(*session, p);
  }
  template <typename Deliver>
  void attach(const std::shared_ptr<EngineTranscribeSession>& session, Deliver deliver) {
    std::unique_lock lock(mu_);
    session_ = session;
    // Delivery runs unlocked, so more phases may queue up meanwhile; attached_ is set only when
    // the queue is found empty under the lock. With a and b pending and c arriving while they are
    // delivered, c waits for a second pass. Setting attached_ earlier would let c overtake b.
    while (!pending_.empty()) {
      auto taken = std::exchange(pending_, {});
      lock.unlock();
      for (EngineModelPhase p : taken) deliver(*session, p);
      lock.lock();
    }
    attached_ = true;
  }

 private:
  std::mutex mu_;
  std::weak_ptr<EngineTranscribeSession> session_;
  bool attached_ = false;
  std::vector<EngineModelPhase> pending_;
};

}  // namespace

EngineTranscribeSession::EngineTranscribeSession(Parts parts)
    : seams_(std::move(parts.seams)),
      process_(std::move(parts.process)),
      stdin_(std::move(parts.stdinEnd)),
      errDrain_(std::move(parts.errDrain)),
      errBuf_(std::move(parts.errBuf)),
      outputPath_(std::move(parts.outputPath)) {}

EngineTranscribeSession::~EngineTranscribeSession() {
  // The last reference may go on the drain's own thread, which cannot join
  // itself: the drain ends on a thread of its own.
  std::thread([drain = std::move(errDrain_)]() mutable { drain.reset(); }).detach();
}

std::expected<std::shared_ptr<EngineTranscribeSession>, EngineTranscribeSession::StartFailure>
EngineTranscribeSession::start(EngineSeams seams, const std::string& engineBin,
                               const std::string& outputPath, const EngineEnv& env,
                               double readyTimeout, PhaseObserver onPhase, Spawned onSpawned,
                               std::stop_token stop) {
  using Kind = StartFailure::Kind;
  if (engineBin.empty()) return std::unexpected(StartFailure{Kind::noEngine, {}});
  auto in = platform::Pipe::create();
  if (!in) return std::unexpected(StartFailure{Kind::spawnFailed, in.error().message()});
  auto err = platform::Pipe::create();
  if (!err) return std::unexpected(StartFailure{Kind::spawnFailed, err.error().message()});
  auto spawned = ChildProcessHandle::spawn(
      engineBin, {"transcribe", "--await-input", outputPath},
      internal::engineEnvironment(seams.system, env), ChildProcessHandle::Stdio::pipe(*in),
      ChildProcessHandle::Stdio::nullDevice(), ChildProcessHandle::Stdio::pipe(*err));
  if (!spawned) return std::unexpected(StartFailure{Kind::spawnFailed, spawned.error().message()});

  auto errBuf = std::make_shared<platform::CappedBuffer>(kStderrTailBytes, true);
  auto ready = std::make_shared<platform::ExitLatch>();
  auto relay = std::make_shared<PhaseRelay>();
  auto apply = [](EngineTranscribeSession& s, EngineModelPhase p) { s.applyPhase(p); };
  // The callback holds the relay, not the session: the session does not exist yet, and it will own
  // this drain, so a strong reference back would keep both alive for good.
  auto drain = platform::BoundedPipeDrain::start(
      std::move(err->read), errBuf,
      [relay, ready, apply, scanner = std::make_shared<EngineModelPhaseScanner>()](
          const char* bytes, std::size_t count) {
        for (EngineModelPhase p : scanner->feed(bytes, count, static_cast<long>(count))) {
          // The phase goes out before the latch fires, so sawReady_ is set by the time start()
          // wakes: either by this call or by the replay in attach(), which is over before start()
          // begins to wait.
          relay->phase(p, apply);
          if (p == EngineModelPhase::ready) ready->signal();
        }
      },
      // A child that closes its standard error (as a rule, by exiting) ends
      // the wait for readiness at once.
      [ready] { ready->signal(); });

  auto session = std::make_shared<EngineTranscribeSession>(Parts{
      seams, std::move(*spawned), std::move(in->write), std::move(drain), errBuf, outputPath});
  // The observer is registered before attach(), so it is in place when the queued phases are
  // replayed.
  if (onPhase) session->observePhases(std::move(onPhase));
  relay->attach(session, apply);
  // The caller gets the session before the wait for readiness, so it can already act on the child
  // while start() still blocks.
  if (onSpawned) onSpawned(session);

  platform::Clock& clock = seams.clock;
  (void)internal::pollLatch(clock, *ready, internal::deadlineAfter(clock, readyTimeout), stop);
  // The result of the wait is not enough, because the latch also fires when standard error ends.
  // The flag decides, so a ready phase that lands right at the deadline still counts.
  if (session->isReady()) return session;
  const int status = session->reapAfterFailedStart();
  // Exit status 3 has a kind of its own. A timeout, a cancellation or another exit status becomes
  // diedBeforeReady.
  if (status == 3) return std::unexpected(StartFailure{Kind::lockBusy, {}});
  return std::unexpected(
      StartFailure{Kind::diedBeforeReady, EngineClient::failureReason(status, errBuf->data())});
}

void EngineTranscribeSession::applyPhase(EngineModelPhase phase) {
  const bool ready = phase == EngineModelPhase::ready;
  // The flag is set before publishing, so an observer that asks isReady() from its callback gets
  // true.
  if (ready) {
    std::lock_guard lock(mu_);
    sawReady_ = true;
  }
  // Once the model is ready there is nothing to catch a late observer up on.
  phases_.publish(phase, ready ? std::nullopt : std::optional(phase));
}

void EngineTranscribeSession::observePhases(PhaseObserver observer) {
  phases_.observe(std::move(observer));
}

bool EngineTranscribeSession::isReady() {
  std::lock_guard lock(mu_);
  return sawReady_;
}

bool EngineTranscribeSession::isAlive() { return !process_->hasExited(); }

// May be called repeatedly: the exchange lets one caller through to the close. The two locks are
// taken one after the other, never nested, so a write in progress delays the close without
// blocking isReady().
void EngineTranscribeSession::closeStdin() {
  {
    std::lock_guard lock(mu_);
    if (std::exchange(stdinClosed_, true)) return;
  }
  std::lock_guard lock(stdinMu_);
  stdin_.close();
}

void EngineTranscribeSession::killAndReport() {
  internal::reportFailedKill(seams_, "[prespawn] ", process_->signal(SIGKILL));
}

// Waits for the exit (at most `exitWait`) and the end of standard error,
// stops the drain and releases the child, killing it if it still runs.
void EngineTranscribeSession::finishDrainAndRelease(double exitWait) {
  // Zero means that the caller has already waited for the exit.
  if (exitWait > 0) (void)process_->exitLatch().waitUncancellable(seams_.clock, exitWait);
  (void)errDrain_->finished().waitUncancellable(seams_.clock, 1);
  errDrain_->requestStop();
  process_->release(true);
}

// Closing standard input gives the child 2 s to leave by itself; after that it is killed and given
// 2 s more. With the 1 s for standard error, the waits add up to about 5 s at most. None of them
// can be cancelled.
int EngineTranscribeSession::reapAfterFailedStart() {
  closeStdin();
  if (!process_->exitLatch().waitUncancellable(seams_.clock, 2)) {
    killAndReport();
    (void)process_->exitLatch().waitUncancellable(seams_.clock, 2);
  }
  (void)errDrain_->finished().waitUncancellable(seams_.clock, 1);
  errDrain_->requestStop();
  // The status is read before the child is released; -1 stands for an exit that was not seen.
  const int status = process_->hasExited() ? process_->exitStatus() : -1;
  process_->release(true);
  return status;
}

Outcome EngineTranscribeSession::finish(const std::string& audioPath, double timeout,
                                        std::stop_token stop) {
  // The isfinite test is needed for NaN, which would pass a plain comparison with zero.
  if (!std::isfinite(timeout) || timeout <= 0)
    return Outcome::failed("invalid transcription timeout");
  {
    std::lock_guard lock(mu_);
    // The mark is set before the write and never taken back, so a session accepts one attempt even
    // if that attempt fails. A bad timeout returns earlier and does not use it up.
    if (std::exchange(handedOff_, true)) {
      return Outcome::failed("the Klovi engine was already given this capture");
    }
  }
  // An exit at this point means that the path was never written, which the caller can tell from a
  // failed transcription by the notHandedOff outcome.
  if (process_->hasExited()) {
    finishDrainAndRelease(1);
    return Outcome::notHandedOff(
        EngineClient::failureReason(process_->exitStatus(), errBuf_->data()));
  }
  std::expected<void, platform::Error> written;
  {
    std::lock_guard lock(stdinMu_);
    written = platform::writeWithoutWaiting(stdin_, audioPath + "\n");
  }
  closeStdin();
  if (!written) {
    finishDrainAndRelease(2);
    return Outcome::notHandedOff("couldn't hand the recording to the Klovi engine: " +
                                 written.error().message());
  }
  platform::Clock& clock = seams_.clock;
  if (!internal::pollLatch(clock, process_->exitLatch(), internal::deadlineAfter(clock, timeout),
                           stop)) {
    // Read before the kill and the waits below, so that a stop arriving during the cleanup does
    // not turn a timeout into a cancellation.
    const bool cancelled = stop.stop_requested();
    killAndReport();
    finishDrainAndRelease(2);
    return Outcome::failed(cancelled ? std::string("transcription was cancelled")
                                     : "transcription didn't finish within " +
                                           internal::roundedSeconds(timeout) + "s");
  }
  finishDrainAndRelease(0);
  const int status = process_->exitStatus();
  if (status == 0) return Outcome::ok();
  return Outcome::failed(EngineClient::failureReason(status, errBuf_->data()));
}

void EngineTranscribeSession::abandon() {
  closeStdin();
  if (!process_->exitLatch().waitUncancellable(seams_.clock, 2)) {
    killAndReport();
    (void)process_->exitLatch().waitUncancellable(seams_.clock, 2);
  }
  finishDrainAndRelease(0);
}

// Unlike abandon(), this neither waits for the exit nor releases the child.
void EngineTranscribeSession::abandonNow() {
  closeStdin();
  killAndReport();
}

}  // namespace klovi::app
