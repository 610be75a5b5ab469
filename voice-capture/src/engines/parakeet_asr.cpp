/*
 * Transcribes a recording inside this process with a model that is loaded first and then kept.
 * transcribe starts or joins a shared warm-up, which takes the model-load lock, downloads the
 * model if needed and leaves the transcriber in manager_. run then takes that lock again, has a
 * transcript document written to a temporary folder and returns its text. mu_ guards the warm-up
 * state, and a generation number tells the current warm-up from a superseded one. Where both
 * mutexes are held, listenersMu_ is taken before mu_.
 */
#include "klovi/voice/engines/parakeet_asr.h"

#include <chrono>

#include "klovi/model_hub/model_hub_client.h"
#include "klovi/model_hub/model_load_lock.h"
#include "klovi/model_hub/speech_model_fetch.h"
#include "klovi/model_hub/speech_model_source.h"
#include "klovi/model_hub/staging_sweep.h"
#include "klovi/platform/file_util.h"
#include "klovi/transcription/sondrel_transcriber.h"
#include "klovi/transcription/transcription_run.h"
#include "klovi/voice/engines/engine_transcript_json.h"

namespace klovi::voice {
namespace {

// What the engine's own waits allow for the model-load lock in all.
constexpr std::chrono::seconds kLockBudget{14400};
// A freed lock may go unnoticed for about this long.
constexpr std::chrono::seconds kLockPoll{1};
// The transcript document of a run is read back whole; one of a dictation
// or quick note is a few kilobytes.
constexpr std::size_t kMaxTranscriptBytes = 64u << 20;

std::string lockPath(platform::Environment& env) {
  return engine::LocalModelResolver::defaultRoot(env) + "/models/velmarin/.klovi-model-load.lock";
}

enum class LockWait { held, stopped, timedOut };

// Takes `lock`, polling while another holder has it; `onWait` is told once
// when the first attempt finds it taken.
LockWait takeLock(engine::ModelLoadLock& lock, platform::Clock& clock, std::stop_token stop,
                  const std::function<void()>& onWait) {
  if (lock.tryAcquire()) return LockWait::held;
  onWait();
  const auto deadline = clock.monotonicNow() + kLockBudget;
  // The lock is tried once more before the deadline is looked at, so one freed during the last
  // pause is still taken. The budget of 14400 seconds, four hours, starts only after the first
  // failed attempt.
  while (!lock.tryAcquire()) {
    if (clock.monotonicNow() >= deadline) return LockWait::timedOut;
    if (!clock.waitFor(kLockPoll, stop)) return LockWait::stopped;
  }
  return LockWait::held;
}

}  // namespace

// make_shared needs a constructor it can call; this tag, defined only here, keeps code elsewhere
// from using that constructor directly.
struct ParakeetASR::Private {};

std::shared_ptr<ParakeetASR> ParakeetASR::make(platform::Services services, Options options) {
  return std::make_shared<ParakeetASR>(Private{}, services, std::move(options));
}

ParakeetASR::ParakeetASR(Private, platform::Services services, Options options)
    : services_(services), options_(std::move(options)), tasks_(TaskGroup::make()) {
  if (options_.modelRoot.empty()) {
    options_.modelRoot = engine::LocalModelResolver::defaultRoot(services_.env);
  }
  if (options_.model.empty()) options_.model = engine::LocalModelResolver::kDefaultModel;
}

ParakeetASR::~ParakeetASR() {
  {
    // ensureWarmTask replaces warmStop_ under mu_, so the stop must be requested under it too. The
    // lock is gone before waitIdle, because the finishing warm-up takes mu_ itself and would
    // otherwise never end.
    std::lock_guard lock(mu_);
    warmStop_.request_stop();
  }
  tasks_->waitIdle();
}

std::int64_t ParakeetASR::warmGeneration() {
  std::lock_guard lock(mu_);
  return warmGeneration_;
}

// Returns the warm-up all callers share, starting one if there is none. A finished successful task
// stays in warmTask_, so later calls get its result at once.
std::pair<ParakeetASR::WarmTask, std::int64_t> ParakeetASR::ensureWarmTask() {
  std::lock_guard lock(mu_);
  if (warmTask_) return {*warmTask_, warmGeneration_};
  // The number is raised before the task starts, so the task's first phase already finds its own
  // generation current.
  const std::int64_t generation = ++warmGeneration_;
  warmStop_ = std::stop_source();
  phase_.reset();
  // `this` outlives the task: the destructor waits for it.
  warmTask_ = WarmTask::start(*tasks_, [this, generation, stop = warmStop_.get_token()] {
    return performWarm(generation, stop);
  });
  return {*warmTask_, generation};
}

// Waits in steps of 50 milliseconds to notice the caller's stop. That stop ends only this caller's
// wait; the warm-up runs on for others, since it listens to warmStop_ alone.
ParakeetASR::WarmResult ParakeetASR::warm(std::stop_token stop) {
  auto [task, generation] = ensureWarmTask();
  std::optional<WarmResult> result;
  while (!(result = task.waitFor(services_.clock, std::chrono::milliseconds(50)))) {
    if (stop.stop_requested()) return std::unexpected(DictationASRError::cancelled());
  }
  if (!*result) {
    std::lock_guard lock(mu_);
    // A failed task is dropped so that the next call tries again. Several callers may see the same
    // failure: if one clears generation 3 and a new call starts 4, a late waiter of 3 must not
    // drop the task of 4.
    if (generation == warmGeneration_) warmTask_.reset();
  }
  return *result;
}

// Abandons a warm-up that has not succeeded, so that the next warm starts afresh. A loaded model
// is kept.
void ParakeetASR::invalidateWarm() {
  std::lock_guard lock(mu_);
  if (succeededGeneration_ == warmGeneration_ || !warmTask_) return;
  warmStop_.request_stop();
  warmTask_.reset();
  phase_.reset();
  // From here the abandoned task's phases and its success no longer match the current generation
  // and are ignored.
  ++warmGeneration_;
}

void ParakeetASR::notePhase(ASRModelPhase phase, std::int64_t generation) {
  // Held through the calls below, so observers hear phases in order and hear none once transcribe
  // has erased them. mu_ is released before the calls, so an observer may ask for warmGeneration.
  std::lock_guard telling(listenersMu_);
  {
    std::lock_guard lock(mu_);
    // A superseded warm-up's phases are nobody's news.
    if (generation != warmGeneration_) return;
    phase_ = phase;
  }
  for (const auto& entry : listeners_) entry.second(phase);
}

ParakeetASR::WarmResult ParakeetASR::performWarm(std::int64_t generation, std::stop_token stop) {
  std::expected<void, std::string> done;
  if (options_.warmBodyOverride) {
    done = options_.warmBodyOverride(stop);
  } else {
    done = fetchAndLoad(generation, stop);
  }
  std::lock_guard lock(mu_);
  // Its phases end with it: a later transcription waits for nothing.
  if (generation == warmGeneration_) phase_.reset();
  if (!done) {
    return std::unexpected(
        DictationASRError::transcriptionFailed("Parakeet model load failed: " + done.error()));
  }
  // Marks this generation as loaded, which is what makes invalidateWarm leave it alone.
  if (generation == warmGeneration_) succeededGeneration_ = generation;
  return {};
}

// The lock covers the whole of resolving, downloading and loading, so that engines sharing the
// lock file do not do this work at the same time. The transcriber is published only after every
// step has succeeded.
std::expected<void, std::string> ParakeetASR::fetchAndLoad(std::int64_t generation,
                                                           std::stop_token stop) {
  using engine::LocalModelResolver;
  notePhase(ASRModelPhase::preparing, generation);
  auto opened = engine::ModelLoadLock::open(services_.fs, lockPath(services_.env));
  if (!opened) return std::unexpected(opened.error().description());
  engine::ModelLoadLock lock = std::move(*opened);
  bool waited = false;
  switch (takeLock(lock, services_.clock, stop, [&] {
    waited = true;
    notePhase(ASRModelPhase::waitingForLock, generation);
  })) {
    case LockWait::held:
      break;
    case LockWait::stopped:
      return std::unexpected(std::string("the warm-up was cancelled"));
    case LockWait::timedOut:
      return std::unexpected(std::string("the model-load lock stayed taken by another engine"));
  }
  // The lock is dropped with the object on every way out.
  if (waited) notePhase(ASRModelPhase::preparing, generation);
  // Resolved only once the lock is held, so a model fetched by the previous holder can be found
  // locally.
  engine::WhisperModelSource source =
      LocalModelResolver::resolve(services_.fs, options_.model, options_.modelRoot);
  if (source.kind == engine::WhisperModelSource::Kind::kRemote) {
    notePhase(ASRModelPhase::downloading, generation);
    std::optional<std::string> staging =
        engine::ModelDownloadStaging::createUserTemporaryDirectory(services_.fs, services_.env);
    if (!staging) return std::unexpected("cannot create the folder for partial model downloads");
    engine::HubClientOptions hub;
    hub.stagingDirectory = *staging;
    engine::readHubEnvironment(services_.env, hub);
    engine::ModelHubClient client(services_.http, services_.fs, hub);
    auto folder = engine::SpeechModelFetch::fetch(client, options_.model, options_.modelRoot);
    if (!folder) return std::unexpected(folder.error().description);
    // From here on a downloaded model is treated as a local folder, and create is not handed the
    // remote source.
    source = engine::WhisperModelSource::localFolder(*folder);
  }
  // Last check before loading: the stop token is not passed to the fetch or to create.
  if (stop.stop_requested()) return std::unexpected(std::string("the warm-up was cancelled"));
  auto transcriber =
      engine::SondrelTranscriber::create(services_.fs, source, options_.language, services_.env);
  if (!transcriber) return std::unexpected(transcriber.error().description());
  {
    std::lock_guard guard(mu_);
    manager_ = std::shared_ptr<engine::SondrelTranscriber>(std::move(*transcriber));
  }
  notePhase(ASRModelPhase::ready, generation);
  return {};
}

TranscribeResult ParakeetASR::transcribe(const std::string& file, std::stop_token stop) {
  return transcribe(file, ASRPhaseObserver(), stop);
}

TranscribeResult ParakeetASR::transcribe(const std::string& file, const ASRPhaseObserver& onPhase,
                                         std::stop_token stop) {
  // Checked before the warm-up, so that a missing recording does not cost a model load.
  if (!services_.fs.stat(file)) {
    return std::unexpected(DictationASRError::audioFileNotFound(file));
  }
  std::optional<std::uint64_t> listener;
  if (onPhase) {
    // Registering and telling the current phase happen under one hold of listenersMu_, so no phase
    // from the warm-up can slip in between and be heard out of order.
    std::lock_guard telling(listenersMu_);
    listener = nextListener_++;
    listeners_.emplace(*listener, onPhase);
    std::optional<ASRModelPhase> now;
    {
      std::lock_guard lock(mu_);
      now = phase_;
    }
    // Where the warm-up already is, for a transcription that joins it.
    if (now) onPhase(*now);
  }
  auto warmed = warm(stop);
  // Done before any return below, so a failed or stopped warm-up leaves no observer behind.
  if (listener) {
    std::lock_guard telling(listenersMu_);
    listeners_.erase(*listener);
  }
  if (!warmed) return std::unexpected(warmed.error());
  if (stop.stop_requested()) return std::unexpected(DictationASRError::cancelled());
  std::shared_ptr<engine::SondrelTranscriber> manager;
  {
    std::lock_guard lock(mu_);
    // The copied pointer keeps the transcriber alive for this run even if manager_ is replaced
    // meanwhile.
    manager = manager_;
  }
  if (!manager) {
    return std::unexpected(
        DictationASRError::transcriptionFailed("Parakeet manager missing after warm()"));
  }
  return run(file, *manager, onPhase, stop);
}

// Takes the lock afresh, since the warm-up released its own when it ended, and tells waits to this
// caller's observer alone.
TranscribeResult ParakeetASR::run(const std::string& file, engine::SondrelTranscriber& manager,
                                  const ASRPhaseObserver& onPhase, std::stop_token stop) {
  auto opened = engine::ModelLoadLock::open(services_.fs, lockPath(services_.env));
  if (!opened) {
    return std::unexpected(DictationASRError::transcriptionFailed(opened.error().description()));
  }
  engine::ModelLoadLock lock = std::move(*opened);
  bool waited = false;
  switch (takeLock(lock, services_.clock, stop, [&] {
    waited = true;
    if (onPhase) onPhase(ASRModelPhase::waitingForLock);
  })) {
    case LockWait::held:
      break;
    case LockWait::stopped:
      return std::unexpected(DictationASRError::cancelled());
    case LockWait::timedOut:
      return std::unexpected(DictationASRError::transcriptionFailed(
          "the model-load lock stayed taken by another engine"));
  }
  // The model is already loaded, so after a wait the phase goes straight back to ready.
  if (waited && onPhase) onPhase(ASRModelPhase::ready);

  // The engine's own run, so that a recording reads as the engine process
  // would read it: both tracks, filtered and merged, written as its
  // transcript document in a working folder of our own.
  const std::string tmp = services_.env.get("TMPDIR").value_or("");
  // The random part keeps runs at the same time apart, and mode 0700 keeps the transcript to its
  // owner.
  const std::string folder =
      platform::joinPath(tmp.empty() ? "/tmp" : tmp, "klovi-qn-inproc-" + services_.random.uuid());
  if (auto made = services_.fs.createDirectories(folder, 0700); !made) {
    return std::unexpected(DictationASRError::transcriptionFailed(made.error().toString()));
  }
  const std::string document = folder + "/transcript.json";
  auto cleanUp = [&] {
    // Leftovers of a failed clean-up are a temporary folder's; the
    // transcription's outcome does not depend on them.
    (void)services_.fs.unlink(document);
    (void)services_.fs.removeDirectory(folder);
  };
  const engine::TranscriptionContext context{services_.fs, services_.env, services_.clock};
  auto written = engine::transcribeRecording(
      file, document, manager, [](int) {}, context);
  // Reading back and cleaning up need no model, so the next holder need not wait for them.
  lock.release();
  if (!written) {
    cleanUp();
    return std::unexpected(DictationASRError::transcriptionFailed(written.error().description()));
  }
  auto bytes = platform::readFile(services_.fs, document, kMaxTranscriptBytes);
  // The bytes are in memory by now, so the folder can go whether or not the read succeeded.
  cleanUp();
  if (!bytes) {
    return std::unexpected(DictationASRError::transcriptionFailed(bytes.error().toString()));
  }
  auto text = EngineTranscriptJSON::flattenedText(*bytes);
  if (!text) {
    return std::unexpected(
        DictationASRError::transcriptionFailed("the transcript could not be read back"));
  }
  // Silence gives an empty string here, which counts as a successful transcription.
  return std::move(*text);
}

}  // namespace klovi::voice
