// Ending a capture: stop (the finished file), cancel (no audio kept) and the
// early end that tells a meeting's reap from a recorder that died.
#include <algorithm>
#include <cmath>
#include <csignal>

#include "klovi/platform/file_util.h"
#include "klovi/voice/engines/dictation_asr.h"
#include "klovi/voice/quick_notes/ending_writers.h"
#include "klovi/voice/quick_notes/quick_note_capture.h"
#include "klovi/voice/quick_notes/quick_note_ended_record.h"
#include "klovi/voice/quick_notes/state_files.h"
#include "quick_notes/remove_tree.h"

namespace klovi::voice {
namespace {

using Kind = QuickNoteCaptureError::Kind;

std::string finalizeLine(const char* word, const std::string& audioURL, pid_t pid) {
  return std::string(word) + " " + platform::baseName(audioURL) + " pid=" + std::to_string(pid) +
         ".";
}

double seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Success is judged by whether the directory is still there, so one that was already gone counts
// as removed.
bool removeAll(platform::FileSystem& fs, const std::string& dir) {
  (void)internal::removeTree(fs, dir);  // what is left decides, below
  return !fs.stat(dir);
}

}  // namespace

// The caller must hold mu_. Once the session is moved out, later calls find nothing to end, so one
// ending path owns the session even while the mutex is dropped further on.
std::optional<QuickNoteCapture::Session> QuickNoteCapture::takeSession() {
  if (!session_) return std::nullopt;
  std::optional<Session> session = std::move(session_);
  // Moving from an optional leaves it engaged; without the reset, session_ would still look like a
  // running capture.
  session_.reset();
  QuickNoteActivityRecord::clear(services_.fs, stateDir_);
  if (session->armedControl) session->armedControl->close();
  return session;
}

// The common tail of all endings. It expects a session already taken from session_ and the mutex
// held, and returns with the mutex held again. The engine is abandoned with the mutex dropped, so
// other calls are not blocked meanwhile; that is sound because the session is the caller's local
// by then.
void QuickNoteCapture::finishEnding(Lock& lock, Session& session, std::optional<pid_t> awaitPid,
                                    bool abandonEngine) {
  lock_.release();
  scheduleRearm(0, awaitPid);
  if (abandonEngine && session.engine && session.engine->asr) {
    lock.unlock();
    session.engine->asr->abandonCapture(session.engine->capture);
    lock.lock();
  }
}

// Asks the recorder to end with SIGTERM, then polls its log for one of the two finalize lines. On
// success the engine goes to the caller with the finished file; on failure or timeout the engine
// is abandoned and the temporary directory is kept and named in the error.
std::expected<QuickNoteFinishedCapture, QuickNoteCaptureError> QuickNoteCapture::stop() {
  Lock lock(mu_);
  std::optional<Session> session = takeSession();
  if (!session) return std::unexpected(QuickNoteCaptureError::of(Kind::notCapturing));
  const pid_t pid = session->pid;
  // A pid can be reused once its process is gone, so it is checked before each signal to avoid
  // hitting a stranger.
  if (deps_.looksLikeRecorder(pid)) deps_.sendSignal(pid, SIGTERM);
  const std::string ok = finalizeLine("finalize-ok", session->audioURL, pid);
  const std::string failed = finalizeLine("finalize-failed", session->audioURL, pid);
  const double deadline = nowSeconds() + timing_.finalizeTimeout;
  // The log is read before the deadline is tested, so it is read at least once even with a zero
  // timeout, and a line written during the last pause still counts.
  for (;;) {
    const std::string text = state_files::readLog(services_.fs, session->logPath);
    if (text.find(ok) != std::string::npos) {
      finishEnding(lock, *session, pid, false);
      return QuickNoteFinishedCapture{session->id, session->audioURL, session->engine};
    }
    if (text.find(failed) != std::string::npos) {
      finishEnding(lock, *session, pid, true);
      QuickNoteCaptureError error = QuickNoteCaptureError::of(Kind::finalizeFailed);
      error.logTail = state_files::logTail(text);
      error.keptDir = session->tempDir;
      return std::unexpected(error);
    }
    if (nowSeconds() >= deadline) break;
    // The session is a local here, so nothing has to be checked again after the pause, unlike in
    // endIfRecorderExited.
    pause(lock, timing_.pollInterval);
  }
  if (deps_.looksLikeRecorder(pid)) deps_.sendSignal(pid, SIGKILL);
  finishEnding(lock, *session, pid, true);
  QuickNoteCaptureError error = QuickNoteCaptureError::of(Kind::finalizeTimeout);
  error.keptDir = session->tempDir;
  return std::unexpected(error);
}

std::optional<QuickNoteCaptureID> QuickNoteCapture::cancel() {
  Lock lock(mu_);
  std::optional<Session> session = takeSession();
  if (!session) {
    // A launch under way has no session to take yet, so the request is left as a flag, and the
    // caller gets nullopt although a cancel was asked for.
    if (launchInFlight_) launchCancelRequested_ = true;
    return std::nullopt;
  }
  const pid_t pid = session->pid;
  if (deps_.looksLikeRecorder(pid)) {
    deps_.sendSignal(pid, SIGTERM);
    const double deadline = nowSeconds() + timing_.cancelGrace;
    while (nowSeconds() < deadline && deps_.processAlive(pid)) pause(lock, timing_.pollInterval);
    // The identity is tested again because the pid may have passed to another process during the
    // grace period.
    if (deps_.processAlive(pid) && deps_.looksLikeRecorder(pid)) deps_.sendSignal(pid, SIGKILL);
  }
  removeAll(services_.fs, session->tempDir);  // a cancelled capture keeps no audio
  finishEnding(lock, *session, pid, true);
  return session->id;
}

// A running pid is not enough: its start time must match the one noted for the session. Where
// either time is lacking, the weaker looksLikeRecorder decides, and a miss there gives unknown,
// not exited, so endIfRecorderExited leaves the capture alone when in doubt.
ProcessLiveness QuickNoteCapture::probeRecorder(const Session& session) {
  const ProcessLiveness liveness = deps_.liveness(session.pid);
  if (liveness != ProcessLiveness::running) return liveness;
  if (session.recorderStartedAt) {
    if (auto now = deps_.processStartedAt(session.pid)) {
      // The same pid with another start is another process.
      return *now == *session.recorderStartedAt ? ProcessLiveness::running
                                                : ProcessLiveness::exited;
    }
  }
  return deps_.looksLikeRecorder(session.pid) ? ProcessLiveness::running : ProcessLiveness::unknown;
}

// Only confirmedReap lets the audio be deleted on the record's word alone. otherEnd keeps it, and
// noRecord means the record says nothing about this recorder, which leaves the decision to the
// lock and the log.
QuickNoteCapture::Verdict QuickNoteCapture::endedRecordVerdict(const Session& session) {
  const auto result = QuickNoteEndedRecord::readResult(services_.fs, stateDir_);
  if (std::holds_alternative<QuickNoteEndedRecord::Damaged>(result)) return Verdict::otherEnd;
  if (std::holds_alternative<QuickNoteEndedRecord::Absent>(result)) return Verdict::noRecord;
  const auto& record = std::get<QuickNoteEndedRecord>(result);
  if (!record.recorder || *record.recorder != session.pid) return Verdict::noRecord;
  // One second of slack absorbs rounding between the two times: with a recorder started at 1000.0,
  // a record dated 998.9 is set aside and one dated 999.2 is still considered.
  if (record.at && session.recorderStartedAt &&
      seconds(*record.at) < *session.recorderStartedAt - 1) {
    return Verdict::noRecord;  // about an earlier recorder with the same pid
  }
  if (record.reason != QuickNoteEndedRecord::kMeetingReap) return Verdict::otherEnd;
  if (!record.recorderStartedAt || !session.recorderStartedAt) return Verdict::otherEnd;
  if (std::fabs(seconds(*record.recorderStartedAt) - *session.recorderStartedAt) > 1) {
    return Verdict::noRecord;
  }
  if (!record.at) return Verdict::otherEnd;
  // A record dated more than a second ahead of the clock cannot confirm a reap.
  return seconds(*record.at) <= seconds(services_.clock.now()) + 1 ? Verdict::confirmedReap
                                                                   : Verdict::otherEnd;
}

// A missing lock file counts as claimed away, while one that cannot be read or names no owner does
// not. If this process still owns it, only a different recorder pid in it counts: 500 against our
// 412 does, no recorder pid does not.
bool QuickNoteCapture::lockWasClaimedAway(pid_t ourRecorder) {
  auto content = state_files::readBounded(services_.fs, lock_.path());
  if (!content) return content.error().missing();
  const auto owner = state_files::lockOwnerPid(*content);
  if (!owner) return false;
  if (*owner != services_.self) return true;
  const auto recorder = state_files::lockRecorderPid(*content);
  return recorder && *recorder != ourRecorder;
}

std::optional<std::pair<QuickNoteRecorderExit, QuickNoteCaptureID>>
QuickNoteCapture::endIfRecorderExited() {
  Lock lock(mu_);
  if (!session_ || probeRecorder(*session_) != ProcessLiveness::exited) return std::nullopt;
  const QuickNoteCaptureID id = session_->id;
  const double grace = timing_.endingWriterGrace;
  const auto now = services_.clock.now();
  // A grace that is zero, negative or not finite means no waiting, and 90 seconds is cut to 60;
  // the finite test also keeps duration_cast from overflowing.
  const auto graceDeadline =
      grace > 0 && std::isfinite(grace)
          ? now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      std::chrono::duration<double>(std::min(grace, 60.0)))
          : now;
  double step = 0.05;
  if (timing_.pollInterval > 0 && std::isfinite(timing_.pollInterval)) {
    step = std::clamp(timing_.pollInterval, 0.001, 1.0);
  }
  // The id is compared, not just the presence of a session, because a new capture may have started
  // while the mutex was free.
  auto sameCapture = [&] { return session_ && session_->id == id; };

