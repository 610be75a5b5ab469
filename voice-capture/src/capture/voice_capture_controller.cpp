/*
 * Runs a voice capture from its start through transcription to delivery or insertion, and answers
 * questions about its state meanwhile. A start takes a lease on an engine; a finish stops the
 * recorder, transcribes under a deadline, then delivers the text or hands it to the inserter. The
 * active capture and the finishes in flight are tracked separately, since a finish goes on after
 * its recorder has stopped. Requests to warm engines or arm the recorder run in order on one queue
 * thread, which the destructor drains before it waits for the background tasks.
 */
#include "klovi/voice/capture/voice_capture_controller.h"

#include <unistd.h>

#include <cmath>
#include <variant>

#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/process_table.h"
#include "klovi/voice/capture/standard_error_line.h"
#include "klovi/voice/quick_notes/quick_note_kept_audio_log.h"
#include "klovi/voice/quick_notes/quick_note_kept_audio_sweeper.h"
#include "klovi/voice/quick_notes/vault_note_insertion.h"
#include "quick_notes/remove_tree.h"

namespace klovi::voice {
namespace {

constexpr const char* kNothingHeardReason = "nothing heard — audio kept for diagnosis";

std::string routeWord(std::optional<DictationTranscribeRoute> route) {
  return route ? std::string(text(*route)) : "unknown";
}

std::string strategyList(const std::vector<DictationInsertionStrategy>& strategies) {
  std::string out;
  for (DictationInsertionStrategy s : strategies) {
    if (!out.empty()) out += ", ";
    out += rawValue(s);
  }
  return out;
}

// The refusal's case name, with its payload in parentheses where it has one.
std::string refusalText(const DictationRefusal& refusal) {
  // std::visit compiles only if each alternative has an overload, so a new refusal type must be
  // added here. Typed counts are left out of this text; partlyTyped supplies them.
  struct Visitor {
    std::string operator()(const SecureInputRefusal& r) const {
      struct Cause {
        std::string operator()(const SecureFocusedField& c) const {
          return "focusedField(" + c.app + ")";
        }
        std::string operator()(const SecureFrontApp& c) const { return "frontApp(" + c.app + ")"; }
        std::string operator()(const SecureSystemWide& c) const {
          return "systemWide(" + c.holder.value_or("nil") + ")";
        }
      };
      return "secureInput(" + std::visit(Cause{}, r.cause) + ")";
    }
    std::string operator()(const NoStrategySucceeded& r) const {
      return "noStrategySucceeded(" + strategyList(r.attempted) + ")";
    }
    std::string operator()(const FrontAppChanged& r) const {
      return "frontAppChanged(" + r.from.appName + ", " + r.to.appName + ")";
    }
    std::string operator()(const AccessibilityNotGranted&) const {
      return "accessibilityNotGranted";
    }
    std::string operator()(const EmptyText&) const { return "emptyText"; }
    std::string operator()(const CaptureInProgress&) const { return "captureInProgress"; }
  };
  return std::visit(Visitor{}, refusal);
}

// How far typing got before it was stopped or failed, when it had begun.
std::optional<PartlyTyped> partlyTyped(const DictationRefusal& refusal) {
  if (const auto* moved = std::get_if<FrontAppChanged>(&refusal)) return moved->partly;
  if (const auto* secure = std::get_if<SecureInputRefusal>(&refusal)) return secure->partly;
  if (const auto* none = std::get_if<NoStrategySucceeded>(&refusal)) return none->partly;
  return std::nullopt;
}

// True for empty text too. Only ASCII white space counts as blank, so a lone non-breaking space is
// still text.
bool isBlank(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

// A store and deliverer of the controller's own, for an application that
// brings none; the keep-alive holds what the deliverer stands on.
struct OwnDeliverer {
  std::shared_ptr<const QuickNoteDeliverer> deliverer;
  std::vector<std::shared_ptr<void>> keepAlive;
};
OwnDeliverer ownDeliverer(const VoiceCaptureConfig& config,
                          const VoiceCaptureController::Application& app,
                          const std::map<std::string, std::string>& processEnv) {
  platform::Services& sys = app.sys;
  // The environment's root directory wins; the default under the home directory is used only when
  // it gives none.
  auto store =
      std::make_shared<QuickNoteStore>(app.environment.quickNotesRootDir(sys.env).value_or(
                                           QuickNoteStore::defaultRootDir(config.homeDir)),
                                       platform::TimeZone::system(sys.env), sys.fs, sys.random);
  QuickNoteDeliveryInserter::Params inserting;
  inserting.cliBin = config.cliBinPath;
  inserting.configEnvPath = config.configEnvPath;
  inserting.stateDir = config.stateDir;
  inserting.home = config.homeDir;
  inserting.processEnv = processEnv;
  auto inserter = std::make_shared<QuickNoteDeliveryInserter>(std::move(inserting), sys.fs, sys.env,
                                                              sys.clock, sys.random, app.refusals);
  QuickNoteDeliverer::Deps deps;
  // Store and inserter are handed over as bare pointers, which is why both must travel in the
  // keep-alive list returned below.
  deps.store = store.get();
  deps.inserter = inserter.get();
  // Without a home directory the deliverer gets no routing, even when the application has one.
  deps.routing = config.homeDir.empty() ? nullptr : app.routing;
  deps.configEnvPath = config.configEnvPath;
  deps.processEnv = processEnv;
  deps.fs = &sys.fs;
  deps.system = &sys.env;
  deps.refusals = &app.refusals;
  deps.timeZone = platform::TimeZone::system(sys.env);
  deps.random = &sys.random;
  return {std::make_shared<QuickNoteDeliverer>(std::move(deps)), {store, inserter}};
}

}  // namespace

// The request chain: one thread that runs the requests in the order they
// were put on it. A request runs to its end even when more wait behind it.
class VoiceCaptureController::Chain {
 public:
  // The stop token goes unused: the thread ends through closing_, so that requests already queued
  // still run.
  Chain() : thread_([this](std::stop_token stop) { run(stop); }) {}
  ~Chain() {
    {
      // Set under the lock, so the worker cannot check its condition, miss the change and then
      // sleep through the notification.
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    changed_.notify_all();
  }  // the thread drains the queue, then the jthread joins

  void put(std::function<void()> request) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(request));
      ++queued_;
    }
    changed_.notify_all();
  }

