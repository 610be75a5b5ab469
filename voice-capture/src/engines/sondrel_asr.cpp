/*
 * Sets up a speech engine that can be kept warm between jobs, started ahead for one capture, or
 * run cold, and manages the first two. beginCapture relies on a warm server if one is held or
 * being armed, and otherwise starts an engine into the pre-spawn slot. setWarmEngine turns the
 * warm server on or off, and armWarmEngine starts one in the background. Background starts carry
 * the epoch their slot gave them, so a result that arrives too late is closed by the task that
 * made it. mu_ guards the warm setting and the last-route record, while each slot looks after its
 * own state.
 */
#include "klovi/voice/engines/sondrel_asr.h"

#include <chrono>

#include "engines/model_phase.h"
#include "engines/text_shaping.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/app/engine/engine_transcribe_session.h"
#include "klovi/model_hub/speech_model_source.h"
#include "klovi/platform/file_util.h"
#include "klovi/voice/engines/engine_program_check.h"
#include "klovi/voice/engines/warm_engine_config.h"

namespace klovi::voice {
namespace {

// Names the output of pre-spawned engines here. That route later reads the path back from the
// session, so it does not depend on the constant of the same name used for the warm and cold
// routes.
constexpr std::string_view kTranscriptName = "transcript.json";

DictationASRError failed(std::string detail) {
  return DictationASRError::transcriptionFailed(std::move(detail));
}

}  // namespace

// Defined in this source file so that outside code cannot build one, which leaves make as the way
// in. The object must be owned by a shared_ptr, because the detached recycle calls weak_from_this.
struct SondrelASR::Private {};

std::shared_ptr<SondrelASR> SondrelASR::make(app::EngineSeams seams, library::RefusalLog& refusals,
                                             Options options) {
  return std::make_shared<SondrelASR>(Private{}, seams, refusals, std::move(options));
}

SondrelASR::SondrelASR(Private, app::EngineSeams seams, library::RefusalLog& refusals,
                       Options options)
    : seams_(seams),
      refusals_(refusals),
      options_(std::move(options)),
      processEnv_(seams.system.variables()),
      slotClock_(options_.slotClock ? *options_.slotClock : seams.clock),
      runEngine_(options_.runEngine),
      startServe_(options_.startServe),
      tasks_(TaskGroup::make()),
      // A pre-started engine's working folder goes with it.
      preSpawn_(std::make_shared<PreSpawnSlot>(
          tasks_, seams.clock,
          [fs = &seams.fs](const PreSpawnSlot::SessionPtr& session) {
            SondrelASR::removeWorkFolder(*fs, platform::parentPath(session->outputPath()));
          })),
      warmSlot_(std::make_shared<WarmEngineSlot>(options_.warmLimits, slotClock_)) {
  if (!runEngine_) {
    // The default runner captures copies and the shared waits_ record, not this. Reaching the
    // ready phase clears the recorded model wait, so modelWait stops reporting a download or lock
    // that is over.
    runEngine_ = [seams, bin = options_.engineBin, waits = waits_](
                     const std::string& input, const std::string& output, double timeout,
                     const app::EngineEnv& env, const ASRPhaseObserver& onPhase,
                     std::stop_token stop) {
      app::EngineClient client(bin, seams);
      return client.transcribeAudio(
          input, output, timeout, env,
          [onPhase, waits](app::EngineModelPhase phase) {
            if (phase == app::EngineModelPhase::ready) {
              std::lock_guard lock(waits->mu);
              waits->wait.reset();
            }
            if (onPhase) onPhase(internal::asrPhase(phase));
          },
          stop,
          // The facts land before the phase that says to look at them.
          [waits](const library::SpeechModelWait& wait) {
            std::lock_guard lock(waits->mu);
            waits->wait = wait;
          });
    };
  }
  if (!startServe_) {
    startServe_ = [seams, readyTimeout = options_.readyTimeout](
                      const std::string& engineBin, const app::EngineEnv& env, double idleExit,
                      long maxJobs, app::EngineServeSession::PhaseObserver onPhase,
                      app::EngineServeSession::Spawned onSpawned, std::stop_token stop) {
      return app::EngineServeSession::start(seams, engineBin, env, idleExit, maxJobs, readyTimeout,
                                            std::move(onPhase), std::move(onSpawned), stop);
    };
  }
}

// The order matters. The stop request reaches starts that are under way, abandoning the slots ends
// what they hold and turns later deliveries away, and waitIdle then lets the tasks finish while
// the members they use still exist.
SondrelASR::~SondrelASR() {
  // An engine process must never outlive the engine that started it.
  shutdown_.request_stop();
  preSpawn_->abandonNow();
  warmSlot_->abandonNow();
  tasks_->waitIdle();
}

std::expected<void, DictationASRError> SondrelASR::checkEngine() {
  if (options_.engineBin.empty()) {
    return std::unexpected(failed("the Klovi engine isn't available in this build"));
  }
  if (!DictationASRFactory::isExecutableRegularFile(seams_.fs, options_.engineBin)) {
    return std::unexpected(failed("the Klovi engine isn't executable at " + options_.engineBin));
  }
  return {};
}

bool SondrelASR::engineUsable() { return checkEngine().has_value(); }

std::optional<SpeechModelFacts> SondrelASR::speechModel() {
  const app::EngineEnv env = engineEnv();
  const auto named = env.find("SONDREL_MODEL");
  // An empty SONDREL_MODEL counts as unset here, so the default model is the one described.
  const std::string model = named != env.end() && !named->second.empty()
                                ? named->second
                                : std::string(engine::LocalModelResolver::kDefaultModel);
  return SpeechModelFacts::of(model, engine::LocalModelResolver::defaultRoot(seams_.system),
                              seams_.fs);
}

std::optional<library::SpeechModelWait> SondrelASR::modelWait() {
  std::lock_guard lock(waits_->mu);
  return waits_->wait;
}

// Loads nothing and starts no process; it answers at once with the same check that transcribe
// makes.
std::expected<void, DictationASRError> SondrelASR::warm(std::stop_token stop) {
  (void)stop;
  return checkEngine();
}

// Builds the engine's settings from two keys, with the environment captured at construction
// winning over the settings file. LANGUAGE is the exception when it holds a colon: "en_GB:en" is a
// gettext list of locales and not one language, so it is skipped and the file is asked. With
// LANGUAGE set to "de" the file's LANGUAGE is not used. A key found in neither place is left out.
app::EngineEnv SondrelASR::engineEnv() {
  app::EngineEnv env;
  std::optional<library::EnvFileReader::Values> file;
  for (const char* key : {"SONDREL_MODEL", "LANGUAGE"}) {
    auto it = processEnv_.find(key);
    const bool localeList = it != processEnv_.end() && std::string_view(key) == "LANGUAGE" &&
                            it->second.find(':') != std::string::npos;
    if (it != processEnv_.end() && !localeList) {
      env[key] = it->second;
      continue;
    }
    // The file is parsed on first need and kept for the second key, so one call parses it at most
    // once and not at all when the environment settles both.
    if (!file) {
      const std::string home =
          library::EnvFileReader::defaultHome(seams_.system.variables(), seams_.system);
      file = library::EnvFileReader::parse(seams_.fs, options_.configEnvPath, home, refusals_);
    }
    if (auto value = file->find(key); value != file->end()) env[key] = value->second;
  }
  return env;
}

bool SondrelASR::warmOn() {
  std::lock_guard lock(mu_);
  return warmIdleExit_.has_value();
}

std::string SondrelASR::describeArmFailure(const app::EngineSessionStartFailure& failure) {
  using Kind = app::EngineSessionStartFailure::Kind;
  switch (failure.kind) {
    case Kind::spawnFailed:
      return "arm failed to spawn: " + internal::tameForLog(failure.text, 200);
    case Kind::diedBeforeReady:
      return "the engine exited before serving: " + internal::tameForLog(failure.text, 200);
    case Kind::noEngine:
      return "arm failed: no engine binary";
    case Kind::lockBusy:
      return "not armed: another klovi-engine holds the model lock";
  }
  return {};
}

// Starts a warm server in the background and returns without waiting for it to be ready. It does
// nothing while the warm engine is off or when beginArm refuses an epoch, so callers may ask for a
// server freely. Failures found before the epoch exists are noted with no epoch; later ones carry
// theirs.
void SondrelASR::armWarmEngine() {
  std::optional<std::int64_t> idle;
  {
    std::lock_guard lock(mu_);
    // Copied out so that mu_ is not held during the file check and the slot calls below.
    idle = warmIdleExit_;
  }
  if (!idle) return;
  if (options_.engineBin.empty()) {
    warmSlot_->noteArmFailure("no engine binary in this build", std::nullopt);
    return;
  }
  if (!DictationASRFactory::isExecutableRegularFile(seams_.fs, options_.engineBin)) {
    warmSlot_->noteArmFailure(
        "the engine at " + internal::tameForLog(options_.engineBin, 200) + " is not executable",
        std::nullopt);
    return;
  }
  std::optional<std::int64_t> epoch = warmSlot_->beginArm();
  if (!epoch) return;
  const app::EngineEnv env = engineEnv();
  std::weak_ptr<WarmEngineSlot> weakSlot = warmSlot_;
  WarmEngineSlot::ArmTask task = WarmEngineSlot::ArmTask::start(
      *tasks_,
      [weakSlot, epoch = *epoch, env, idle = *idle, start = startServe_, bin = options_.engineBin,
       maxJobs = options_.warmLimits.maxJobs, stop = shutdown_.get_token()] {
        // The session keeps its observers: they hold the slot weakly, so a
        // held server does not keep its own slot alive.
        auto started = start(
            bin, env, static_cast<double>(idle), static_cast<long>(maxJobs),
            [weakSlot, epoch](app::EngineModelPhase phase) {
              if (auto slot = weakSlot.lock()) slot->notePhase(internal::asrPhase(phase), epoch);
            },
            [weakSlot, epoch](const ServeSessionPtr& session) {
              if (auto slot = weakSlot.lock()) {
                (void)slot->registerInFlight(session, epoch);
              } else {
                // With the slot gone nobody could borrow this server, so it is closed as soon as
                // it is spawned, without waiting for its model to load.
                session->closeNow();
              }
            },
            stop);
        auto slot = weakSlot.lock();
        if (!started) {
          if (slot) {
            slot->noteArmFailure(describeArmFailure(started.error()), epoch);
            // A busy model lock is reported to the slot differently from the other failures, since
            // it comes from another engine and not from this one.
            slot->failArm(epoch,
                          started.error().kind != app::EngineSessionStartFailure::Kind::lockBusy);
          }
          return false;
        }
        ServeSessionPtr session = *started;
        // The settings the server was started with go into the slot beside it; transcribe later
        // passes borrow a freshly built set.
        if (slot && slot->publish(session, epoch, env)) {
          session->onExit([weakSlot, epoch](const app::EngineServeSession::ExitInfo& info) {
            if (auto exited = weakSlot.lock()) exited->noteExit(epoch, info);
          });
          return true;
        }
        // The slot is gone or did not accept this epoch's server, so the task that started the
        // server has to close it.
        session->close();
        if (slot) slot->clearInFlight(epoch);
        return false;
      });
  // If the slot refuses the task, a second task in the group waits for it, so the caller is not
  // held up.
  if (!warmSlot_->parkArm(task, *epoch)) {
    Task<bool>::start(*tasks_, [task] { return task.wait(); });
  }
}

// Prepares an engine while the user is still recording. The pre-spawn epoch is opened even if a
// warm server will do the work, because that is what displaces the engine of an earlier capture.
// Reaping that engine can hold this call for a while, up to 2 s if it is still loading.
void SondrelASR::beginCapture(QuickNoteCaptureID capture) {
  if (!engineUsable()) return;
  const app::EngineEnv env = engineEnv();
  auto begun = preSpawn_->beginEpoch(capture);
  if (!begun) return;
  begun->second.reap();
  if (warmOn()) {
    if (warmSlot_->holdsServer() || warmSlot_->armInFlight()) return;
    armWarmEngine();
    // Arming may have come to nothing, for example when beginArm refused. The capture then gets a
    // pre-spawned engine like one made with the warm engine off.
    if (warmSlot_->armInFlight() || warmSlot_->holdsServer()) return;
  }
  {
    std::lock_guard lock(mu_);
    // transcribe compares against this to skip the warm route for a capture that has its own
    // engine starting.
    preSpawnedCapture_ = capture;
  }
  const std::int64_t epoch = begun->first;
  std::weak_ptr<PreSpawnSlot> weakSlot = preSpawn_;
  PreSpawnSlot::StartTask task = PreSpawnSlot::StartTask::start(
      *tasks_,
      [this, weakSlot, epoch, env, stop = shutdown_.get_token(),
       tasks = tasks_]() -> PreSpawnSlot::SessionPtr {
        // `this` outlives the task: the destructor waits for every task.
        auto folder = makeWorkFolder("klovi-qn-pre-");
        if (!folder) return nullptr;
        auto abandonStale = [weakSlot, epoch](const PreSpawnSlot::SessionPtr& session) {
          auto slot = weakSlot.lock();
          // Publishing doubles as the staleness test: published and claimPending both mean
          // somebody wants the session, and a vanished slot counts as stale.
          return !slot || slot->publish(session, epoch) == PreSpawnSlot::PublishOutcome::stale;
        };
        auto started = app::EngineTranscribeSession::start(
            seams_, options_.engineBin, platform::joinPath(*folder, kTranscriptName), env,
            options_.readyTimeout,
            [weakSlot, epoch](app::EngineModelPhase phase) {
              if (auto slot = weakSlot.lock()) slot->notePhase(internal::asrPhase(phase), epoch);
            },
            [abandonStale, tasks](const PreSpawnSlot::SessionPtr& session) {
              if (abandonStale(session)) {
                // Abandoning runs as its own task so that the spawn callback returns promptly to
                // the start it was called from.
                Task<bool>::start(*tasks, [session] {
                  session->abandon();
                  return true;
                });
              }
            },
            stop);
        if (!started) {
          removeWorkFolder(*folder);
          return nullptr;
        }
        PreSpawnSlot::SessionPtr session = *started;
        // Asked again because the epoch may have moved on while the model loaded, after the first
        // publish at spawn time had succeeded.
        if (abandonStale(session)) {
          session->abandon();
          removeWorkFolder(*folder);
          return nullptr;
        }
        return session;
      });
  // A refusal means the epoch has already moved on. The task finds that out through publish and
  // cleans up after itself, and this call waits until it has.
  if (!preSpawn_->park(task, epoch)) (void)task.wait();
}

void SondrelASR::abandonCapture(QuickNoteCaptureID capture) { preSpawn_->abandonExisting(capture); }

void SondrelASR::abandonCaptureNow() {
  preSpawn_->abandonNow();
  warmSlot_->abandonNow();
}

void SondrelASR::awaitRecycle() {
  std::optional<Task<bool>> recycle;
  {
    std::lock_guard lock(mu_);
    // The handle is copied and waited on without mu_, because the recycle task takes mu_ in its
    // last steps and could not finish otherwise.
    recycle = recycleTask_;
  }
  if (recycle) (void)recycle->wait();
}

void SondrelASR::setWarmEngine(bool enabled) {
  if (!enabled) {
    {
      std::lock_guard lock(mu_);
      // Cleared before the recycle is awaited: that task ends by calling armWarmEngine, which
      // returns early once no idle time is set. In the other order a fresh server could be armed
      // just after this call switched it off.
      warmIdleExit_.reset();
    }
    awaitRecycle();
    warmSlot_->abandon();
    return;
  }
  warmSlot_->liftArmSuppression();
  std::optional<std::int64_t> idle = WarmEngineConfig::resolve(processEnv_, options_.configEnvPath,
                                                               seams_.fs, seams_.system, refusals_);
  {
    std::lock_guard lock(mu_);
    warmIdleExit_ = idle;
  }
  if (idle) {
    armWarmEngine();
  } else {
    // No resolved idle time means the configuration keeps the warm engine off, so this path ends
    // as a disable does.
    awaitRecycle();
    warmSlot_->abandon();
  }
}

std::optional<DictationTranscribeRoute> SondrelASR::lastTranscribeRoute() {
  std::lock_guard lock(mu_);
  return lastRoute_;
}

DictationTranscribeReport SondrelASR::lastTranscribeReport() {
  std::lock_guard lock(mu_);
  return {lastRoute_, lastWarmNote_};
}

std::optional<std::string> SondrelASR::warmEngineNote() {
  {
    std::lock_guard lock(mu_);
    // After a warm transcription there is nothing to explain, so no note is given, even if the
    // warm engine has been switched off since.
    if (lastRoute_ == DictationTranscribeRoute::warmEngine) return std::nullopt;
    if (!warmIdleExit_) return std::string(kWarmOffNote);
  }
  return warmSlot_->diagnosticNote();
}

std::optional<std::string> SondrelASR::fallBackNote() {
  if (!warmOn()) return std::string(kWarmOffNote);
  return warmSlot_->diagnosticNote();
}

// Route and note are set under one lock so that lastTranscribeReport returns a matching pair. Runs
// that fail before reaching this call leave the previous pair in place.
void SondrelASR::recordRoute(DictationTranscribeRoute route,
                             const std::optional<std::string>& note) {
  std::lock_guard lock(mu_);
  lastRoute_ = route;
  lastWarmNote_ = note;
}

}  // namespace klovi::voice