  Verdict verdict = Verdict::noRecord;
  for (;;) {
    // The record is read between two scans. It is trusted only if neither scan saw a writer and
    // the epoch stayed the same; otherwise the round is repeated until the grace runs out, which
    // gives otherEnd and so keeps the audio.
    const auto first = ending_writers::scan(services_.fs, deps_, stateDir_, services_.clock.now());
    if (first.inFlight) {
      if (services_.clock.now() >= graceDeadline) {
        verdict = Verdict::otherEnd;
        break;
      }
      lock.unlock();
      const bool finished = ending_writers::await(services_.fs, deps_, stateDir_, services_.clock,
                                                  graceDeadline, timing_.pollInterval, nullptr);
      lock.lock();
      if (!sameCapture()) return std::nullopt;  // a stop or cancel took over meanwhile
      if (!finished) {
        verdict = Verdict::otherEnd;
        break;
      }
      continue;
    }
    verdict = endedRecordVerdict(*session_);
    const auto second = ending_writers::scan(services_.fs, deps_, stateDir_, services_.clock.now());
    if (!second.inFlight && second.epoch == first.epoch) break;
    // A writer came or went while the record was read: it may be half written.
    if (services_.clock.now() >= graceDeadline) {
      verdict = Verdict::otherEnd;
      break;
    }
    pause(lock, step);
    if (!sameCapture()) return std::nullopt;
  }

  std::optional<Session> session = takeSession();
  bool removed = false;
  if (verdict == Verdict::confirmedReap) {
    removed = removeAll(services_.fs, session->tempDir);
  } else if (verdict == Verdict::noRecord && lockWasClaimedAway(session->pid)) {
    // Without a record, two signs are needed before deleting: the lock was claimed away and the
    // log shows that the recorder finished its file.
    const std::string text = state_files::readLog(services_.fs, session->logPath);
    if (text.find(finalizeLine("finalize-ok", session->audioURL, session->pid)) !=
        std::string::npos) {
      removed = removeAll(services_.fs, session->tempDir);
    }
  }
  finishEnding(lock, *session, std::nullopt, true);
  QuickNoteRecorderExit exit;
  // The kind follows from the removal, not the verdict: a confirmed reap whose directory is still
  // there is reported as vanished, with the directory named.
  if (removed) {
    exit.kind = QuickNoteRecorderExit::Kind::reapedByMeeting;
  } else {
    exit.kind = QuickNoteRecorderExit::Kind::vanished;
    exit.keptDir = session->tempDir;
  }
  return std::pair{exit, session->id};
}

}  // namespace klovi::voice