  // Returns once every request put before this call has run.
  void settle() {
    // The target is fixed on entry, so later requests are not waited for: with 5 queued and 3 done
    // it returns at 5, even if a sixth arrives. A request must not call this, because it would
    // wait for its own completion.
    std::unique_lock lock(mu_);
    const std::uint64_t target = queued_;
    changed_.wait(lock, [&] { return done_ >= target; });
  }

 private:
  void run(std::stop_token) {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      // Leaves only when the queue is empty, so closing drains the waiting requests first.
      if (queue_.empty()) return;
      std::function<void()> request = std::move(queue_.front());
      queue_.pop_front();
      // Unlocked while the request runs, so others can queue work meanwhile and the request itself
      // may do so too.
      lock.unlock();
      request();
      lock.lock();
      // Counted after the request has returned, so settle never reports work that is still
      // running.
      ++done_;
      changed_.notify_all();
    }
  }

  std::mutex mu_;
  // Shared by the worker and the callers of settle, so each change must notify all of them.
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  // Both counters only grow; their difference is the number of requests waiting or running.
  std::uint64_t queued_ = 0;
  std::uint64_t done_ = 0;
  bool closing_ = false;
  std::jthread thread_;  // last: it starts once the fields above exist
};

// What a finished transcription hands to the landing step. tempDir is the folder that holds
// audioPath, and it is deleted as a whole once the audio is spent.
struct VoiceCaptureController::Transcribed {
  std::string text;
  std::string audioPath;
  std::string tempDir;
  Instant capturedAt;
  std::optional<DictationTranscribeRoute> route;
  std::optional<std::string> warmNote;
};

VoiceCaptureController::VoiceCaptureController(Parts parts)
    : parts_(std::move(parts)), chain_(std::make_unique<Chain>()) {
  // The sweep in applicationParts holds this same group weakly, so the controller must adopt it
  // for the destructor to wait for those sweeps.
  if (parts_.tasks) tasks_ = parts_.tasks;
  if (!parts_.log) parts_.log = standardErrorLog;
  if (!parts_.now) parts_.now = [clock = parts_.clock] { return clock->now(); };
  if (!parts_.sleep) parts_.sleep = QuickNoteDeadline::clockSleep(*parts_.clock);
}

VoiceCaptureController::~VoiceCaptureController() {
  // The order matters: the observer goes first because a wake would queue on the chain, the chain
  // then drains, and only after that are the background tasks waited for.
  removeWakeObserver();
  chain_.reset();
  tasks_->waitIdle();
}

