// voice::SondrelASR: the dictation engine of the backend "sondrel". It
// recognises nothing itself: every transcription is done by a klovi-engine
// child through the engine client (app-core engine/), by the first of three
// routes that can serve it:
//   1. warm engine: a job server (`transcribe --serve`) kept ready between
//      presses in the WarmEngineSlot and borrowed for one job;
//   2. pre-spawned engine: a transcriber started when the capture began
//      (`transcribe --await-input <out>`), kept in the PreSpawnSlot and
//      handed the audio path when the capture ends;
//   3. cold engine: a one-shot `transcribe <audio> <out>` after the capture.
// The engine writes its transcript JSON into a fresh working folder under
// the user's temporary folder (TMPDIR, else /tmp), named "klovi-qn-warm-",
// "klovi-qn-pre-" or "klovi-qn-asr-" and a UUID, mode 0700, removed when
// its route ends.
//
// Every engine start gets SONDREL_MODEL and LANGUAGE over the application's
// environment: each from the process environment captured at construction,
// else from the settings file read afresh (a process LANGUAGE holding ":"
// is gettext's locale list, not a transcription language, and is not
// passed on). The warm server keeps the values it was started with; a press
// that finds them changed retires it.
//
// Threading: a shared object (make() gives a std::shared_ptr); every
// operation may be called from any thread, and one that waits for an
// engine lets others run meanwhile. The arm, pre-spawn and recycle tasks run
// on threads of their own and touch only the two slots until their last
// step. Destroying the engine kills every engine process it still holds and
// waits for its tasks to end.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "klovi/app/engine/engine_model_phase.h"
#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/engine/engine_serve_session.h"
#include "klovi/app/engine/engine_session_start_failure.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/voice/engines/background_task.h"
#include "klovi/voice/engines/dictation_asr.h"
#include "klovi/voice/engines/pre_spawn_slot.h"
#include "klovi/voice/engines/warm_engine_limits.h"
#include "klovi/voice/engines/warm_engine_slot.h"

namespace klovi::voice {

class SondrelASR final : public DictationASR, public std::enable_shared_from_this<SondrelASR> {
 public:
  using ServeSessionPtr = std::shared_ptr<app::EngineServeSession>;

  // The cold run: (input, output, time-out, environment overlay, phase
  // observer, stop) -> outcome.
  using RunEngine = std::function<app::EngineTranscribeOutcome(
      const std::string& input, const std::string& output, double timeout,
      const app::EngineEnv& env, const ASRPhaseObserver& onPhase, std::stop_token stop)>;
  // The warm server's start: (engine path, environment overlay, idle exit,
  // maximum jobs, phase observer, spawned observer, stop) -> session.
  using StartServe = std::function<std::expected<ServeSessionPtr, app::EngineSessionStartFailure>(
      const std::string& engineBin, const app::EngineEnv& env, double idleExit, long maxJobs,
      app::EngineServeSession::PhaseObserver onPhase, app::EngineServeSession::Spawned onSpawned,
      std::stop_token stop)>;

  struct Options {
    std::string engineBin;      // the klovi-engine program; empty when none
    std::string configEnvPath;  // the settings file
    double jobTimeout = 600;    // every engine job
    double readyTimeout = 300;  // both kinds of waiting server
    WarmEngineLimits warmLimits = WarmEngineLimits::standard();
    // The warm slot's back-off clock; the seams' clock when null.
    platform::Clock* slotClock = nullptr;
    // Empty: the engine client's one-shot transcription and serve session.
    RunEngine runEngine;
    StartServe startServe;
  };

  static constexpr std::string_view kWarmOffNote = "off (KLOVI_WARM_ENGINE_IDLE_SECONDS=0)";
  static constexpr std::uint64_t kMaxTranscriptBytes = 8388608;

  // Builds the engine; nothing is started. Requires: the seams and
  // `refusals` outlive it.
  static std::shared_ptr<SondrelASR> make(app::EngineSeams seams, library::RefusalLog& refusals,
                                          Options options);
  ~SondrelASR() override;
  SondrelASR(const SondrelASR&) = delete;
  SondrelASR& operator=(const SondrelASR&) = delete;

  bool supportsStreaming() const override { return false; }
  double transcribeDeadline() const override { return 600; }

  // Only checks the engine program: transcriptionFailed "the Klovi engine
  // isn't available in this build" (no path) or "the Klovi engine isn't
  // executable at <path>". Starts nothing.
  [[nodiscard]] std::expected<void, DictationASRError> warm(std::stop_token stop = {}) override;

  // Arms the warm server, or (when no warm server is held, arming or could
  // be armed) pre-starts a transcriber for this capture. An older capture's
  // call after a newer one's starts nothing. Blocks while a displaced
  // transcriber is reaped.
  void beginCapture(QuickNoteCaptureID capture) override;
  // Ends the transcriber pre-started for this capture. Blocks.
  void abandonCapture(QuickNoteCaptureID capture) override;
  // Kills every pre-started and warm engine at once and suppresses arming
  // until the warm engine is switched on again. Never waits.
  void abandonCaptureNow() override;
  // On: KLOVI_WARM_ENGINE_IDLE_SECONDS decides (0: stays off), and a server
  // is armed. Off: the held server is closed gracefully. Blocks.
  void setWarmEngine(bool enabled) override;

