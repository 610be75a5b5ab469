// voice::QuickNoteCapture: the one object in the application that drives
// klovi-recorder for quick notes and dictation. It keeps a recorder armed in
// advance while arming is on (released by "go" on its pipe), launches one
// cold otherwise, guards each capture with the quick-note lock and the
// activity record, and ends a capture by stop (the finished .m4a), cancel
// (no audio kept) or by noticing that the recorder went early (a meeting
// took the microphone, or it died). It reaches processes only through
// QuickNoteCaptureDeps and files, time and randomness through the platform
// seam.
//
// Threading: every operation may be called from any thread; the object runs
// one at a time. An operation that waits (a pipe read, a pause between log
// reads, the wait for an ending writer) lets other operations run meanwhile
// and reads its state again afterwards, so a cancel() reaches a start that
// waits for its recorder. Re-arming, recycling and exit reports run on the
// object's own background threads, which the destructor stops and joins.
// Destroying the object neither releases the lock nor signals a recorder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"
#include "klovi/voice/engines/quick_note_capture_id.h"
#include "klovi/voice/quick_notes/armed_recorder_slot.h"
#include "klovi/voice/quick_notes/quick_note_activity_record.h"
#include "klovi/voice/quick_notes/quick_note_capture_deps.h"
#include "klovi/voice/quick_notes/quick_note_capture_error.h"
#include "klovi/voice/quick_notes/quick_note_lock.h"

namespace klovi::voice {

// Why a capture ended without a stop: the recorder died and its folder was
// kept (keptDir), or a meeting ended it and the folder is gone.
struct QuickNoteRecorderExit {
  enum class Kind { vanished, reapedByMeeting };
  Kind kind = Kind::vanished;
  std::string keptDir;  // for vanished
  bool operator==(const QuickNoteRecorderExit&) const = default;
};

class QuickNoteCapture {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // Time limits in seconds; the system's values are the defaults.
  struct Timing {
    double readyTimeout = 15;     // cold ready line; the armed line
    double finalizeTimeout = 10;  // stop's finalize line
    double cancelGrace = 2;       // bounded exit waits
    double pollInterval = 0.2;    // between log reads and exit polls
    double endingWriterGrace = 5;
    double armedGoTimeout = 2;  // ready after go
    double armRetryBackoff = 2;
    double armRetryBackoffMax = 60;
    double armedMaxAge = 14400;
  };

  enum class StartPath { armed, cold };

  // What the capture stands on. Each part must outlive the object.
  struct Services {
    platform::FileSystem& fs;
    platform::Clock& clock;
    platform::Random& random;
    pid_t self;  // this process's pid as the lock and the records name it
    // Told of every capture folder before it is made, so the recordings
    // history knows this run's folders from another run's; none: nobody.
    app::KeptQuickNoteAudio::Registry* keptAudio = nullptr;
  };

  // `recorderApp` is the recorder program's path (bin/klovi-recorder);
  // `tempRoot` the parent of every capture folder (klovi-quicknote-<UUID>).
  QuickNoteCapture(std::string stateDir, std::string recorderApp, std::filesystem::path tempRoot,
                   QuickNoteCaptureDeps deps, Timing timing, Services services);
  ~QuickNoteCapture();
  QuickNoteCapture(const QuickNoteCapture&) = delete;
  QuickNoteCapture& operator=(const QuickNoteCapture&) = delete;

  // --- state ---
  bool isActive();
  std::optional<QuickNoteCaptureID> liveCaptureID();
  bool isLive(QuickNoteCaptureID id);
  std::optional<std::string> sessionDirPath();
  std::optional<StartPath> lastStartPath();
  // The session's audio file and log (empty when idle); for callers that
  // show where a capture writes.
  std::optional<std::string> sessionAudioPath();

  // The parent of every capture folder, as given at construction.
  const std::filesystem::path& tempRoot() const { return tempRoot_; }
  // Appends `line` (line breaks made blanks) and a line feed to the capture
  // log, "quicknote-capture.log" in the state folder; failures are ignored.
  void appendSharedLog(const std::string& line) { log(line); }

  static std::string levelPath(const std::string& stateDir);
  // The newest valid ready line's pid in a capture log ("[quicknote]" lines
  // skipped).
  static std::optional<pid_t> parseReadyPid(std::string_view log);

  // --- start (blocks up to readyTimeout, or armedGoTimeout when armed) ---
  // Begins a capture: refuses while a session runs (alreadyCapturing), the
  // recorder is missing (recorderMissing), the state folder cannot be made
  // (stateDirUnavailable), a meeting starts or records (meetingInProgress)
  // or another capture holds the lock (quickNoteInProgress,
  // lockUnavailable); then sends go to the armed recorder or launches one
  // cold (launchFailed, recorderNeverReady, staleCaptureLogUndeletable,
  // stateDirUnavailable naming the capture folder that could not be made),
  // records the recorder in the lock and the activity record, and keeps the
  // session. A cancel() meanwhile gives cancelledDuringLaunch. The lease
  // pairs the new capture with `engine`; none without one.
  [[nodiscard]] std::expected<std::optional<QuickNoteEngineLease>, QuickNoteCaptureError> start(
      std::shared_ptr<DictationASR> engine, QuickNoteActivityRecord::Kind kind);
  // A meeting recording is starting (a live meeting-starting writer) or
  // running (recording-state's pid is a live klovi-recorder).
  bool meetingActive();