std::unique_ptr<VoiceCaptureController> VoiceCaptureController::makeIfEnabled(
    const VoiceCaptureConfig& paths, app::FlagStorage& storage, platform::Services& sys,
    library::RefusalLog& refusals, const PartsBuilder& build) {
  // Before the flag is read, so the first launch after the migration
  // already sees what it wrote; whatever it did is fine here.
  (void)app::VoiceCaptureFlipMigration::runIfNeeded(paths.configEnvPath, storage, sys, refusals);
  if (!VoiceCaptureFlag::isEnabled(paths.configEnvPath, sys.fs, sys.env, refusals)) return nullptr;
  // Reached only with the flag on; otherwise the builder never runs and no parts are made.
  VoiceCaptureConfig config = paths;
  config.enabled = true;
  Parts parts = build(config);
  // Set again after the build, so the controller's paths and enabled flag hold whatever the
  // builder stored.
  parts.config = config;
  return std::make_unique<VoiceCaptureController>(std::move(parts));
}

void VoiceCaptureController::standardErrorLog(const std::string& message) {
  standardErrorLine("[quicknote] ", message);
}

VoiceCaptureController::Parts VoiceCaptureController::applicationParts(
    const VoiceCaptureConfig& config, const Application& app) {
  platform::Services& sys = app.sys;
  Parts parts;
  parts.config = config;
  parts.capture = std::make_shared<QuickNoteCapture>(
      config.stateDir, config.recorderAppPath, app::KeptQuickNoteAudio::captureRoot(sys.env),
      QuickNoteCaptureDeps::live(platform::ProcessTable::system()), QuickNoteCapture::Timing{},
      QuickNoteCapture::Services{sys.fs, sys.clock, sys.random, ::getpid(), app.keptAudio});
  parts.asrProvider = std::make_shared<DictationASRProvider>(config.configEnvPath,
                                                             config.engineBinPath, app.engines);
  // One snapshot of the environment serves both the controller's own deliverer and the cleaner.
  const std::map<std::string, std::string> processEnv = sys.env.variables();

  if (app.deliverer) {
    parts.deliverer = app.deliverer;
  } else {
    OwnDeliverer own = ownDeliverer(config, app, processEnv);
    parts.deliverer = std::move(own.deliverer);
    // This assignment replaces the whole list, so it must come before the client and the cleaning
    // are added further down.
    parts.keepAlive = std::move(own.keepAlive);
  }

  auto client = std::make_shared<app::EngineClient>(config.engineBinPath, app.engines.engine);
  auto cleaning = std::make_shared<EngineTextCleaning>(*client);
  parts.cleaner = std::make_shared<QuickNoteTextCleaner>(
      config.configEnvPath, *cleaning, processEnv,
      QuickNoteTextCleaner::Seams{sys.fs, sys.env, app.refusals});

  // The sweeps run in the controller's own group, which it waits for
  // when it goes; the lambda holds it only weakly so as not to keep it.
  parts.tasks = TaskGroup::make();
  // The callback holds the services by address, so they must outlive it. When the group is already
  // gone it returns without scheduling a sweep.
  parts.keptAudioSweep = [configEnvPath = config.configEnvPath,
                          tempRoot = parts.capture->tempRoot().string(), &sys,
                          refusals = &app.refusals, group = std::weak_ptr<TaskGroup>(parts.tasks)] {
    auto tasks = group.lock();
    if (!tasks) return;
    (void)QuickNoteKeptAudioSweeper::schedule({configEnvPath, tempRoot, standardErrorLog, &sys.fs,
                                               &sys.env, refusals, &sys.clock, tasks});
  };
  parts.wakeCenter = app.wakeCenter;
  parts.fs = &sys.fs;
  parts.clock = &sys.clock;
  parts.keptAudio = app.keptAudio;
  parts.log = standardErrorLog;
  // The cleaner is built from a reference to the cleaning, and that from a reference to the
  // client; the list keeps both alive with the parts.
  parts.keepAlive.push_back(client);
  parts.keepAlive.push_back(cleaning);
  return parts;
}

// --- engines ---

VoiceCaptureController::Chosen VoiceCaptureController::choose() {
  // A fixed engine comes without a backend, which also makes checkEngineSwitch return at once.
  if (parts_.asr) return {parts_.asr, std::nullopt};
  DictationASRProvider::Resolution resolution = parts_.asrProvider->current();
  return {resolution.asr, resolution.backend};
}

// Covers the fixed engine and the provider's cached ones, so that switching off or abandoning also
// reaches engines other than the current one.
std::vector<std::shared_ptr<DictationASR>> VoiceCaptureController::everyEngine() {
  std::vector<std::shared_ptr<DictationASR>> engines;
  if (parts_.asr) engines.push_back(parts_.asr);
  if (parts_.asrProvider) {
    for (auto& engine : parts_.asrProvider->cachedEngines()) engines.push_back(std::move(engine));
  }
  return engines;
}

