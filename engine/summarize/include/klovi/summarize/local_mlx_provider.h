// LocalMLXProvider: the SummarizeProvider named "local-mlx". It writes a
// summary on this machine through an LLMRunner (MLXLLMRunner in the engine,
// an AvailabilityProbeRunner in provider checks) and turns the runner's text
// or error into a SummarizeOutcome. It also prepares the environment of the
// on-device fallback that runs after another provider failed, pinning a
// model that is already on disk so that a fallback starts no large download.
//
// Immutable; any thread may call it. summarize() blocks for the generation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/summarize/env_map.h"
#include "klovi/summarize/llm_runner.h"
#include "klovi/summarize/summarize_provider.h"

namespace klovi::summarize {

class LocalMLXProvider final : public SummarizeProvider {
 public:
  static constexpr std::string_view kName = "local-mlx";
  static constexpr std::string_view kFallbackPinKey = "KLOVI_FALLBACK_MODEL_PIN";

  // Answers the installed memory in bytes.
  using MemorySource = std::function<std::uint64_t()>;

  // The machine's installed physical memory in bytes (0 when unknown).
  static std::uint64_t installedMemory();

  // Requires: `runner` is not null. `memory` none: installedMemory().
  explicit LocalMLXProvider(std::shared_ptr<const LLMRunner> runner, MemorySource memory = {});

  std::string name() const override { return std::string(kName); }

  // The runner has local files (complete or not) of the configured model.
  bool isAvailable(const EnvMap& env) const override;

  using SummarizeProvider::summarize;

  // One generation with the options' model id when given and non-empty,
  // else LocalMLXModel::choose() on the transcript as received, and the
  // options' lock time-out. A non-empty text after trimming is the summary;
  // an empty one fails with other/unusableResponse; a lockContended error
  // with other/lockContended; any other error with other/generationFailed.
  // `model` always names the model asked for. Writes nothing, never retries.
  [[nodiscard]] SummarizeOutcome summarize(
      std::string_view transcript, std::string_view system, std::int64_t maxTokens,
      const EnvMap& env, const std::optional<SummarizeOptions>& options) const override;

  // The runner holds a complete snapshot of the configured model.
  bool hasCompleteModel(const EnvMap& env) const;

  // The environment of an on-device fallback run: unchanged under an
  // explicit override; otherwise LLM_MODEL_OVERRIDE and
  // KLOVI_FALLBACK_MODEL_PIN both set to the model the fallback is to run
  // (the default with `pinned`, else the largest complete model at or below
  // the choice), or unchanged when the candidates need no pin. Asks the
  // runner about snapshots only.
  EnvMap fallbackEnvironment(const EnvMap& env, std::string_view transcript,
                             std::uint64_t physicalMemory, bool pinned) const;

  // The pin when it is non-empty and equals the override (both trimmed).
  static std::optional<std::string> pinnedFallbackModel(const EnvMap& env);

  const std::shared_ptr<const LLMRunner>& runner() const { return runner_; }

 private:
  std::shared_ptr<const LLMRunner> runner_;
  MemorySource memory_;
};

}  // namespace klovi::summarize
