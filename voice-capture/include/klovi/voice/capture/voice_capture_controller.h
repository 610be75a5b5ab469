// voice::VoiceCaptureController: runs the application's voice captures,
// quick notes and dictation alike, one at a time. A start sweeps old kept
// audio and has the recorder control record; a finish stops the recorder,
// has the speech engine transcribe within a deadline, cleans the text
// (quick notes only) and delivers it as a quick note, or hands it to an
// inserter (dictation), saving refused text as a quick note. Audio is never
// deleted on a failure: the failure names where it was kept; the capture
// folder goes only after its text was delivered or inserted.
//
// Beside the captures it keeps the expensive parts ready: background warm-
// ups of the speech model, the engine's warm server on request (switched
// over when the user changes the engine), a pre-armed recorder on request,
// and a re-arm after each wake while arming is on. Those requests run one
// after another on one chain, in the order asked.
//
// Threading: every operation may be called from any thread; captures,
// finishes and the *Settled/set* calls block (never call them on the main
// thread). The destructor removes the wake observer, lets the chain finish
// what it holds and waits for the background warm-ups.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/app/settings/voice_capture_flip_migration.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/voice/capture/quick_note_finish_stage.h"
#include "klovi/voice/capture/session_outcome.h"
#include "klovi/voice/capture/voice_capture_config.h"
#include "klovi/voice/capture/voice_capture_failure.h"
#include "klovi/voice/capture/wake_notification_center.h"
#include "klovi/voice/dictation/dictation_insertion_result.h"
#include "klovi/voice/engines/background_task.h"
#include "klovi/voice/engines/dictation_asr.h"
#include "klovi/voice/engines/dictation_asr_provider.h"
#include "klovi/voice/engines/voice_engine_services.h"
#include "klovi/voice/quick_notes/quick_note_capture.h"
#include "klovi/voice/quick_notes/quick_note_cleaner.h"
#include "klovi/voice/quick_notes/quick_note_deadline.h"
#include "klovi/voice/quick_notes/quick_note_deliverer.h"

namespace klovi::voice {

class VoiceCaptureController {
 public:
  using Instant = std::chrono::system_clock::time_point;
  using StageReporter = std::function<void(QuickNoteFinishStage)>;
  using Inserter = std::function<DictationInsertionResult(const std::string& text)>;
  using Log = std::function<void(const std::string& message)>;

  static constexpr double kDefaultTranscribeTimeout = 600;

  // What the controller is made of. Shared parts are kept alive by the
  // controller; pointers must outlive it.
  struct Parts {
    // Whatever the parts below stand on, kept alive as long as the
    // controller (and, being first, released after them).
    std::vector<std::shared_ptr<void>> keepAlive;
    VoiceCaptureConfig config;
    std::shared_ptr<QuickNoteCapture> capture;  // required
    // When set, every capture uses this engine and the provider is not asked.
    std::shared_ptr<DictationASR> asr;
    std::shared_ptr<DictationASRProvider> asrProvider;    // required unless `asr`
    std::shared_ptr<const QuickNoteDeliverer> deliverer;  // required
    // None: quick-note text is delivered as transcribed.
    std::shared_ptr<const QuickNoteTextCleaner> cleaner;
    // None: the lease engine's transcribeDeadline().
    std::optional<double> transcribeTimeout;
    // Called at the start of every capture; none: no sweep.
    std::function<void()> keptAudioSweep;
    // None: no wake is observed.
    WakeNotificationCenter* wakeCenter = nullptr;
    platform::FileSystem* fs = nullptr;  // required: kept-audio log, spent audio
    // Told of nothing-heard recordings; none: nobody.
    app::KeptQuickNoteAudio::Registry* keptAudio = nullptr;
    // Default: "[quicknote] " + message + "\n" to standard error in one write.
    Log log;
    platform::Clock* clock = nullptr;  // required
    // Default: the clock's time.
    std::function<Instant()> now;
    // The transcription deadline's sleep; default: one on the clock.
    QuickNoteDeadlineSleep sleep;
    // Where background work (warm-ups, transcription steps, sweeps) runs;
    // the controller waits for it when it goes. None: a group of its own.
    std::shared_ptr<TaskGroup> tasks;
  };