namespace {

// The line of a warm-up that succeeded: "ready" only with the model on
// disk; an engine that loads it later says what is missing and where.
std::string warmedLine(DictationASR& asr) {
  const std::optional<SpeechModelFacts> model = asr.speechModel();
  // An engine that gives no facts about a model counts as ready too.
  if (!model || model->onDisk) return "speech model ready";
  return "speech engine ready, model not yet: " + model->missingLine() +
         " \u2014 the first capture fetches it (" + model->fetchCommand +
         " does it now) once the model hub can be reached";
}

}  // namespace

// Returns at once; the task owns a reference to the engine and the group keeps track of it. A
// failure is only logged, with the caller's note in front.
void VoiceCaptureController::warmInBackground(std::shared_ptr<DictationASR> asr,
                                              std::string failureNote) {
  (void)Task<bool>::start(*tasks_,
                          [asr = std::move(asr), note = std::move(failureNote), log = parts_.log] {
                            auto warmed = asr->warm();
                            if (warmed) {
                              log(warmedLine(*asr));
                              return true;
                            }
                            log(note + warmed.error().description());
                            return false;
                          });
}

// Compares the chosen backend with the last one seen. The first one seen is just remembered; when
// A is followed by B, B is warmed in the background and, if a warm engine was requested, A is
// turned off and B on.
void VoiceCaptureController::checkEngineSwitch(const Chosen& chosen) {
  if (!chosen.backend) return;
  std::optional<DictationASRBackend> previous;
  {
    // Reading and replacing happen under one lock, so two starts at once cannot both announce the
    // same switch.
    std::lock_guard lock(activeMu_);
    previous = lastResolvedBackend_;
    lastResolvedBackend_ = chosen.backend;
  }
  if (!previous || *previous == *chosen.backend) return;
  log("speech engine switched to " + std::string(rawValue(*chosen.backend)) + " — warming it now");
  warmInBackground(chosen.asr,
                   "speech model warm after an engine switch failed — this capture will retry: ");
  // Held until the request is queued, so a concurrent requestWarmEngine cannot slip between
  // reading the flag and queueing.
  std::lock_guard lock(warmRequestMu_);
  if (!warmEngineRequested_) return;
  std::shared_ptr<DictationASR> old = parts_.asrProvider->cachedEngine(*previous);
  enqueue([old, fresh = chosen.asr] {
    if (old) old->setWarmEngine(false);
    fresh->setWarmEngine(true);
  });
}

Task<bool> VoiceCaptureController::prewarm() {
  Chosen chosen = choose();
  if (chosen.backend) {
    std::lock_guard lock(activeMu_);
    // Only fills an empty slot. Overwriting it would hide a backend change from the next
    // checkEngineSwitch.
    if (!lastResolvedBackend_) lastResolvedBackend_ = chosen.backend;
  }
  return Task<bool>::start(*tasks_, [asr = chosen.asr, log = parts_.log] {
    auto warmed = asr->warm();
    if (warmed) {
      log(warmedLine(*asr));
      return true;
    }
    log("speech model prewarm failed — the first capture will retry: " +
        warmed.error().description());
    return false;
  });
}

// --- captures ---

std::expected<void, VoiceCaptureFailure> VoiceCaptureController::startQuickNote(
    QuickNoteActivityRecord::Kind kind) {
  if (parts_.keptAudioSweep) parts_.keptAudioSweep();
  Chosen chosen = choose();
  checkEngineSwitch(chosen);
  auto lease = parts_.capture->start(chosen.asr, kind);
  if (!lease) return std::unexpected(VoiceCaptureFailure(lease.error()));
  // An empty lease is not a failure: the call succeeds with nothing marked active and no engine
  // prepared.
  if (!*lease) return {};
  const QuickNoteEngineLease& engine = **lease;
  markActive(engine.capture);
  // Checked before the engine prepares and again after it, because the capture can be ended from
  // elsewhere at either point.
  if (!parts_.capture->isLive(engine.capture)) return {};
  engine.asr->beginCapture(engine.capture);
  // The capture may have ended while the engine prepared for it.
  if (!parts_.capture->isLive(engine.capture)) engine.asr->abandonCapture(engine.capture);
  return {};
}

std::expected<void, VoiceCaptureFailure> VoiceCaptureController::startDictation() {
  log("dictation start");
  return startQuickNote(QuickNoteActivityRecord::Kind::dictation);
}