  // The facts of the newest wait an engine of the cold route reported, until
  // one reports the model ready.
  std::optional<library::SpeechModelWait> modelWait() override;
  // The model SONDREL_MODEL names for the next engine, under the home
  // folder's model root.
  std::optional<SpeechModelFacts> speechModel() override;

  std::optional<DictationTranscribeRoute> lastTranscribeRoute() override;
  DictationTranscribeReport lastTranscribeReport() override;
  // None after a warm-route press; the off note while the warm engine is
  // off; else the warm slot's diagnostic note.
  std::optional<std::string> warmEngineNote();

  using DictationASR::transcribe;
  [[nodiscard]] TranscribeResult transcribe(const std::string& file,
                                            std::stop_token stop = {}) override;
  [[nodiscard]] TranscribeResult transcribe(const std::string& file,
                                            const ASRPhaseObserver& onPhase,
                                            std::stop_token stop = {}) override;
  // The text of the finished audio file. Errors (transcriptionFailed unless
  // said): audioFileNotFound (the capture's transcriber is ended first); the
  // engine check's; "couldn't create a working directory: ..."; the engine
  // client's message of a failed warm job, pre-spawned job or cold run (no
  // other route is tried after a failed job); readTranscript's; cancelled
  // when `stop` was requested before the job. Blocks.
  [[nodiscard]] TranscribeResult transcribe(const std::string& file,
                                            std::optional<QuickNoteCaptureID> capture,
                                            const ASRPhaseObserver& onPhase,
                                            std::stop_token stop = {}) override;

  // The transcript's text: transcriptionFailed "the transcript the Klovi
  // engine wrote was unexpectedly large (N bytes)" above kMaxTranscriptBytes,
  // "the Klovi engine finished but wrote no transcript" when it cannot be
  // read, "the transcript the Klovi engine wrote could not be read" when it
  // is no transcript.
  [[nodiscard]] static TranscribeResult readTranscript(platform::FileSystem& fs,
                                                       const std::string& path);
  // The arm note of a failed start.
  static std::string describeArmFailure(const app::EngineSessionStartFailure& failure);

  // The slots, for the controller's diagnostics and for tests.
  WarmEngineSlot& warmSlot() { return *warmSlot_; }
  PreSpawnSlot& preSpawn() { return *preSpawn_; }

  // Use make(); public for make_shared only.
  struct Private;
  SondrelASR(Private, app::EngineSeams seams, library::RefusalLog& refusals, Options options);

 private:
  enum class WarmStep { done, fallBack };
  struct WarmRun {
    WarmStep step;
    TranscribeResult result;
  };

  [[nodiscard]] std::expected<void, DictationASRError> checkEngine();
  bool engineUsable();
  app::EngineEnv engineEnv();
  bool warmOn();
  void armWarmEngine();
  WarmRun warmRoute(const WarmEngineSlot::Borrow& borrowed, const std::string& file,
                    const ASRPhaseObserver& onPhase, std::stop_token stop);
  TranscribeResult preSpawnedOrCold(const std::string& file,
                                    std::optional<QuickNoteCaptureID> capture,
                                    const ASRPhaseObserver& onPhase,
                                    const std::optional<std::string>& note, std::stop_token stop);
  TranscribeResult coldRoute(const std::string& file, const ASRPhaseObserver& onPhase,
                             const std::optional<std::string>& note, std::stop_token stop);
  // Gives a lent server back; one the slot retires is closed and reported
  // closed before this returns.
  void giveBackClosing(std::int64_t epoch, bool recycle);
  void giveBackWarmEngineDetached(std::int64_t epoch, bool recycle);
  void awaitRecycle();
  std::optional<std::string> fallBackNote();
  [[nodiscard]] std::expected<std::string, DictationASRError> makeWorkFolder(
      const std::string& prefix);
  void removeWorkFolder(const std::string& folder) { removeWorkFolder(seams_.fs, folder); }
  static void removeWorkFolder(platform::FileSystem& fs, const std::string& folder);
  void recordRoute(DictationTranscribeRoute route, const std::optional<std::string>& note);

  app::EngineSeams seams_;
  library::RefusalLog& refusals_;
  const Options options_;
  const std::map<std::string, std::string> processEnv_;
  platform::Clock& slotClock_;
  RunEngine runEngine_;
  StartServe startServe_;
  std::stop_source shutdown_;
  std::shared_ptr<TaskGroup> tasks_;
  std::shared_ptr<PreSpawnSlot> preSpawn_;
  std::shared_ptr<WarmEngineSlot> warmSlot_;
  // The newest wait the cold route's engines reported, under a lock of its
  // own: an engine's reader thread never waits for mu_.
  struct WaitBoard {
    std::mutex mu;
    std::optional<library::SpeechModelWait> wait;
  };
  std::shared_ptr<WaitBoard> waits_ = std::make_shared<WaitBoard>();

  std::mutex mu_;  // guards every field below
  std::optional<std::int64_t> warmIdleExit_;
  std::optional<DictationTranscribeRoute> lastRoute_;
  std::optional<std::string> lastWarmNote_;
  std::optional<QuickNoteCaptureID> preSpawnedCapture_;
  std::optional<Task<bool>> recycleTask_;
  bool loggedUnmeasurableRecycle_ = false;
};

}  // namespace klovi::voice