  // Builds nothing and starts nothing: no task, no recorder, no observer.
  explicit VoiceCaptureController(Parts parts);
  ~VoiceCaptureController();
  VoiceCaptureController(const VoiceCaptureController&) = delete;
  VoiceCaptureController& operator=(const VoiceCaptureController&) = delete;

  // How the application's controller is built once it is switched on: the
  // parts beside `config` (which makeIfEnabled fills in).
  using PartsBuilder = std::function<Parts(const VoiceCaptureConfig& config)>;

  // What the application's parts stand on; everything must outlive the
  // controller.
  struct Application {
    platform::Services& sys;
    const VoiceEngineServices& engines;
    library::RefusalLog& refusals;
    // The store's folder follows its quickNotesRootDir rule.
    const app::AppEnvironment& environment;
    // Apple Notes and Notion; none, or an empty home folder: quick notes
    // stay of the file family.
    const app::QuickNoteAppleNotesRouting* routing = nullptr;
    app::KeptQuickNoteAudio::Registry* keptAudio = nullptr;
    WakeNotificationCenter* wakeCenter = nullptr;
    // The application's own deliverer (over its quick-note store); none:
    // the parts build a store and deliverer of their own.
    std::shared_ptr<const QuickNoteDeliverer> deliverer;
  };
  // The application's parts for `config`: the recorder control over the
  // state folder and recorder program with capture folders in the capture
  // root (where the history looks for kept audio), the engine provider,
  // the deliverer over the quick-note store with the delivery program's
  // inserter, the engine's clean-up, the kept-audio sweep of the recorder
  // control's temporary root, no transcription timeout of its own, the
  // standard-error log and the system clock. Builds only; starts nothing.
  static Parts applicationParts(const VoiceCaptureConfig& config, const Application& app);

  // "[quicknote] " + message + a line feed, to standard error in one write.
  static void standardErrorLog(const std::string& message);

  // Runs the one-time voice-capture migration (its outcome ignored), then,
  // when the settings file's KLOVI_VOICE_CAPTURE is "1", builds the
  // controller over `build(config)`; none otherwise, with nothing built.
  // Never fails: an unreadable settings file counts as off.
  static std::unique_ptr<VoiceCaptureController> makeIfEnabled(const VoiceCaptureConfig& paths,
                                                               app::FlagStorage& storage,
                                                               platform::Services& sys,
                                                               library::RefusalLog& refusals,
                                                               const PartsBuilder& build);

  const VoiceCaptureConfig& config() const { return parts_.config; }
  // The engines' provider the captures choose from; none when the parts
  // gave one fixed engine.
  const std::shared_ptr<DictationASRProvider>& asrProvider() const { return parts_.asrProvider; }

  // --- captures ---
  // Sweeps kept audio, chooses the engine (switching the warm state over
  // when the backend changed) and starts the recorder; the recorder
  // control's error unchanged.
  [[nodiscard]] std::expected<void, VoiceCaptureFailure> startQuickNote(
      QuickNoteActivityRecord::Kind kind = QuickNoteActivityRecord::Kind::quickNote);
  [[nodiscard]] std::expected<void, VoiceCaptureFailure> startDictation();