std::expected<QuickNoteFinishedCapture, QuickNoteCaptureError>
VoiceCaptureController::stopRecorder() {
  // Read before the stop, because a stop that fails returns no capture id and the active mark
  // would otherwise stay set.
  const std::optional<QuickNoteCaptureID> live = parts_.capture->liveCaptureID();
  auto finished = parts_.capture->stop();
  markEnded(finished ? std::optional(finished->capture) : live);
  return finished;
}

// The shared first half of both finishes: it stops the recorder, transcribes under a deadline and
// cleans the text if asked. The token must come from beginInFlight, so that the audio's path can
// be looked up meanwhile. On failure the audio stays where it is.
std::expected<VoiceCaptureController::Transcribed, VoiceCaptureFailure>
VoiceCaptureController::stopAndTranscribe(std::uint64_t token, bool cleanUp,
                                          const StageReporter& report, std::stop_token stop) {
  // Calling an empty std::function throws, so a missing reporter becomes one that does nothing.
  const StageReporter reportStage = report ? report : [](QuickNoteFinishStage) {};
  Transcribed captured;
  // Taken before the recorder stops, so the latency that finishDictation logs includes the stop
  // itself.
  captured.capturedAt = parts_.now();
  // Until the stop yields a file, the session folder stands in as the path in flight.
  if (auto folder = parts_.capture->sessionDirPath()) setInFlightPath(token, *folder);
  auto finished = stopRecorder();
  if (!finished) return std::unexpected(VoiceCaptureFailure(finished.error()));
  // A capture without a lease gets a fresh id and the engine chosen now.
  const QuickNoteEngineLease lease = finished->engine && finished->engine->asr
                                         ? *finished->engine
                                         : QuickNoteEngineLease{QuickNoteCaptureID(), choose().asr};
  captured.audioPath = finished->audioURL;
  captured.tempDir = platform::parentPath(finished->audioURL);
  setInFlightPath(token, captured.audioPath);
  reportStage(QuickNoteFinishStage::transcribing());

  QuickNoteDeadline deadline;
  // A configured timeout wins over the deadline the engine proposes.
  deadline.seconds = parts_.transcribeTimeout.value_or(lease.asr->transcribeDeadline());
  deadline.what = "Transcription";
  deadline.sleep = parts_.sleep;
  deadline.tasks = tasks_;
  // A step that lost the race may still report a phase after this call
  // returned, when the caller's reporter may be gone: the gate shuts first.
  struct PhaseGate {
    std::mutex mu;
    bool open = true;
    StageReporter report;
  };
  // Shared with the observer, because a transcription that lost the race can still be running
  // after this call has returned.
  auto gate = std::make_shared<PhaseGate>();
  gate->report = reportStage;
  auto text = withQuickNoteDeadline(
      deadline,
      [asr = lease.asr, capture = lease.capture, file = captured.audioPath,
       gate](std::stop_token stop) {
        return asr->transcribe(
            file, capture,
            // Weakly: an engine keeps its observer after the call.
            [gate, engine = std::weak_ptr<DictationASR>(asr)](ASRModelPhase phase) {
              // What a wait is for goes with the phase that announces it.
              std::optional<library::SpeechModelWait> wait;
              if (phase == ASRModelPhase::waitingForDownload) {
                // Asked before the gate is locked, so the engine is not called while the gate is
                // held.
                if (auto held = engine.lock()) wait = held->modelWait();
              }
              std::lock_guard lock(gate->mu);
              if (gate->open) gate->report(QuickNoteFinishStage::model(phase, std::move(wait)));
            },
            stop);
      },
      stop);
  {
    // Reports run under the same lock, so this waits for one in progress; afterwards no phase
    // reaches the reporter.
    std::lock_guard lock(gate->mu);
    gate->open = false;
  }
  if (!text) {
    struct Reason {
      std::string operator()(const DictationASRError& e) const { return e.description(); }
      std::string operator()(const QuickNoteTimeout& e) const { return e.errorDescription(); }
      std::string operator()(const QuickNoteCancelled&) const {
        return DictationASRError::cancelled().description();
      }
    };
    // Only a timeout discards the warm engine; a cancellation or an engine's own error leaves it.
    // The capture is abandoned in all three cases.
    if (std::holds_alternative<QuickNoteTimeout>(text.error())) lease.asr->invalidateWarm();
    lease.asr->abandonCapture(lease.capture);
    return std::unexpected(VoiceCaptureFailure(
        QuickNoteTranscriptionFailure{captured.audioPath, std::visit(Reason{}, text.error())}));
  }
  // Read straight after the transcription, since the engine keeps just its last report.
  const DictationTranscribeReport transcribeReport = lease.asr->lastTranscribeReport();
  captured.route = transcribeReport.route;
  captured.warmNote = transcribeReport.warmEngineNote;
  // Before the clean-up, so its time shows as delivering.
  reportStage(QuickNoteFinishStage::delivering());
  // Without a cleaner the text passes through as transcribed, just as it does for dictation, which
  // asks for no clean-up.
  captured.text = cleanUp && parts_.cleaner ? parts_.cleaner->clean(*text) : std::move(*text);
  return captured;
}

