// Starting a capture: the refusals, the lock, the armed recorder's go or a
// cold launch with its ready wait, and the commit that names the recorder in
// the lock and the activity record.
#include <algorithm>
#include <cmath>
#include <csignal>

#include "klovi/platform/file_util.h"
#include "klovi/voice/quick_notes/ending_writers.h"
#include "klovi/voice/quick_notes/quick_note_capture.h"
#include "klovi/voice/quick_notes/quick_note_ended_record.h"
#include "klovi/voice/quick_notes/state_files.h"
#include "quick_notes/remove_tree.h"

namespace klovi::voice {
namespace {

using Kind = QuickNoteCaptureError::Kind;

QuickNoteCaptureError neverReady(std::string logTail) {
  QuickNoteCaptureError error = QuickNoteCaptureError::of(Kind::recorderNeverReady);
  error.logTail = std::move(logTail);
  return error;
}

// For the log only. Nothing is quoted, so a path with a space reads like two words, while the
// launch itself uses the separate arguments.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace

// Looks first for a meeting that is just starting, then for one that is recording. The recorded
// pid must be alive and be the recorder, so a state file left by a dead process, or a pid since
// given to another program, does not block quick notes.
bool QuickNoteCapture::meetingActive() {
  const auto now = services_.clock.now();
  if (ending_writers::writerInFlight(services_.fs, deps_, stateDir_ + "/meeting-starting", now)) {
    return true;
  }
  if (auto pid = state_files::recordingStatePid(services_.fs, stateDir_)) {
    return deps_.processAlive(*pid) && deps_.looksLikeRecorder(*pid);
  }
  return false;
}

// On success the session is set and the caller gets a lease with its id, or an empty optional if
// no engine was passed. mu_ is held from start to end except during the waits in consumeArmed,
// waitForReady and awaitExit, so whatever must stay true across those is guarded by
// launchInFlight_ or checked again at the commit.
std::expected<std::optional<QuickNoteEngineLease>, QuickNoteCaptureError> QuickNoteCapture::start(
    std::shared_ptr<DictationASR> engine, QuickNoteActivityRecord::Kind kind) {
  Lock lock(mu_);
  if (session_) return std::unexpected(QuickNoteCaptureError::of(Kind::alreadyCapturing));
  if (!services_.fs.stat(recorderApp_)) {
    QuickNoteCaptureError error = QuickNoteCaptureError::of(Kind::recorderMissing);
    error.path = recorderApp_;
    return std::unexpected(error);
  }
  if (auto made = services_.fs.createDirectories(stateDir_, 0700); !made) {
    return std::unexpected(
        QuickNoteCaptureError::stateDirUnavailable(stateDir_, made.error().message()));
  }
  // Our records in it are for this user alone.
  if (auto status = services_.fs.stat(stateDir_); status && (status->mode & 077) != 0) {
    (void)services_.fs.setMode(stateDir_, status->mode & ~077u & 07777u);  // best effort
  }
  if (meetingActive()) return std::unexpected(QuickNoteCaptureError::of(Kind::meetingInProgress));
  if (auto taken = lock_.acquire(); !taken) return std::unexpected(taken.error());
  // Asked again under the lock, because a meeting may have begun between the first look and the
  // acquire.
  if (meetingActive()) {
    lock_.release();
    return std::unexpected(QuickNoteCaptureError::of(Kind::meetingInProgress));
  }
  // Cleared only once the lock is held, so a refused start leaves the previous capture's ending on
  // record.
  QuickNoteEndedRecord::clear(services_.fs, stateDir_);
  // Keeps rearmIfIdle from arming a second recorder while mu_ is released. Every return below must
  // go through endLaunch, or arming would stay blocked.
  launchInFlight_ = true;
  launchCancelRequested_ = false;
  const std::string coldLog = stateDir_ + "/quicknote-capture.log";

  auto endLaunch = [&] {
    launchInFlight_ = false;
    launchCancelRequested_ = false;
  };
  // The session and the caller each get a lease with the same id, sharing one engine.
  auto leaseFor = [&](QuickNoteCaptureID id) -> std::optional<QuickNoteEngineLease> {
    if (!engine) return std::nullopt;
    return QuickNoteEngineLease{id, engine};
  };

  std::optional<pid_t> awaitPid;
  pid_t pid = 0;
  std::string tempDir, audioURL, logPath;
  std::shared_ptr<ArmedControl> control;
  StartPath path = StartPath::cold;
  std::optional<QuickNoteCaptureID> id;

  // Taking it empties the slot, so a late exit report or the recycle timer no longer finds this
  // recorder.
  std::optional<ArmedRecorder> armedRecorder = armedSlot_.take();
  // An arm still in its handshake is not waited for; it is abandoned and this start launches cold.
  if (!armedRecorder && armedSlot_.snapshot().armInFlight) armedSlot_.abandonNow();
  if (armedRecorder) {
    auto consumed = consumeArmed(lock, *armedRecorder);
    if (!consumed) {
      endLaunch();
      lock_.release();
      return std::unexpected(consumed.error());
    }
    // A pid means the armed recorder took the go, so its folder, audio path and log become this
    // capture's. Without one the cold path below runs, and a later re-arm is told which pid to see
    // off first.
    if (*consumed) {
      id.emplace();
      pid = **consumed;
      tempDir = armedRecorder->tempDir.string();
      audioURL = armedRecorder->audioURL.string();
      logPath = armedRecorder->logPath;
      control = armedRecorder->control;
      path = StartPath::armed;
    } else {
      awaitPid = armedRecorder->pid;
    }
  }

  if (path == StartPath::cold) {
    auto folder = prepareColdLaunch();
    if (!folder) {
      // The re-arm task needs mu_, which is held here until the return, so launchInFlight_ is
      // already cleared when rearmIfIdle looks at it.
      scheduleRearm(0, awaitPid);
      endLaunch();
      lock_.release();
      return std::unexpected(folder.error());
    }
    tempDir = folder->tempDir;
    audioURL = folder->audioURL;
    logPath = coldLog;
    id.emplace();
    auto removeFolder = [&] {
      (void)internal::removeTree(services_.fs, tempDir);  // a leftover is the system's to clean
    };
    const double t0 = nowSeconds();
    if (auto launched = launchHardened(audioURL, coldLog, levelPath(stateDir_)); !launched) {
      removeFolder();
      scheduleRearm(0, awaitPid);
      endLaunch();
      lock_.release();
      return std::unexpected(launched.error());
    }
    auto ready = waitForReady(lock, coldLog);
    if (!ready) {
      removeFolder();
      // The launched recorder may still be around although it never reported ready, so the next
      // arm holds off for the cancel grace, at most 60 seconds. An unusable grace means no delay.
      const double grace = timing_.cancelGrace > 0 && std::isfinite(timing_.cancelGrace)
                               ? std::min(timing_.cancelGrace, 60.0)
                               : 0;
      scheduleRearm(grace, awaitPid);
      endLaunch();
      lock_.release();
      return std::unexpected(ready.error());
    }
    pid = *ready;
    log("[quicknote] started via cold launch in " +
        std::to_string(static_cast<long long>(std::floor((nowSeconds() - t0) * 1000))) + " ms");
  }

  // Commit: the recorder is ready; it becomes this capture's only once the
  // lock still names this process and then names it too.
  auto fail = [&](QuickNoteCaptureError error, bool releaseLock) {
    // Only a capture from an armed recorder has a control; after a cold launch it is null.
    if (control) control->close();
    // A ready line is only words in a shared log: the pid it names is
    // killed only while it is the recorder program.
    if (deps_.processAlive(pid) && deps_.looksLikeRecorder(pid)) deps_.sendSignal(pid, SIGKILL);
    (void)internal::removeTree(services_.fs, tempDir);  // a leftover is the system's to clean
    // Names the pid just dealt with, so the next arm gives it time to exit first.
    scheduleRearm(0, pid);
    endLaunch();
    // A lock that is gone or names another owner is not ours to release, so those callers pass
    // false.
    if (releaseLock) lock_.release();
    return std::unexpected(std::move(error));
  };
  // A cancel can only be noted while mu_ is released during the waits. It is not released again
  // before the session is set, so one look here is enough.
  if (launchCancelRequested_)
    return fail(QuickNoteCaptureError::of(Kind::cancelledDuringLaunch), true);
  // The pid goes into the lock file so that terminateOrphanedRecorderSynchronously can find the
  // recorder later without searching the log.
  const RecorderPidRecord recorded = lock_.recordRecorderPid(pid);
  if (recorded.kind == RecorderPidRecord::Kind::lockGone) {
    return fail(QuickNoteCaptureError::of(Kind::meetingInProgress), false);
  }
  if (recorded.kind == RecorderPidRecord::Kind::failed) {
    return fail(QuickNoteCaptureError::lockUnavailable(
                    lock_.path(), "recorder pid append failed: " + recorded.reason),
                true);
  }
  // The append alone does not prove that the lock is still ours, so the file is read back before
  // the session is set.
  auto content = state_files::readBounded(services_.fs, lock_.path());
  if (!content) {
    if (content.error().missing())
      return fail(QuickNoteCaptureError::of(Kind::meetingInProgress), false);
    return fail(QuickNoteCaptureError::lockUnavailable(
                    lock_.path(), "post-ready lock read failed: " +
                                      platform::errnoMessage(content.error().error)),
                true);
  }
  const auto owner = state_files::lockOwnerPid(*content);
  const auto named = state_files::lockRecorderPid(*content);
  // Both names must match. With this process 100 and recorder 200, a lock naming 100 and 200
  // passes; one naming owner 300, or no recorder, fails and is left in place.
  if (!owner || *owner != services_.self || !named || *named != pid) {
    return fail(QuickNoteCaptureError::of(Kind::meetingInProgress), false);
  }
  // May be empty; the capture then goes on and the session and activity record simply carry no
  // start time.
  const std::optional<double> startedAt = deps_.processStartedAt(pid);
  session_ = Session{*id, pid, audioURL, tempDir, logPath, startedAt, leaseFor(*id), control};
  std::optional<TimePoint> startedAtTime;
  if (startedAt) {
    startedAtTime = TimePoint(
        std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(*startedAt)));
  }
  // Others only read it; a capture runs without it.
  (void)QuickNoteActivityRecord::write(services_.fs, stateDir_, kind, pid, startedAtTime,
                                       services_.self, services_.clock.now());
  lastStartPath_ = path;
  endLaunch();
  return leaseFor(*id);
}

std::expected<QuickNoteCapture::ColdFolder, QuickNoteCaptureError>
QuickNoteCapture::prepareColdLaunch() {
  const std::string logPath = stateDir_ + "/quicknote-capture.log";
  // The old log has to go before a launch: waitForReady searches the whole file and would take a
  // ready line from an earlier capture for this one's. lstat also finds a dangling link, and a
  // file that vanishes in between is no failure.
  if (services_.fs.lstat(logPath)) {
    if (auto removed = services_.fs.unlink(logPath); !removed && !removed.error().isNotFound()) {
      QuickNoteCaptureError error = QuickNoteCaptureError::of(Kind::staleCaptureLogUndeletable);
      error.path = logPath;
      return std::unexpected(error);
    }
  }
  (void)services_.fs.unlink(levelPath(stateDir_));  // the recorder writes a fresh one
  std::string uuid;
  const std::string folder = newFolderName(&uuid);
  if (auto made = services_.fs.createDirectories(folder, 0700); !made) {
    return std::unexpected(
        QuickNoteCaptureError::stateDirUnavailable(folder, made.error().message()));
  }
  // One uuid names both: U gives the folder klovi-quicknote-U with quicknote-U.m4a in it.
  return ColdFolder{folder, folder + "/quicknote-" + uuid + ".m4a"};
}

// Tries to launch twice, with a re-registration of the app in between. Success means only that the
// launch was accepted; whether the recorder runs is for waitForReady to find out. The attempts are
// logged to the same file the recorder is told to log to, so the tail in a later error shows them
// too.
std::expected<void, QuickNoteCaptureError> QuickNoteCapture::launchHardened(
    const std::string& audioPath, const std::string& logPath, const std::string& levelPath) {
  const std::vector<std::string> arguments = {"-n",          "-a",           recorderApp_, "--args",
                                              "--no-system", "--output",     audioPath,    "--log",
                                              logPath,       "--level-file", levelPath};
  auto append = [&](const std::string& line) {
    state_files::appendToLog(services_.fs, logPath, line);
  };
  append("[quicknote] launch attempt 1: open " + joined(arguments));
  const int s1 = deps_.runOpen(arguments);
  if (s1 == 0) return {};
  append("[quicknote] open failed (status=" + std::to_string(s1) +
         ") — running lsregister -f and retrying once");
  const int l = deps_.runLsregister(recorderApp_);
  append("[quicknote] lsregister exited " + std::to_string(l) + "; launch attempt 2");
  const int s2 = deps_.runOpen(arguments);
  if (s2 == 0) return {};
  append("[quicknote] launch attempt 2 failed (status=" + std::to_string(s2) +
         ") — giving up; reinstall/rebuild the recorder bundle");
  QuickNoteCaptureError error = QuickNoteCaptureError::of(Kind::launchFailed);
  // Only the second status is reported; the first stays in the log.
  error.status = s2;
  return std::unexpected(error);
}

// Polls the log until a ready line names a pid. The log is read before the clock is checked, so
// there is at least one look even with a timeout of zero.
std::expected<pid_t, QuickNoteCaptureError> QuickNoteCapture::waitForReady(
    Lock& lock, const std::string& logPath) {
  const double deadline = nowSeconds() + timing_.readyTimeout;
  for (;;) {
    const std::string text = state_files::readLog(services_.fs, logPath);
    if (auto pid = parseReadyPid(text)) return *pid;
    // Without the microphone the recorder will not become ready, so the wait ends now instead of
    // at the deadline.
    if (text.find("mic not authorized") != std::string::npos) {
      return std::unexpected(neverReady(state_files::logTail(text)));
    }
    if (nowSeconds() >= deadline) break;
    // Releases mu_ while it sleeps, which is when a cancel can get in.
    pause(lock, timing_.pollInterval);
  }
  // One more read after the deadline, to catch a recorder that became ready between the last look
  // and now. It is ended and not adopted, and the error is returned either way.
  const std::string last = state_files::readLog(services_.fs, logPath);
  if (auto late = parseReadyPid(last);
      late && deps_.processAlive(*late) && deps_.looksLikeRecorder(*late)) {
    // Too late to be this capture's: it would otherwise record unowned. A
    // pid that is another program's is never ours to end.
    deps_.sendSignal(*late, SIGKILL);
  }
  return std::unexpected(neverReady(state_files::logTail(last)));
}

}  // namespace klovi::voice