  // --- ending (Part of every capture: activity record removed, lock
  // released, re-arm scheduled, engine reservation given back unless the
  // stop hands it on) ---
  // SIGTERM to the recorder, then waits up to finalizeTimeout for its
  // finalize line: the finished file. notCapturing without a session;
  // finalizeFailed (log tail, kept folder); finalizeTimeout (SIGKILL, kept
  // folder).
  [[nodiscard]] std::expected<QuickNoteFinishedCapture, QuickNoteCaptureError> stop();
  // Stops the recorder (SIGTERM, SIGKILL after cancelGrace) and deletes the
  // capture folder; the cancelled capture, or none when idle (a start in
  // flight then gives up once its recorder is ready).
  std::optional<QuickNoteCaptureID> cancel();
  // When the session's recorder is gone although nobody stopped it: the
  // verdict (reapedByMeeting, folder deleted; vanished, folder kept) with
  // the capture; none while it runs, is unknown, or nothing runs. Waits up to
  // endingWriterGrace (60 s at most) for an outside writer of the ended
  // record.
  std::optional<std::pair<QuickNoteRecorderExit, QuickNoteCaptureID>> endIfRecorderExited();

  // --- arming ---
  // Switches keeping a recorder armed on or off (off releases it).
  void setArmingEnabled(bool enabled);
  // Releases the armed recorder at once; arming stays on.
  void abandonArmedNow();
  // After the computer wakes: a dead armed recorder is replaced at once, one
  // that dies within 30 s is too.
  void rearmAfterWake();
  // The slot, for callers that show it and for tests.
  ArmedRecorderSlot::Snapshot armedSnapshot();

  // At quit, from the application's termination path: when this process
  // owns the lock and it (or the capture log) names a live klovi-recorder,
  // writes quicknote-ended ("crash-recovery", the recorder, its start, this
  // process, now) and sends it SIGTERM. Does not wait and leaves the lock:
  // the next owner reclaims it. Touches nothing of another owner's capture.
  static void terminateOrphanedRecorderSynchronously(const std::string& stateDir,
                                                     const QuickNoteCaptureDeps& deps,
                                                     platform::FileSystem& fs,
                                                     platform::Clock& clock, pid_t self);

 private:
  struct Session {
    QuickNoteCaptureID id;
    pid_t pid = 0;
    std::string audioURL;
    std::string tempDir;
    std::string logPath;
    std::optional<double> recorderStartedAt;
    std::optional<QuickNoteEngineLease> engine;
    std::shared_ptr<ArmedControl> armedControl;
  };
  enum class Verdict { confirmedReap, otherEnd, noRecord };
  using Lock = std::unique_lock<std::mutex>;
  struct Task;
  struct Alive;

  // Arming (quick_note_capture_arming.cpp).
  bool arm(Lock& lock);
  void armedRecorderExited(std::int64_t generation);
  bool consumeWakeRearmGrace();
  double nextBackoff();
  void scheduleRearm(double after, std::optional<pid_t> awaitingExitOf);
  void awaitExit(Lock& lock, pid_t pid, std::stop_token stop);
  void rearmIfIdle(Lock& lock);
  void scheduleRecycle(std::int64_t epoch);
  void recycleIfStillArmed(std::int64_t epoch);
  std::expected<std::optional<pid_t>, QuickNoteCaptureError> consumeArmed(Lock& lock,
                                                                          const ArmedRecorder& a);
  std::expected<std::optional<pid_t>, QuickNoteCaptureError> releaseUnusable(
      Lock& lock, const ArmedRecorder& a, const std::string& reason);

  // Start (quick_note_capture_start.cpp).
  struct ColdFolder {
    std::string tempDir;
    std::string audioURL;
  };
  std::expected<ColdFolder, QuickNoteCaptureError> prepareColdLaunch();
  std::expected<void, QuickNoteCaptureError> launchHardened(const std::string& audioPath,
                                                            const std::string& logPath,
                                                            const std::string& levelPath);
  std::expected<pid_t, QuickNoteCaptureError> waitForReady(Lock& lock, const std::string& logPath);

  // Ending (capture_stop.cpp).
  std::optional<Session> takeSession();
  void finishEnding(Lock& lock, Session& session, std::optional<pid_t> awaitPid,
                    bool abandonEngine);
  ProcessLiveness probeRecorder(const Session& session);
  Verdict endedRecordVerdict(const Session& session);
  bool lockWasClaimedAway(pid_t ourRecorder);

  // Helpers.
  void log(const std::string& line);
  std::string newFolderName(std::string* uuid);
  void pause(Lock& lock, double seconds);
  double nowSeconds();
  void spawn(std::function<void(std::stop_token)> work, std::shared_ptr<Task>* slot);
  // Asks the task to stop (stopTask) and forgets it (cancelTask).
  static void stopTask(const std::shared_ptr<Task>& task);
  static void cancelTask(std::shared_ptr<Task>& task);
  // The exit watch's callback for the recorder armed at `epoch`: reports the
  // exit on a task of the object's, or nothing once the object is gone.
  std::function<void()> exitReporter(std::int64_t epoch);

  const std::string stateDir_;
  const std::string recorderApp_;
  const std::filesystem::path tempRoot_;
  const QuickNoteCaptureDeps deps_;
  const Timing timing_;
  Services services_;
  QuickNoteLock lock_;

  std::mutex mu_;  // the object's serialisation; let go while it waits
  std::optional<Session> session_;
  bool launchInFlight_ = false;
  bool launchCancelRequested_ = false;
  std::optional<StartPath> lastStartPath_;
  ArmedRecorderSlot armedSlot_;
  bool armingEnabled_ = false;
  std::shared_ptr<Task> rearmTask_;
  std::shared_ptr<Task> recycleTask_;
  double armBackoff_ = 0;
  std::optional<std::chrono::steady_clock::time_point> wakeRearmGraceUntil_;

  std::mutex tasksMu_;
  std::list<std::shared_ptr<Task>> tasks_;
  bool stopping_ = false;
  std::shared_ptr<Alive> alive_;
};

}  // namespace klovi::voice