// Delivers the text, then decides what becomes of the audio: it is deleted after a real delivery,
// and kept when delivery fails or nothing was heard. A failure carries the audio path so the
// caller can still offer the recording.
std::expected<QuickNoteOutcome, VoiceCaptureFailure> VoiceCaptureController::land(
    const Transcribed& captured) {
  auto outcome = parts_.deliverer->deliver(captured.text, captured.capturedAt);
  if (!outcome) {
    return std::unexpected(VoiceCaptureFailure(
        QuickNoteDeliveryFailure{captured.audioPath, outcome.error().description()}));
  }
  if (outcome->kind == QuickNoteOutcome::Kind::nothingHeard) {
    recordKeptAudio(captured.audioPath, kNothingHeardReason);
  } else {
    removeSpentAudio(captured);
  }
  return *outcome;
}

// Removes the capture's whole folder, not just the audio file. A failure is only logged, because
// the text has already reached its place.
void VoiceCaptureController::removeSpentAudio(const Transcribed& captured) {
  auto removed = internal::removeTree(*parts_.fs, captured.tempDir);
  if (!removed) {
    log("could not delete the spent capture audio at " + captured.tempDir + " (" +
        removed.error().toString() + ") — the retention sweep will remove it");
  }
}

void VoiceCaptureController::recordKeptAudio(const std::string& path, const std::string& reason) {
  // With no state directory nothing is recorded and no line is logged.
  if (parts_.config.stateDir.empty()) return;
  // Whether the line reached the log does not change the outcome: the
  // registry heard of it either way.
  (void)QuickNoteKeptAudioLog(parts_.config.stateDir, *parts_.fs, parts_.keptAudio)
      .record(path, reason, parts_.now());
  log("nothing heard — audio kept at " + path);
}

std::expected<QuickNoteOutcome, VoiceCaptureFailure> VoiceCaptureController::finishQuickNote(
    const StageReporter& reportStage, std::stop_token stop) {
  // The entry lasts until after delivery, so isBusy stays true throughout the finish.
  const std::uint64_t token = beginInFlight();
  auto captured = stopAndTranscribe(token, true, reportStage, stop);
  auto outcome = captured ? land(*captured)
                          : std::expected<QuickNoteOutcome, VoiceCaptureFailure>(
                                std::unexpected(std::move(captured.error())));
  endInFlight(token);
  return outcome;
}

std::expected<SessionOutcome, VoiceCaptureFailure> VoiceCaptureController::finishDictation(
    const Inserter& insert, const StageReporter& reportStage, std::stop_token stop) {
  const std::uint64_t token = beginInFlight();
  // Wrapped in a lambda so that each early return still passes through the single endInFlight
  // below.
  auto result = [&]() -> std::expected<SessionOutcome, VoiceCaptureFailure> {
    auto captured = stopAndTranscribe(token, false, reportStage, stop);
    if (!captured) return std::unexpected(std::move(captured.error()));
    log("dictation: cleanup skipped by design");
    // Blank text is never offered to the inserter; it goes through land, and the result is
    // reported as a quick note outcome.
    if (isBlank(captured->text)) {
      auto landed = land(*captured);
      if (!landed) return std::unexpected(std::move(landed.error()));
      return SessionOutcome(std::move(*landed));
    }
    DictationInsertionResult inserted = insert(captured->text);
    if (auto* report = std::get_if<DictationInsertionReport>(&inserted)) {
      std::string line = "dictation inserted into " + report->target.appName + " via " +
                         std::string(rawValue(report->strategy));
      if (report->clipboardRestored) line += " (clipboard restored)";
      if (auto summary = report->fellThroughSummary()) line += " — " + *summary;
      log(line);
      const double seconds =
          std::chrono::duration<double>(parts_.now() - captured->capturedAt).count();
      // Clamped because a clock set back during the finish gives a negative span. A span of 1.25 s
      // is logged as 1250 ms, a negative one as 0.
      const long long ms = seconds > 0 ? static_cast<long long>(seconds * 1000) : 0;
      std::string timing = "[dictation] inserted " + std::to_string(ms) + " ms after release via " +
                           routeWord(captured->route);
      if (captured->warmNote) timing += " — warm engine: " + *captured->warmNote;
      parts_.capture->appendSharedLog(timing);
      // The text is in the target application now, so the recording is no longer needed.
      removeSpentAudio(*captured);
      return SessionOutcome(DictationInserted{report->target.appName});
    }
    const DictationRefusal& refusal = std::get<DictationRefusal>(inserted);
    std::string line = "insertion refused (" + refusalText(refusal) + ")";
    // The application keeps what was typed before typing stopped; the
    // note below gets the whole text.
    if (const auto partly = partlyTyped(refusal)) {
      line += " after typing " + std::to_string(partly->typed) + " of " +
              std::to_string(partly->total) + " characters";
    }
    log(line + " — delivering the text where quick notes go instead");
    // The whole text is delivered, even when part of it was already typed. If this fails as well,
    // the caller gets the delivery failure and not the refusal.
    auto landed = land(*captured);
    if (!landed) return std::unexpected(std::move(landed.error()));
    return SessionOutcome(SavedInsteadOfInserting{refusal, landed->placeName(), landed->notice});
  }();
  endInFlight(token);
  return result;
}