  // Stops, transcribes, cleans and delivers. Errors: the stop's error
  // unchanged; QuickNoteTranscriptionFailure (failure or deadline, the audio
  // file kept); QuickNoteDeliveryFailure (the store could not take it).
  // Stages come as transcribing, any model phases, delivering. A stop
  // request during the transcription ends it as a transcription failure
  // (the audio kept) without waiting for the deadline.
  [[nodiscard]] std::expected<QuickNoteOutcome, VoiceCaptureFailure> finishQuickNote(
      const StageReporter& reportStage = {}, std::stop_token stop = {});
  // Stops and transcribes (no clean-up), then inserts through `insert`:
  // DictationInserted naming the application; a refused insertion is
  // delivered as a quick note, SavedInsteadOfInserting with the refusal and
  // the place's name; blank text is delivered as a quick note without
  // calling `insert` (the deliverer's QuickNoteOutcome). Errors as above.
  [[nodiscard]] std::expected<SessionOutcome, VoiceCaptureFailure> finishDictation(
      const Inserter& insert, const StageReporter& reportStage = {}, std::stop_token stop = {});
  // Stops without transcribing; the audio file is the caller's.
  [[nodiscard]] std::expected<std::string, VoiceCaptureFailure> stopQuickNote();
  // Cancels what launches or records; never fails.
  void cancelQuickNote();
  std::optional<QuickNoteRecorderExit> endQuickNoteIfRecorderExited();

  // --- state ---
  bool isActive() const;
  // A capture records or a finish runs.
  bool isBusy() const;
  // The newest running finish's path: the capture folder while the recorder
  // stops, then the audio file.
  std::optional<std::string> inFlightAudioPath() const;
  void markActive(QuickNoteCaptureID id);
  void markEnded(std::optional<QuickNoteCaptureID> id);

  // --- readiness ---
  // Warms the current engine in the background; the task ends with the warm-up.
  Task<bool> prewarm();
  void requestWarmEngine(bool on);
  void setWarmEngine(bool on);
  void warmEngineSettled();
  // On: observes wakes (once however often asked) and keeps a recorder
  // armed; off: the observer goes and the armed recorder is released.
  void requestRecorderArming(bool on);
  void setRecorderArming(bool on);
  void recorderArmingSettled();
  void abandonPreSpawnNow();
  void abandonArmedRecorderNow();
  // Logs the wake and queues one re-arm.
  void handleSystemWake();

 private:
  struct Transcribed;
  class Chain;

  struct Chosen {
    std::shared_ptr<DictationASR> asr;
    std::optional<DictationASRBackend> backend;
  };
  Chosen choose();
  void checkEngineSwitch(const Chosen& chosen);
  void warmInBackground(std::shared_ptr<DictationASR> asr, std::string failureNote);
  std::vector<std::shared_ptr<DictationASR>> everyEngine();

  std::expected<QuickNoteFinishedCapture, QuickNoteCaptureError> stopRecorder();
  std::expected<Transcribed, VoiceCaptureFailure> stopAndTranscribe(std::uint64_t token,
                                                                    bool cleanUp,
                                                                    const StageReporter& report,
                                                                    std::stop_token stop);
  std::expected<QuickNoteOutcome, VoiceCaptureFailure> land(const Transcribed& captured);
  void removeSpentAudio(const Transcribed& captured);
  void recordKeptAudio(const std::string& path, const std::string& reason);

  std::uint64_t beginInFlight();
  void setInFlightPath(std::uint64_t token, std::string path);
  void endInFlight(std::uint64_t token);

  void installWakeObserver();
  void removeWakeObserver();
  void enqueue(std::function<void()> request);
  void waitForChain();
  void log(const std::string& message) const { parts_.log(message); }

  Parts parts_;
  std::shared_ptr<TaskGroup> tasks_ = TaskGroup::make();

  mutable std::mutex activeMu_;
  std::optional<QuickNoteCaptureID> activeCapture_;
  std::optional<QuickNoteCaptureID> lastEndedCapture_;
  std::optional<DictationASRBackend> lastResolvedBackend_;

  mutable std::mutex inFlightMu_;
  std::vector<std::pair<std::uint64_t, std::optional<std::string>>> inFlight_;
  std::uint64_t nextInFlightToken_ = 0;

  std::mutex armingRequestMu_;
  std::mutex wakeMu_;
  std::optional<WakeNotificationCenter::Token> wakeToken_;
  // What the wake observer holds: it reaches the controller only while
  // this lives.
  std::shared_ptr<std::function<void()>> wakeTarget_;

  std::mutex warmRequestMu_;
  bool warmEngineRequested_ = false;

  std::unique_ptr<Chain> chain_;
};

}  // namespace klovi::voice
