/*
 * Keeps one engine child running and gives it transcription jobs one at a time. start() spawns the
 * child and waits for its serving event; submit() writes one request line and blocks on a OnceBox
 * until an answer, the deadline, the exit or a failed write fills it. Drain, deadline and exit
 * threads meet in the state under mu_, where taking waiter_ out decides who settles the job. Boxes
 * are filled, observers called and the child closed with mu_ released, because closing takes mu_
 * again.
 */
#include "klovi/app/engine/engine_serve_session.h"

#include <cmath>
#include <condition_variable>
#include <csignal>
#include <thread>
#include <utility>

#include "engine/engine_child.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {

namespace internal {

// Delivers a job's outcome exactly once, whoever of the answer, the
// deadline, the exit and a failed write gets there first.
class OnceBox {
 public:
  // The check and the store share one lock, so two racing threads cannot both find the box empty.
  // The loser gets false and its outcome is dropped.
  bool claim(EngineServeSession::JobOutcome outcome) {
    std::lock_guard lock(mu_);
    if (outcome_) return false;
    outcome_ = std::move(outcome);
    cv_.notify_all();
    return true;
  }
  EngineServeSession::JobOutcome wait() {
    std::unique_lock lock(mu_);
    // The predicate also covers a claim made before this wait began: the stored outcome is seen at
    // once, with no notification needed.
    cv_.wait(lock, [this] { return outcome_.has_value(); });
    return *outcome_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<EngineServeSession::JobOutcome> outcome_;
};

}  // namespace internal

namespace {

using platform::ChildProcessHandle;
using JobOutcome = EngineServeSession::JobOutcome;

constexpr std::ptrdiff_t kStderrTailBytes = 65536;
constexpr std::size_t kMaxRequestBytes = 8192;
constexpr double kExitDrainSeconds = 5;

std::mutex& countLock() {
  static std::mutex mu;
  return mu;
}
// Guarded by countLock().
int deinitCount = 0;

// Carries what the child writes before the session exists, and forwards to
// the session afterwards without keeping it alive.
class ServeRelay {
 public:
  template <typename Deliver>
  void phase(EngineModelPhase p, Deliver deliver) {
    forward(p, pendingPhases_, deliver);
  }
  template <typename Deliver>
  void event(const EngineServeEvent& e, Deliver deliver) {
    forward(e, pendingEvents_, deliver);
  }
  // Replays what was held with the lock released, so the callbacks may take the session's own lock
  // and the drains can go on queueing. attached_ is set only when both lists are found empty under
  // the lock, so a newer item cannot overtake an older one of its kind. Each round delivers phases
  // before events, so the order between the two kinds is not kept.
  template <typename OnPhase, typename OnEvent>
  void attach(const std::shared_ptr<EngineServeSession>& session, OnPhase onPhase,
              OnEvent onEvent) {
    std::unique_lock lock(mu_);
    session_ = session;
    while (!pendingPhases_.empty() || !pendingEvents_.empty()) {
      auto phases = std::exchange(pendingPhases_, {});
      auto events = std::exchange(pendingEvents_, {});
      lock.unlock();
      for (EngineModelPhase p : phases) onPhase(*session, p);
      for (const EngineServeEvent& e : events) onEvent(*session, e);
      lock.lock();
    }
    attached_ = true;
  }

 private:
  // Keeps `item` for the session that does not exist yet, or hands it to
  // the session outside the lock.
  template <typename T, typename Deliver>
  void forward(const T& item, std::vector<T>& pending, Deliver deliver) {
    std::unique_lock lock(mu_);
    if (!attached_) {
      pending.push_back(item);
      return;
    }
    // The strong reference is taken under the lock and held through the call, so the session
    // cannot vanish midway. If it has already gone, the item is dropped.
    auto session = session_.lock();
    lock.unlock();
    if (session) deliver(*session, item);
  }

