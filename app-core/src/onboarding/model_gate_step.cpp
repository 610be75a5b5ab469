#include "klovi/app/onboarding/model_gate_step.h"

#include "klovi/app/engine/engine_client.h"
#include "klovi/json/json_members.h"
#include "klovi/json/parser.h"
#include "klovi/platform/file_util.h"

namespace klovi::app {
namespace {

constexpr std::size_t kMaxMarkerBytes = 65536;
constexpr double kCloudDrainGraceSeconds = 5;

}  // namespace

ModelGateStep::ModelGateStep(AppEnvironment env, std::optional<std::string> whisperModel,
                             std::map<std::string, std::string> processEnv, FlagStorage* storage,
                             EngineSeams seams, library::RefusalLog& refusals)
    : env_(std::move(env)),
      whisperModelOverride_(std::move(whisperModel)),
      processEnv_(std::move(processEnv)),
      storage_(storage),
      seams_(seams),
      refusals_(refusals),
      cloudVerification_(storage, kCloudDrainGraceSeconds, seams.clock) {}

ModelGateStep::~ModelGateStep() {
  // The newest run waits for the one before it, which was asked to stop
  // when it was superseded; joining the newest ends them all, so none
  // outlives the step, whoever else still holds a run.
  if (warmup_ && warmup_->thread.joinable()) {
    warmup_->thread.request_stop();
    warmup_->thread.join();
  }
}

std::string ModelGateStep::currentModel() {
  if (whisperModelOverride_) return *whisperModelOverride_;
  return env_.resolvedWhisperModel(processEnv_, seams_.fs, seams_.system, refusals_);
}

std::string ModelGateStep::markerFolder() const {
  return env_.home + "/Documents/huggingface/models/velmarin";
}

bool ModelGateStep::markerValid(platform::FileSystem& fs, const std::string& markerFolder,
                                const std::string& stem, const std::string& expectedModel,
                                const std::string& modelDir) {
  auto bytes = platform::readFile(fs, markerFolder + "/.klovi-warmup-ok-" + stem, kMaxMarkerBytes);
  if (!bytes) return false;
  auto parsed = json::parseValue(*bytes);
  if (!parsed || parsed->objectValue() == nullptr) return false;
  const std::string* model = json::stringMember(*parsed->objectValue(), "model");
  if (model == nullptr || *model != expectedModel) return false;
  auto entries = fs.listDirectory(modelDir);
  return entries && !entries->empty();
}

bool ModelGateStep::whisperMarkerValid(const std::string& model) {
  return markerValid(seams_.fs, markerFolder(), model, "openai_whisper-" + model,
                     markerFolder() + "/sondrel-coreml/openai_whisper-" + model);
}

bool ModelGateStep::onDeviceSummaryModelReady() {
  return markerValid(seams_.fs, markerFolder(), "llm-3b", std::string(kLLMModelName),
                     env_.home + "/" + std::string(kLLMCacheFolder));
}

bool ModelGateStep::needsBackgroundWarmup() {
  return !whisperMarkerValid(currentModel()) || !onDeviceSummaryModelReady();
}

bool ModelGateStep::transcriptionModelReady() {
  const std::string model = currentModel();
  return warmupState_.isReady(model) || whisperMarkerValid(model);
}

StepOutcome ModelGateStep::probe() {
  const std::string model = currentModel();
  if (warmupState_.consumeReadyStatus(model)) return StepOutcome::satisfied();
  if (!whisperMarkerValid(model)) return StepOutcome::needsWork();
  if (onDeviceSummaryModelReady()) return StepOutcome::satisfied();
  return cloudVerification_.isVerified() ? StepOutcome::satisfied() : StepOutcome::needsWork();
}

std::expected<void, StepError> ModelGateStep::work() {
  (void)startBackgroundWarmup();  // it runs on; its outcome shows in warmupState()
  return {};
}

void ModelGateStep::cancelWarmup() {
  if (warmup_) warmup_->thread.request_stop();
}

std::shared_ptr<ModelGateStep::Warmup> ModelGateStep::startBackgroundWarmup() {
  const std::string model = currentModel();
  std::shared_ptr<Warmup> previous = std::move(warmup_);
  if (previous) {
    const auto terminal = warmupState_.terminal();
    const bool failed = terminal && terminal->kind == WarmupState::Terminal::Kind::failed;
    // A run cancelled before the engine started ended without touching the
    // state; it is as spent as a failed one.
    const bool spent = previous->done->fired() && previous->error.has_value();
    if (!failed && !spent && previous->model == model) {
      warmup_ = previous;
      return warmup_;
    }
    previous->thread.request_stop();
  }
  auto run = std::make_shared<Warmup>();
  run->model = model;
  Warmup* self = run.get();
  run->thread = std::jthread([this, self, previous, model](std::stop_token stop) mutable {
    // Two warm-ups never run the engine at once.
    if (previous) previous->done->wait();
    // The run before is no longer needed once it has ended; its thread is
    // joined here, off the caller's thread.
    previous.reset();
    if (stop.stop_requested()) {
      self->error = EngineCallError::cancelled();
      self->done->signal();
      return;
    }
    warmupState_.markStarted();
    EngineClient client(env_.engineBin(), seams_);
    auto result = client.runWarmup(
        {{"SONDREL_MODEL", model}},
        [this](const ProgressUpdate& update) { warmupState_.apply(update); }, stop);
    if (result) {
      warmupState_.markReady(model);
      // A setting changed during the warm-up resets the ready state at once.
      (void)warmupState_.consumeReadyStatus(currentModel());
    } else {
      warmupState_.markFailed(result.error());
      self->error = result.error();
    }
    self->done->signal();
  });
  warmup_ = run;
  return run;
}

}  // namespace klovi::app
