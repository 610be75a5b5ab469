// The armed recorder's lifecycle: arming with the armed-line handshake,
// replacement after an exit, a wake or old age with back-off, and its
// consumption by a start ("go", then the ready line).
#include <algorithm>
#include <cmath>
#include <csignal>

#include "klovi/voice/quick_notes/armed_status_line.h"
#include "klovi/voice/quick_notes/quick_note_capture.h"
#include "quick_notes/remove_tree.h"

namespace klovi::voice {
namespace {

// Caps what span() has to convert: 604800 seconds is about 6.05e14 nanoseconds, which fits a
// 64-bit count with room to spare.
constexpr double kMaxDelay = 604800;  // no delay, back-off or age beyond 7 days
// In seconds. An armed recorder that exits this soon after a wake is put down to the sleep and
// replaced without a back-off.
constexpr double kWakeGrace = 30;
// Lines still read from the status pipe once the go deadline has passed; the cap ends the loop for
// a recorder that keeps writing other lines.
constexpr int kLateLines = 16;

// Zero, negative, NaN and infinite values all give the fallback, which is returned as it is; only
// a usable value is trimmed to the cap.
double positiveOr(double value, double fallback, double cap = kMaxDelay) {
  return value > 0 && std::isfinite(value) ? std::min(value, cap) : fallback;
}

std::chrono::nanoseconds span(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
}

// A double in its shortest standard decimal form with at least one fraction
// digit ("15.0", "2.5").
std::string decimal(double value) {
  // to_string prints six fraction digits: 2.5 comes out as "2.500000" and is cut to "2.5", while
  // 15 is cut to "15." and needs its zero back.
  std::string text = std::to_string(value);
  while (text.size() > 1 && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text += '0';
  return text;
}

long long millisSince(double start, double now) {
  return static_cast<long long>(std::floor((now - start) * 1000));
}

}  // namespace

// Enabling only schedules an arm, so the caller never waits for a recorder to come up. While a
// session runs nothing is scheduled here.
void QuickNoteCapture::setArmingEnabled(bool enabled) {
  Lock lock(mu_);
  armingEnabled_ = enabled;
  cancelTask(rearmTask_);
  if (enabled) {
    if (!session_) scheduleRearm(0, std::nullopt);
    return;
  }
  cancelTask(recycleTask_);
  // The slot is called without mu_, as in abandonArmedNow. A re-arm task that still gets through
  // afterwards finds armingEnabled_ false in rearmIfIdle and does nothing.
  lock.unlock();
  armedSlot_.abandonNow();
}

void QuickNoteCapture::abandonArmedNow() { armedSlot_.abandonNow(); }

// Launches a recorder and publishes it in the slot once it has reported itself over the status
// pipe. The caller holds mu_, but it is released during the handshake, so state read before that
// may have changed. The epoch from beginArm ties all steps to this attempt, and each failure up to
// publishing hands it back through failArm. False makes rearmIfIdle try again after a back-off.
bool QuickNoteCapture::arm(Lock& lock) {
  const auto epoch = armedSlot_.beginArm();
  if (!epoch) return false;
  const std::int64_t e = *epoch;
  if (!services_.fs.stat(recorderApp_)) {
    armedSlot_.failArm(e);
    return false;
  }
  std::string uuid;
  const std::string folder = newFolderName(&uuid);
  const std::string audio = folder + "/quicknote-" + uuid + ".m4a";
  const std::string recorderLog = folder + "/capture.log";
  auto removeFolder = [&] {
    (void)internal::removeTree(services_.fs, folder);  // a leftover is the system's to clean
  };
  if (auto made = services_.fs.createDirectories(folder, 0700); !made) {
    log("[quicknote] arm failed before launch: " + made.error().message());
    armedSlot_.failArm(e);
    return false;
  }
  (void)services_.fs.setMode(folder, 0700);  // an existing parent's mode is not ours to fix
  // The pipes live inside the recorder's folder, so the folder has to exist first, and removing it
  // takes their paths along.
  auto control = ArmedControl::create(services_.fs, folder);
  if (!control) {
    log("[quicknote] arm failed before launch: " + control.error().toString());
    removeFolder();
    armedSlot_.failArm(e);
    return false;
  }
  // Registered before the launch, so a refusal at this point leaves no process behind to deal
  // with.
  if (!armedSlot_.registerInFlightControl(*control, e)) {
    removeFolder();
    armedSlot_.failArm(e);
    return false;
  }
  // The leading "-n -a APP --args" must keep these exact positions: the live runOpen takes the
  // words apart by index and fails on any other form.
  const std::vector<std::string> arguments = {"-n",
                                              "-a",
                                              recorderApp_,
                                              "--args",
                                              "--no-system",
                                              "--output",
                                              audio,
                                              "--log",
                                              recorderLog,
                                              "--level-file",
                                              levelPath(stateDir_),
                                              "--armed",
                                              "--go-fifo",
                                              (*control)->goPath().string(),
                                              "--status-fifo",
                                              (*control)->statusPath().string()};
  // Taken before the launch, so the time logged at the end covers both the launch and the
  // handshake.
  const double t0 = nowSeconds();
  if (deps_.runOpen(arguments) != 0) {
    log("[quicknote] arm failed: open exited non-zero");
    (*control)->close();
    removeFolder();
    armedSlot_.failArm(e);
    return false;
  }
  // The wait can last the whole readyTimeout, so mu_ is let go. A start that comes in meanwhile
  // sees armInFlight and abandons this attempt instead of waiting for it.
  lock.unlock();
  const auto line = (*control)->nextLine(timing_.readyTimeout);
  lock.lock();
  std::string reason;
  pid_t n = 0;
  // Zero stands for "no pid": a timeout and a line that is no armed line end in the same failure.
  if (line) n = armed::armedPid(*line).value_or(0);
  std::optional<double> startedAt;
  // The tests run in order and the first failure gives the reason. The start time is a requirement
  // because releaseUnusable later compares it before it dares to kill this pid.
  if (n == 0) {
    reason = "no 'armed, pid=' within " + decimal(timing_.readyTimeout) + "s";
  } else if (!deps_.looksLikeRecorder(n)) {
    reason = "pid " + std::to_string(n) + " is not the recorder binary";
  } else if (startedAt = deps_.processStartedAt(n); !startedAt) {
    reason = "start time unreadable for pid " + std::to_string(n);
  }
  if (!reason.empty()) {
    // The process is left alone: closing its pipes makes it release itself.
    log("[quicknote] arm failed: " + reason);
    (*control)->close();
    removeFolder();
    armedSlot_.failArm(e);
    return false;
  }
  // The reporter hands the exit to a task that needs mu_, held here until arm returns, so a very
  // early exit is handled only after the publishing below is settled.
  auto watch = deps_.watchExit(n, exitReporter(e));
  ArmedRecorder recorder;
  recorder.pid = n;
  recorder.recorderStartedAt =
      ArmedRecorder::TimePoint(std::chrono::duration_cast<ArmedRecorder::TimePoint::duration>(
          std::chrono::duration<double>(*startedAt)));
  recorder.tempDir = folder;
  recorder.audioURL = audio;
  recorder.logPath = recorderLog;
  recorder.control = *control;
  recorder.armedAt = services_.clock.now();
  recorder.exitWatch = watch;
  recorder.fs = &services_.fs;
  // The epoch goes in with the recorder and comes back as the snapshot's generation, by which exit
  // reports and recycling recognise this one. If publishing is refused, the recorder is released
  // right here.
  if (!armedSlot_.publish(recorder, e)) {
    recorder.release();
    armedSlot_.failArm(e);
    return false;
  }
  // Catches a recorder that died around the time it was published. It is taken back only if the
  // slot still holds this generation; otherwise somebody else has already dealt with it.
  if (deps_.liveness(n) == ProcessLiveness::exited) {
    const auto snap = armedSlot_.snapshot();
    if (!snap.armed) return false;
    if (snap.generation == e) {
      if (auto taken = armedSlot_.take()) {
        log("[quicknote] armed recorder pid=" + std::to_string(n) +
            " exited before it was published — re-arming");
        taken->release();
      }
    }
    return false;
  }
  log("[quicknote] armed recorder pid=" + std::to_string(n) + " ready to go (armed in " +
      std::to_string(millisSince(t0, nowSeconds())) + " ms)");
  // Only a recorder that is published and still running ends the back-off, so the next failure
  // starts again from the base delay.
  armBackoff_ = 0;
  scheduleRecycle(e);
  return true;
}

// Runs on a task started by exitReporter. A report whose generation no longer matches concerns a
// recorder that a start has taken or a newer one has replaced, and is dropped.
void QuickNoteCapture::armedRecorderExited(std::int64_t generation) {
  Lock lock(mu_);
  const auto snap = armedSlot_.snapshot();
  if (!snap.armed || snap.generation != generation) return;
  // abandonArmedNow does not take mu_, so the slot can empty between the snapshot and the take.
  auto taken = armedSlot_.take();
  if (!taken) return;
  cancelTask(recycleTask_);
  const bool wake = consumeWakeRearmGrace();
  log("[quicknote] armed recorder pid=" + std::to_string(taken->pid) +
      " exited on its own — re-arming" + (wake ? " now (it did not survive the wake)" : ""));
  taken->release();
  scheduleRearm(wake ? 0 : nextBackoff(), std::nullopt);
}

// The grace is good for one exit: the window is cleared whether or not it was still open, so a
// second exit after the same wake backs off normally.
bool QuickNoteCapture::consumeWakeRearmGrace() {
  if (!wakeRearmGraceUntil_) return false;
  const bool within = services_.clock.monotonicNow() < *wakeRearmGraceUntil_;
  wakeRearmGraceUntil_.reset();
  return within;
}

// Doubles from the base up to the ceiling, and the ceiling is never below the base. With the
// fallbacks 2 and 60 the delays run 2, 4, 8, 16, 32, 60, 60.
double QuickNoteCapture::nextBackoff() {
  const double base = positiveOr(timing_.armRetryBackoff, 2);
  const double ceiling = std::max(positiveOr(timing_.armRetryBackoffMax, 60), base);
  armBackoff_ = armBackoff_ == 0 ? base : std::min(ceiling, armBackoff_ * 2);
  return armBackoff_;
}

// Replaces a pending re-arm rather than adding one; the caller holds mu_. A failed arm calls this
// from the re-arm task itself and can stop its own token, which does no harm as that task has
// nothing left to do. With awaitingExitOf the old recorder first gets up to the cancel grace to
// leave.
void QuickNoteCapture::scheduleRearm(double after, std::optional<pid_t> awaitingExitOf) {
  if (!armingEnabled_) return;
  stopTask(rearmTask_);
  const double delay = positiveOr(after, 0);
  spawn(
      [this, delay, awaitingExitOf](std::stop_token stop) {
        if (delay > 0 && !services_.clock.waitFor(span(delay), stop)) return;
        if (stop.stop_requested()) return;
        Lock lock(mu_);
        if (awaitingExitOf) {
          awaitExit(lock, *awaitingExitOf, stop);
          if (stop.stop_requested()) return;
        }
        rearmIfIdle(lock);
      },
      &rearmTask_);
}

// Waits at most cancelGrace, itself capped at 60 seconds, with mu_ released between looks. An
// unusable grace means no wait. Nothing is returned, so a caller that depends on the exit must
// check liveness again.
void QuickNoteCapture::awaitExit(Lock& lock, pid_t pid, std::stop_token stop) {
  const double grace = positiveOr(timing_.cancelGrace, 0, 60);
  // Keeps the poll between a millisecond and a second: 0.0001 becomes 0.001, 5 becomes 1, and 0 or
  // NaN becomes 0.05.
  const double poll =
      timing_.pollInterval > 0 && std::isfinite(timing_.pollInterval)
          ? (timing_.pollInterval <= 0.001 ? 0.001 : std::min(timing_.pollInterval, 1.0))
          : 0.05;
  const double deadline = nowSeconds() + grace;
  while (nowSeconds() < deadline && !stop.stop_requested() &&
         deps_.liveness(pid) != ProcessLiveness::exited) {
    lock.unlock();
    const bool slept = services_.clock.waitFor(span(poll), stop);
    lock.lock();
    if (!slept) return;
  }
}

// The conditions are tested here and not when the task was scheduled, since a start or another arm
// may have come in during the delay.
void QuickNoteCapture::rearmIfIdle(Lock& lock) {
  if (!armingEnabled_ || session_ || launchInFlight_) return;
  const auto snap = armedSlot_.snapshot();
  if (snap.armed || snap.armInFlight) return;
  if (!arm(lock)) scheduleRearm(nextBackoff(), std::nullopt);
}

// The epoch travels with the timer, so a timer that outlives its recorder cannot recycle the one
// that follows.
void QuickNoteCapture::scheduleRecycle(std::int64_t epoch) {
  stopTask(recycleTask_);
  const double age = positiveOr(timing_.armedMaxAge, 14400);
  spawn(
      [this, age, epoch](std::stop_token stop) {
        if (!services_.clock.waitFor(span(age), stop)) return;
        recycleIfStillArmed(epoch);
      },
      &recycleTask_);
}

void QuickNoteCapture::recycleIfStillArmed(std::int64_t epoch) {
  Lock lock(mu_);
  const auto snap = armedSlot_.snapshot();
  if (!snap.armed || snap.generation != epoch) return;
  auto taken = armedSlot_.take();
  if (!taken) return;
  // This runs on the recycle task, so only the handle is dropped; there is no wait left to stop.
  recycleTask_.reset();
  log("[quicknote] armed recorder pid=" + std::to_string(taken->pid) +
      " reached armedMaxAge — recycling");
  taken->release();
  scheduleRearm(0, std::nullopt);
}

// Opens the grace window first, then replaces a recorder already known to be dead. Both ways of
// scheduling also reset the back-off, so failures from before the sleep do not delay later tries.
void QuickNoteCapture::rearmAfterWake() {
  Lock lock(mu_);
  if (!armingEnabled_) return;
  wakeRearmGraceUntil_ = services_.clock.monotonicNow() + span(kWakeGrace);
  const auto snap = armedSlot_.snapshot();
  if (snap.armed) {
    // Still running for now: the window stays open, so if its exit is reported within the next 30
    // seconds, armedRecorderExited re-arms at once.
    if (deps_.liveness(snap.armed->pid) != ProcessLiveness::exited) return;
    auto taken = armedSlot_.take();
    if (!taken) return;
    cancelTask(recycleTask_);
    log("[quicknote] armed recorder pid=" + std::to_string(taken->pid) +
        " did not survive the sleep — re-arming");
    taken->release();
    // An arm already in flight either fills the slot or schedules its own retry, so a second one
    // is not queued.
    if (!armedSlot_.snapshot().armInFlight) {
      armBackoff_ = 0;
      scheduleRearm(0, std::nullopt);
    }
    return;
  }
  if (!snap.armInFlight) {
    armBackoff_ = 0;
    scheduleRearm(0, std::nullopt);
  }
}

// Three results: a pid means the armed recorder is capturing, an empty optional means it is gone
// and a cold launch may follow, and an error means it is still there and nothing may be launched
// beside it. The caller has already taken the recorder out of the slot.
std::expected<std::optional<pid_t>, QuickNoteCaptureError> QuickNoteCapture::consumeArmed(
    Lock& lock, const ArmedRecorder& a) {
  const double t0 = nowSeconds();
  cancelTask(recycleTask_);
  if (deps_.liveness(a.pid) == ProcessLiveness::exited) {
    return releaseUnusable(lock, a, "armed recorder already exited");
  }
  if (!a.control || !a.control->writeGo()) return releaseUnusable(lock, a, "go pipe closed");
  int late = 0;
  for (;;) {
    // Past the deadline the wait drops to zero but lines already in the pipe are still read. With
    // a timeout of 2 and 3 seconds gone, up to 16 more lines are looked at and the seventeenth
    // gives up.
    const double remaining = timing_.armedGoTimeout - (nowSeconds() - t0);
    lock.unlock();
    const auto line = a.control->nextLine(remaining > 0 ? remaining : 0);
    lock.lock();
    const std::string noReady = "no ready within " + decimal(timing_.armedGoTimeout) + "s";
    if (!line) return releaseUnusable(lock, a, noReady);
    if (!(remaining > 0) && ++late > kLateLines) return releaseUnusable(lock, a, noReady);
    const auto pid = parseReadyPid(*line);
    if (!pid) {
      // The recorder says it has let go, so waiting on is pointless; any other line without a
      // ready pid is skipped.
      if (line->starts_with("released ")) return releaseUnusable(lock, a, *line);
      continue;
    }
    if (*pid == a.pid) {
      // From here on its exit is the end of a capture and no reason to re-arm.
      if (a.exitWatch) a.exitWatch->cancel();
      log("[quicknote] started via armed recorder pid=" + std::to_string(a.pid) + " in " +
          std::to_string(millisSince(t0, nowSeconds())) + " ms");
      return a.pid;
    }
    return releaseUnusable(
        lock, a,
        "ready named pid " + std::to_string(*pid) + ", armed was " + std::to_string(a.pid));
  }
}

// Releases the recorder, gives it the cancel grace to leave, then kills it if it is provably the
// same process and waits once more. The empty result is returned only when the process is gone.
std::expected<std::optional<pid_t>, QuickNoteCaptureError> QuickNoteCapture::releaseUnusable(
    Lock& lock, const ArmedRecorder& a, const std::string& reason) {
  const pid_t n = a.pid;
  log("[quicknote] armed recorder pid=" + std::to_string(n) + " unusable (" + reason +
      ") — cold launch");
  a.release();
  // awaitExit wants a token; this one is never triggered, so only the grace limits the wait.
  std::stop_source never;
  awaitExit(lock, n, never.get_token());
  auto isOurs = [&] {
    if (!deps_.looksLikeRecorder(n) || !a.recorderStartedAt) return false;
    const auto now = deps_.processStartedAt(n);
    if (!now) return false;
    const double recorded =
        std::chrono::duration<double>(a.recorderStartedAt->time_since_epoch()).count();
    // The pid may have been reused since arming. Start times of 1000.2 and 1000.9 count as the
    // same process, 1000.2 and 1002.0 do not.
    return std::fabs(recorded - *now) <= 1;
  };
  if (deps_.liveness(n) != ProcessLiveness::exited && isOurs()) {
    deps_.sendSignal(n, SIGKILL);
    awaitExit(lock, n, never.get_token());
  }
  if (deps_.liveness(n) == ProcessLiveness::exited) return std::optional<pid_t>{};
  QuickNoteCaptureError error =
      QuickNoteCaptureError::of(QuickNoteCaptureError::Kind::recorderNeverReady);
  error.logTail = "armed recorder pid=" + std::to_string(n) + " still present after release (" +
                  reason + "); refusing to launch a second recorder beside it";
  return std::unexpected(error);
}

}  // namespace klovi::voice