// Stops without transcribing: the engine drops what it prepared for the capture, and the caller
// gets the path of the audio, which is left in place.
std::expected<std::string, VoiceCaptureFailure> VoiceCaptureController::stopQuickNote() {
  auto finished = stopRecorder();
  if (!finished) return std::unexpected(VoiceCaptureFailure(finished.error()));
  if (finished->engine && finished->engine->asr) {
    finished->engine->asr->abandonCapture(finished->engine->capture);
  }
  return finished->audioURL;
}

// Cancelling may yield no capture id, which markEnded ignores.
void VoiceCaptureController::cancelQuickNote() { markEnded(parts_.capture->cancel()); }

// Returns nothing when no exit was detected. Otherwise the capture is marked ended before the exit
// is passed on, so isActive already agrees when the caller reacts.
std::optional<QuickNoteRecorderExit> VoiceCaptureController::endQuickNoteIfRecorderExited() {
  auto exit = parts_.capture->endIfRecorderExited();
  if (!exit) return std::nullopt;
  markEnded(exit->second);
  return exit->first;
}

// --- state ---

bool VoiceCaptureController::isActive() const {
  std::lock_guard lock(activeMu_);
  return activeCapture_.has_value();
}

bool VoiceCaptureController::isBusy() const {
  // The active capture is checked first. A finish adds its in-flight entry before it ends the
  // capture, so in this order the handover never looks idle.
  if (isActive()) return true;
  std::lock_guard lock(inFlightMu_);
  return !inFlight_.empty();
}

std::optional<std::string> VoiceCaptureController::inFlightAudioPath() const {
  std::lock_guard lock(inFlightMu_);
  // Newest first, skipping entries that have no path yet: with "a" on the first and none on the
  // second, the answer is "a".
  for (auto it = inFlight_.rbegin(); it != inFlight_.rend(); ++it) {
    if (it->second) return it->second;
  }
  return std::nullopt;
}

// Relies on capture ids being ordered by age. This guards against a capture that ended between its
// start and this call, which would otherwise stay active for good.
void VoiceCaptureController::markActive(QuickNoteCaptureID id) {
  std::lock_guard lock(activeMu_);
  // A capture already reported ended never becomes active again, and an
  // older one never replaces a newer one.
  if (lastEndedCapture_ && !(*lastEndedCapture_ < id)) return;
  if (activeCapture_ && *activeCapture_ > id) return;
  activeCapture_ = id;
}

void VoiceCaptureController::markEnded(std::optional<QuickNoteCaptureID> id) {
  if (!id) return;
  std::lock_guard lock(activeMu_);
  // Moves forward only, so the late end of an older capture cannot let a newer ended one become
  // active again.
  if (!lastEndedCapture_ || *lastEndedCapture_ < *id) lastEndedCapture_ = *id;
  // Clears the mark only for the same capture; the late end of an older one leaves its successor
  // active.
  if (activeCapture_ == *id) activeCapture_.reset();
}

std::uint64_t VoiceCaptureController::beginInFlight() {
  std::lock_guard lock(inFlightMu_);
  // The entry has no path until setInFlightPath supplies one. The token identifies it, since
  // several finishes can overlap.
  inFlight_.emplace_back(++nextInFlightToken_, std::nullopt);
  return nextInFlightToken_;
}