  std::mutex mu_;
  std::weak_ptr<EngineServeSession> session_;
  bool attached_ = false;
  std::vector<EngineModelPhase> pendingPhases_;
  std::vector<EngineServeEvent> pendingEvents_;
};

// NaN has to be caught first because clamp would let it through. Finite values are limited and
// rounded: 10 gives "30", 90.5 gives "91" and 1000000 gives "86400".
std::string idleExitArgument(double idleExit) {
  if (!std::isfinite(idleExit)) return "300";
  return std::to_string(std::llround(std::clamp(idleExit, 30.0, 86400.0)));
}

// A tab or newline inside a path would break the request line, which uses them as separators. The
// second loop is needed because the controls from U+0080 to U+009F take two bytes in UTF-8: U+0085
// is C2 85, and neither byte trips the first loop.
bool hasControlBytes(std::string_view path) {
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  for (char32_t c : platform::unicode::scalars(path)) {
    if (c >= 0x80 && c <= 0x9F) return true;
  }
  return false;
}

}  // namespace

// pid_ is read from process_, not from the moved-out parts, so process_ must be non-null and
// declared before pid_ in the class.
EngineServeSession::EngineServeSession(Parts parts)
    : seams_(std::move(parts.seams)),
      process_(std::move(parts.process)),
      stdin_(std::move(parts.stdinEnd)),
      outDrain_(std::move(parts.outDrain)),
      errDrain_(std::move(parts.errDrain)),
      errBuf_(std::move(parts.errBuf)),
      pid_(process_->pid()) {}

int EngineServeSession::deinitRetirements() {
  std::lock_guard lock(countLock());
  return deinitCount;
}

bool EngineServeSession::isWireSafe(std::string_view audio, std::string_view output) {
  for (std::string_view path : {audio, output}) {
    if (!path.starts_with('/') || !platform::unicode::isValidUtf8(path) || hasControlBytes(path)) {
      return false;
    }
  }
  // The 2 stands for the tab and the newline that submit() adds, so the two paths may take up 8190
  // bytes together.
  return audio.size() + 2 + output.size() <= kMaxRequestBytes;
}

// Returns a session only once its serving event has been noted. Otherwise the child is reaped and
// its exit status picks the failure: 3 means lockBusy, and anything else means diedBeforeReady
// with a reason drawn from stderr.
std::expected<std::shared_ptr<EngineServeSession>, EngineServeSession::StartFailure>
EngineServeSession::start(EngineSeams seams, const std::string& engineBin, const EngineEnv& env,
                          double idleExit, long maxJobs, double readyTimeout, PhaseObserver onPhase,
                          Spawned onSpawned, std::stop_token stop) {
  using Kind = StartFailure::Kind;
  if (engineBin.empty()) return std::unexpected(StartFailure{Kind::noEngine, {}});
  auto in = platform::Pipe::create();
  auto out = platform::Pipe::create();
  auto err = platform::Pipe::create();
  for (auto* pipe : {&in, &out, &err}) {
    if (!*pipe) return std::unexpected(StartFailure{Kind::spawnFailed, pipe->error().message()});
  }
  auto spawned = ChildProcessHandle::spawn(
      engineBin,
      {"transcribe", "--serve", "--idle-exit", idleExitArgument(idleExit), "--max-jobs",
       std::to_string(std::clamp(maxJobs, 1L, 10000L))},
      internal::engineEnvironment(seams.system, env), ChildProcessHandle::Stdio::pipe(*in),
      ChildProcessHandle::Stdio::pipe(*out), ChildProcessHandle::Stdio::pipe(*err));
  if (!spawned) return std::unexpected(StartFailure{Kind::spawnFailed, spawned.error().message()});

  auto errBuf = std::make_shared<platform::CappedBuffer>(kStderrTailBytes, true);
  // Signalled by the serving event and also when the stdout drain ends, so a child that dies early
  // does not use up the whole readyTimeout.
  auto ready = std::make_shared<platform::ExitLatch>();
  auto relay = std::make_shared<ServeRelay>();
  auto applyPhase = [](EngineServeSession& s, EngineModelPhase p) { s.applyPhase(p); };
  auto noteEvent = [](EngineServeSession& s, const EngineServeEvent& e) { s.noteEvent(e); };

  auto errDrain = platform::BoundedPipeDrain::start(
      std::move(err->read), errBuf,
      [relay, applyPhase, scanner = std::make_shared<EngineModelPhaseScanner>()](
          const char* bytes, std::size_t count) {
        for (EngineModelPhase p : scanner->feed(bytes, count, static_cast<long>(count))) {
          relay->phase(p, applyPhase);
        }
      });
  auto outDrain = platform::BoundedPipeDrain::start(
      std::move(out->read), nullptr,
      [relay, ready, noteEvent, scanner = std::make_shared<EngineServeLineScanner>()](
          const char* bytes, std::size_t count) {
        for (const EngineServeEvent& e : scanner->feed(bytes, count, count)) {
          // Forwarding comes before signalling, so once start() wakes on this event it has been
          // applied already, either directly or by the replay in attach().
          relay->event(e, noteEvent);
          if (std::holds_alternative<EngineServeEvent::Serving>(e.value)) ready->signal();
        }
      },
      [ready] { ready->signal(); });

  auto session =
      std::make_shared<EngineServeSession>(Parts{seams, std::move(*spawned), std::move(in->write),
                                                 std::move(outDrain), std::move(errDrain), errBuf});
  // startDeadline() derives its weak reference from self_, so it must be set before anyone can
  // submit a job.
  session->self_ = session;
  // Registered before attach(), so that phases held from the child's first moments reach the
  // observer too.
  if (onPhase) session->observePhases(std::move(onPhase));
  relay->attach(session, applyPhase, noteEvent);
  // Hooked after attach(), so that a held exit event has stored its reason before noteExited()
  // reads it.
  session->hookExit(session);
  if (onSpawned) onSpawned(session);

  platform::Clock& clock = seams.clock;
  (void)internal::pollLatch(clock, *ready, internal::deadlineAfter(clock, readyTimeout), stop);
  auto served = [&] {
    std::lock_guard lock(session->mu_);
    return session->sawServing_;
  };
  // The noted event decides, not the latch: the wait may also have ended by timeout, by a stop
  // request or because stdout closed.
  if (served()) return session;
  (void)session->outDrain_->finished().waitUncancellable(clock, 1);
  // Stdout has now had up to a second more to finish, so a serving line that was still in the pipe
  // may have been noted since the first check.
  if (served()) return session;
  const int status = session->reapAfterFailedStart();
  if (status == 3) return std::unexpected(StartFailure{Kind::lockBusy, {}});
  return std::unexpected(
      StartFailure{Kind::diedBeforeReady, EngineClient::failureReason(status, errBuf->data())});
}

// The hook holds the session weakly, so waiting for the exit does not keep it alive. noteExited()
// can block for several seconds on the drains, so it gets its own thread, whose strong reference
// keeps the session until it is done.
void EngineServeSession::hookExit(const std::shared_ptr<EngineServeSession>& self) {
  std::weak_ptr<EngineServeSession> weak = self;
  process_->whenExited([weak] {
    if (auto session = weak.lock()) {
      std::thread([session] { session->noteExited(); }).detach();
    }
  });
}

void EngineServeSession::applyPhase(EngineModelPhase phase) { phases_.publish(phase, phase); }

void EngineServeSession::observePhases(PhaseObserver observer) {
  phases_.observe(std::move(observer));
}

// Checking exitInfo_ and queueing happen under the lock that noteExited() holds while it stores
// the info and takes the list. An observer is therefore either queued in time or called here at
// once, never lost or called twice.
void EngineServeSession::onExit(ExitObserver observer) {
  std::optional<ExitInfo> info;
  {
    std::lock_guard lock(mu_);
    if (!exitInfo_) {
      exitObservers_.push_back(std::move(observer));
      return;
    }
    info = exitInfo_;
  }
  observer(*info);
}

bool EngineServeSession::isAlive() { return !process_->hasExited(); }

std::int64_t EngineServeSession::jobsServed() {
  std::lock_guard lock(mu_);
  return jobsServed_;
}

std::optional<EngineMemoryReport> EngineServeSession::lastMemory() {
  std::lock_guard lock(mu_);
  return lastMemory_;
}

// Runs on the stdout drain's thread, or on the caller of start() during the replay. The lock is
// released before closeNow(), which locks mu_ itself and would otherwise deadlock.
void EngineServeSession::noteEvent(const EngineServeEvent& event) {
  std::unique_lock lock(mu_);
  if (const auto* serving = std::get_if<EngineServeEvent::Serving>(&event.value)) {
    sawServing_ = true;
    lastMemory_ = serving->memory;
    return;
  }
  if (const auto* exit = std::get_if<EngineServeEvent::Exit>(&event.value)) {
    exitReason_ = exit->reason;
    return;
  }
  const auto& result = std::get<EngineServeEvent::Result>(event.value);
  if (!waiter_) {
    // An answer to a job never sent: the session and the child are out of
    // step, and nothing the child says can be trusted any more.
    lock.unlock();
    closeNow();
    return;
  }
  Waiter waiter = std::move(*waiter_);
  waiter_.reset();
  // The job is over, so the deadline thread, if one was started, is woken and leaves without
  // killing the child.
  waiter.deadline.request_stop();
  if (waiter.job != result.job) {
    lock.unlock();
    waiter.box->claim(JobOutcome::failed("the Klovi engine answered out of sequence"));
    closeNow();
    return;
  }
  // Failed answers count as well, because the next job number is this count plus one: after two
  // answers of either kind, submit() expects job 3.
  ++jobsServed_;
  lastMemory_ = result.memory;
  lock.unlock();
  if (result.ok) {
    waiter.box->claim(JobOutcome::ok(result.ms.value_or(0), result.memory));
  } else if (result.errorClass == "lock-busy") {
    waiter.box->claim(JobOutcome::lockBusy());
  } else {
    waiter.box->claim(JobOutcome::failed(
        result.message.value_or("the Klovi engine reported a failed decode"), result.memory));
  }
}

// Blocks the calling thread until the job is settled. Only one job may be under way: a second
// caller gets busy at once instead of queueing.
JobOutcome EngineServeSession::submit(const std::string& audio, const std::string& output,
                                      double timeout) {
  if (!std::isfinite(timeout) || timeout <= 0) {
    return JobOutcome::failed("invalid transcription timeout");
  }
  if (!isWireSafe(audio, output)) {
    return JobOutcome::notHandedOff("a path could not be sent to the Klovi engine");
  }
  const std::string request = audio + "\t" + output + "\n";
  auto box = std::make_shared<internal::OnceBox>();
  std::int64_t job = 0;
  {
    std::lock_guard lock(mu_);
    if (waiter_) return JobOutcome::busy();
    if (exitInfo_ || retired_ || process_->hasExited()) {
      return JobOutcome::notHandedOff("the Klovi engine had already left");
    }
    job = jobsServed_ + 1;
    // Registered before the write, because the answer can arrive on the drain thread before the
    // write returns. noteEvent() would then find no waiter and close the session.
    waiter_ = Waiter{job, box, {}};
  }
  std::expected<void, platform::Error> written;
  {
    // A separate lock keeps closeStdin() from closing the pipe in the middle of the write, while
    // mu_ stays free for events from the drains.
    std::lock_guard lock(stdinMu_);
    written = platform::writeWithoutWaiting(stdin_, request);
  }
  if (!written) {
    {
      std::lock_guard lock(mu_);
      // The box identifies the job, so this removes only its own waiter and does nothing if
      // another thread has already taken it.
      if (waiter_ && waiter_->box == box) waiter_.reset();
    }
    closeNow();
    box->claim(JobOutcome::notHandedOff("couldn't hand the recording to the Klovi engine: " +
                                        written.error().message()));
    // The claim above may have lost to the exit or an answer, so the stored outcome is returned
    // rather than this one.
    return box->wait();
  }
  std::stop_source deadline;
  bool answered = false;
  {
    std::lock_guard lock(mu_);
    // The waiter may have been taken while the request was being written. Its taker then fills the
    // box, and a deadline thread would have nothing to guard.
    if (waiter_ && waiter_->box == box) {
      waiter_->deadline = deadline;
    } else {
      answered = true;
    }
  }
  if (!answered) startDeadline(box, timeout, deadline.get_token());
  return box->wait();
}

// The thread holds the session weakly, so a long timeout does not keep it alive. The clock is
// captured by reference and must outlive the thread.
void EngineServeSession::startDeadline(const std::shared_ptr<internal::OnceBox>& box,
                                       double timeout, std::stop_token cancel) {
  std::weak_ptr<EngineServeSession> weak = self_;
  platform::Clock& clock = seams_.clock;
  std::thread([weak, box, timeout, cancel, &clock] {
    if (!clock.waitFor(platform::timeoutBudget(timeout), cancel)) return;
    auto session = weak.lock();
    if (!session || cancel.stop_requested()) return;
    {
      std::lock_guard lock(session->mu_);
      // Taking the waiter settles the race with the answer. If the answer came first, this thread
      // leaves the child running; if the deadline wins, a late answer finds no waiter and closes
      // the session.
      if (!session->waiter_ || session->waiter_->box != box) return;
      session->waiter_.reset();
    }
    session->closeStdin();
    auto outcome = session->process_->signal(SIGKILL);
    if (outcome.kind == ChildProcessHandle::SignalOutcome::Kind::failed) {
      session->seams_.diagnostics("[warm-engine] SIGKILL failed (errno " +
                                  std::to_string(outcome.error) + ")\n");
    }
    // Normally the exit hook retires the session after the kill; this covers a child whose exit is
    // not seen in time. The box is filled only afterwards, so submit() can return about 2 s later
    // than its timeout: at about 62 s for a timeout of 60.
    if (!session->process_->exitLatch().waitUncancellable(clock, 2)) {
      session->seams_.diagnostics(
          "[warm-engine] the engine did not exit after SIGKILL — retiring the session anyway\n");
      session->retire();
    }
    box->claim(JobOutcome::failed("transcription didn't finish within " +
                                  internal::roundedSeconds(timeout) + "s"));
  }).detach();
}

// The process can be gone while its last lines are still in the pipes. Stdout is awaited first so
// that a final answer or exit reason reaches noteEvent() before the job is declared unanswered;
// stderr is awaited because it supplies the failure reason.
void EngineServeSession::noteExited() {
  platform::Clock& clock = seams_.clock;
  if (!outDrain_->finished().waitUncancellable(clock, kExitDrainSeconds)) {
    seams_.diagnostics(
        "[warm-engine] stdout did not reach EOF within 5s of the engine exiting — its last line "
        "may be missing\n");
  }
  (void)errDrain_->finished().waitUncancellable(clock, kExitDrainSeconds);
  ExitInfo info;
  std::vector<ExitObserver> observers;
  std::optional<Waiter> waiter;
  {
    std::lock_guard lock(mu_);
    // Storing the info and taking the observers and the waiter form one locked step. From here on,
    // onExit() calls its observer directly and submit() refuses new jobs, so nobody is left
    // waiting.
    exitInfo_ = ExitInfo{exitReason_, process_->exitStatus()};
    info = *exitInfo_;
    observers = std::exchange(exitObservers_, {});
    waiter = std::exchange(waiter_, std::nullopt);
  }
  if (waiter) waiter->deadline.request_stop();
  retire();
  // Observers run on an already retired session and before the box is filled, so a slow observer
  // holds up the blocked submit().
  for (const ExitObserver& observer : observers) observer(info);
  if (!waiter) return;
  // An exit without a stated reason is explained from stderr or the status. A stated reason goes
  // into the message, so "idle" gives "the Klovi engine left (idle) before answering".
  if (!info.reason) {
    waiter->box->claim(
        JobOutcome::notHandedOff(EngineClient::failureReason(info.status, errBuf_->data())));
  } else if (*info.reason == "lock-busy") {
    waiter->box->claim(JobOutcome::lockBusy());
  } else {
    waiter->box->claim(
        JobOutcome::notHandedOff("the Klovi engine left (" + *info.reason + ") before answering"));
  }
}

// Closing stdin gives the child 2 s to leave by itself, then SIGKILL gives it 2 s more, and each
// drain gets up to 1 s, about 6 s at worst. The drains are awaited before retire() stops them,
// since the caller builds its reason from stderr. The result is -1 if no exit was seen.
int EngineServeSession::reapAfterFailedStart() {
  platform::Clock& clock = seams_.clock;
  closeStdin();
  if (!process_->exitLatch().waitUncancellable(clock, 2)) {
    process_->signal(SIGKILL);
    (void)process_->exitLatch().waitUncancellable(clock, 2);
  }
  (void)outDrain_->finished().waitUncancellable(clock, 1);
  (void)errDrain_->finished().waitUncancellable(clock, 1);
  const int status = process_->hasExited() ? process_->exitStatus() : -1;
  retire();
  return status;
}

// The patient way to end a session, which may block for about 6 s. It may overlap with the exit
// hook, since closing stdin and releasing the process each take effect once.
void EngineServeSession::close() {
  platform::Clock& clock = seams_.clock;
  closeStdin();
  if (!process_->exitLatch().waitUncancellable(clock, 2)) {
    auto outcome = process_->signal(SIGKILL);
    if (outcome.kind == ChildProcessHandle::SignalOutcome::Kind::failed) {
      seams_.diagnostics("[warm-engine] SIGKILL failed (errno " + std::to_string(outcome.error) +
                         ")\n");
    }
    (void)process_->exitLatch().waitUncancellable(clock, 2);
  }
  (void)outDrain_->finished().waitUncancellable(clock, 1);
  (void)errDrain_->finished().waitUncancellable(clock, 1);
  retire();
}

// Waits for nothing, because noteEvent() calls it on the stdout drain's own thread, where waiting
// for that drain would mean waiting for itself. The kill precedes the release of the process
// handle.
void EngineServeSession::closeNow() {
  closeStdin();
  process_->signal(SIGKILL);
  outDrain_->requestStop();
  errDrain_->requestStop();
  releaseOnce();
}

void EngineServeSession::retire() {
  closeStdin();
  outDrain_->requestStop();
  errDrain_->requestStop();
  releaseOnce();
}

// Several threads may get here; the exchange under the lock lets exactly one of them release the
// process.
void EngineServeSession::releaseOnce() {
  {
    std::lock_guard lock(mu_);
    if (std::exchange(retired_, true)) return;
  }
  process_->release(true);
}

// The flag is set under mu_, which is dropped before stdinMu_ is taken. The two locks are never
// held together, so they cannot deadlock against each other.
void EngineServeSession::closeStdin() {
  {
    std::lock_guard lock(mu_);
    if (std::exchange(stdinClosed_, true)) return;
  }
  std::lock_guard lock(stdinMu_);
  stdin_.close();
}

EngineServeSession::~EngineServeSession() {
  bool retired;
  {
    std::lock_guard lock(mu_);
    retired = retired_;
  }
  // Reaching this point unretired means that neither close() nor the exit hook finished its work,
  // so the child is killed here. This must happen before the drains are moved out below, because
  // closeNow() uses both.
  if (!retired) {
    seams_.diagnostics(
        "[warm-engine] EngineServeSession deinit had to retire a live child — an owner forgot "
        "close()\n");
    {
      std::lock_guard lock(countLock());
      ++deinitCount;
    }
    closeNow();
  }
  // The last reference may go on one of the drains' own threads, which
  // cannot join themselves: the drains end on a thread of their own.
  std::thread([out = std::move(outDrain_), err = std::move(errDrain_)]() mutable {
    out.reset();
    err.reset();
  }).detach();
}

}  // namespace klovi::app
