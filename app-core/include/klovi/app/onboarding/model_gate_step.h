// app::ModelGateStep: the walkthrough step "models". Its goal: the speech
// model is downloaded and warmed up, and a summary model is ready (the
// on-device one, or a cloud provider verified by CloudSummaryVerification).
// Its work starts the engine's warm-up in the background and returns at
// once, so the user walks on while the models arrive; WarmupState shows the
// progress. Readiness is read from the engine's warm-up markers
// (engine/engine-core/FORMAT.md) in <home>/Documents/huggingface/models/
// velmarin: ".klovi-warmup-ok-<speech model>" naming
// "openai_whisper-<speech model>" beside a non-empty model folder
// sondrel-coreml/openai_whisper-<speech model>, and ".klovi-warmup-ok-llm-3b"
// naming the on-device summary model, whose GGUF build lies in the
// language-model cache. The step never reads model weights.
//
// The speech model is resolved afresh at every use (SONDREL_MODEL of the
// process environment, then of the settings file, then the default), so a
// changed setting takes effect at once.
//
// Threading: probe(), the readiness reads and the warm-up calls may come
// from any thread, one at a time (startBackgroundWarmup and cancelWarmup
// are not safe against each other on two threads). Each warm-up runs on a
// thread of its own, after the one before it has ended; the destructor
// cancels the warm-up and joins it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/app/onboarding/cloud_summary_verification.h"
#include "klovi/app/onboarding/warmup_state.h"
#include "klovi/app/onboarding/wizard_step.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/exit_latch.h"

namespace klovi::app {

class ModelGateStep final : public WizardStep {
 public:
  static constexpr std::string_view kID = "models";
  static constexpr const char* kReadinessCopy =
      "Ready for your first notes. Klovi may download larger models on demand for longer "
      "meetings.";
  static constexpr std::string_view kLLMModelName = "mlx-community/Llama-3.2-3B-Instruct-4bit";
  // Where the engine keeps the on-device summary model's GGUF build.
  static constexpr std::string_view kLLMCacheFolder =
      ".cache/huggingface/hub/models--bartowski--Llama-3.2-3B-Instruct-GGUF";

  // One warm-up run: ended when its latch fires; then `error` tells how.
  struct Warmup {
    std::shared_ptr<platform::ExitLatch> done = std::make_shared<platform::ExitLatch>();
    std::optional<EngineCallError> error;  // read after done fired
    std::string model;
    std::jthread thread;
  };

  // `storage` may be null (the cloud flag then reads false). Requires: the
  // seams, `refusals` and `storage` outlive the step.
  ModelGateStep(AppEnvironment env, std::optional<std::string> whisperModel,
                std::map<std::string, std::string> processEnv, FlagStorage* storage,
                EngineSeams seams, library::RefusalLog& refusals);
  ~ModelGateStep() override;
  ModelGateStep(const ModelGateStep&) = delete;
  ModelGateStep& operator=(const ModelGateStep&) = delete;

  std::string_view id() const override { return kID; }
  // satisfied after a warm-up of this process ended ready for the current
  // model, or when the speech marker and either the summary marker or the
  // cloud flag say so; needsWork otherwise. Never blocked.
  StepOutcome probe() override;
  // Starts the warm-up; never fails.
  [[nodiscard]] std::expected<void, StepError> work() override;
  // satisfied: the walkthrough moves on while the warm-up runs.
  StepOutcome verify() override { return StepOutcome::satisfied(); }

  // The warm-up under way or ready for the current model, or a new one
  // (after a failure, or for another model) that starts once the one
  // before has ended. Never blocks.
  std::shared_ptr<Warmup> startBackgroundWarmup();
  // Asks the current warm-up to stop (the engine is stopped); it then ends
  // failed, or untouched when the engine had not started.
  void cancelWarmup();

  bool needsBackgroundWarmup();
  bool transcriptionModelReady();
  bool onDeviceSummaryModelReady();

  WarmupState& warmupState() { return warmupState_; }
  CloudSummaryVerification& cloudVerification() { return cloudVerification_; }
  void invalidateCloudSummaryVerifications() { cloudVerification_.invalidate(); }

  std::string currentModel();
  // Whether <markerFolder>/.klovi-warmup-ok-<stem> is a JSON object whose
  // "model" is `expectedModel`, beside a `modelDir` with an entry.
  static bool markerValid(platform::FileSystem& fs, const std::string& markerFolder,
                          const std::string& stem, const std::string& expectedModel,
                          const std::string& modelDir);

 private:
  std::string markerFolder() const;
  bool whisperMarkerValid(const std::string& model);

  AppEnvironment env_;
  std::optional<std::string> whisperModelOverride_;
  std::map<std::string, std::string> processEnv_;
  FlagStorage* storage_;
  EngineSeams seams_;
  library::RefusalLog& refusals_;
  WarmupState warmupState_;
  CloudSummaryVerification cloudVerification_;
  std::shared_ptr<Warmup> warmup_;
};

}  // namespace klovi::app