void VoiceCaptureController::setInFlightPath(std::uint64_t token, std::string path) {
  std::lock_guard lock(inFlightMu_);
  // A token that has already ended matches nothing, and the path is dropped.
  for (auto& entry : inFlight_) {
    if (entry.first == token) {
      entry.second = std::move(path);
      return;
    }
  }
}

void VoiceCaptureController::endInFlight(std::uint64_t token) {
  std::lock_guard lock(inFlightMu_);
  std::erase_if(inFlight_, [&](const auto& entry) { return entry.first == token; });
}

// --- readiness ---

void VoiceCaptureController::enqueue(std::function<void()> request) {
  chain_->put(std::move(request));
}

void VoiceCaptureController::waitForChain() { chain_->settle(); }

// Remembers the wish and queues the work without waiting. The lock is held until the request is
// queued, so with two callers the last flag stored belongs to the last request in the queue.
void VoiceCaptureController::requestWarmEngine(bool on) {
  log(on ? "warm engine on" : "warm engine off");
  std::lock_guard lock(warmRequestMu_);
  warmEngineRequested_ = on;
  std::vector<std::shared_ptr<DictationASR>> engines;
  // Turning on concerns only the engine chosen now; turning off covers the cached engines too, so
  // none stays warm after a switch.
  if (on) {
    engines.push_back(choose().asr);
  } else {
    engines = everyEngine();
  }
  enqueue([engines = std::move(engines), on] {
    for (const auto& engine : engines) engine->setWarmEngine(on);
  });
}

// Waits for the entire queue up to this point, including earlier arming requests. It must not be
// called from a queued request.
void VoiceCaptureController::setWarmEngine(bool on) {
  requestWarmEngine(on);
  waitForChain();
}

void VoiceCaptureController::warmEngineSettled() { waitForChain(); }

void VoiceCaptureController::requestRecorderArming(bool on) {
  log(on ? "recorder arming on" : "recorder arming off");
  // Keeps the observer and the queued request in step: without it, two opposite calls could leave
  // the observer installed while arming ends up off.
  std::lock_guard lock(armingRequestMu_);
  if (on) {
    installWakeObserver();
  } else {
    removeWakeObserver();
  }
  enqueue([capture = parts_.capture, on] { capture->setArmingEnabled(on); });
}

void VoiceCaptureController::setRecorderArming(bool on) {
  requestRecorderArming(on);
  waitForChain();
}

void VoiceCaptureController::recorderArmingSettled() { waitForChain(); }

// Runs on the caller's thread and bypasses the queue, so it does not wait for requests ahead of
// it.
void VoiceCaptureController::abandonPreSpawnNow() {
  for (const auto& engine : everyEngine()) engine->abandonCaptureNow();
}

void VoiceCaptureController::abandonArmedRecorderNow() { parts_.capture->abandonArmedNow(); }

void VoiceCaptureController::handleSystemWake() {
  log("wake — re-arming the recorder");
  // The wake callback only queues the work, so the re-arm takes its turn behind earlier arming
  // requests. The request shares ownership of the capture.
  enqueue([capture = parts_.capture] { capture->rearmAfterWake(); });
}

void VoiceCaptureController::installWakeObserver() {
  if (parts_.wakeCenter == nullptr) return;
  std::lock_guard lock(wakeMu_);
  // A second call changes nothing, so there is at most one observer to remove.
  if (wakeToken_) return;
  // The observer holds this target only weakly. Once it is reset, a later notification finds
  // nothing to call and does not touch the controller.
  wakeTarget_ = std::make_shared<std::function<void()>>([this] { handleSystemWake(); });
  wakeToken_ =
      parts_.wakeCenter->addObserver([target = std::weak_ptr<std::function<void()>>(wakeTarget_)] {
        if (auto live = target.lock()) (*live)();
      });
}

void VoiceCaptureController::removeWakeObserver() {
  std::optional<WakeNotificationCenter::Token> token;
  {
    std::lock_guard lock(wakeMu_);
    // Taking the token out under the lock lets just one caller remove the observer; a repeated
    // call, such as the destructor's after arming was turned off, finds none and does nothing.
    token = std::exchange(wakeToken_, std::nullopt);
    wakeTarget_.reset();
  }
  // Outside the lock: the center waits for a running observer, which may
  // itself be queueing a re-arm.
  if (token) parts_.wakeCenter->removeObserver(*token);
}

}  // namespace klovi::voice
