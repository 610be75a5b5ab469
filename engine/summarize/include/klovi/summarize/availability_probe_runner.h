// AvailabilityProbeRunner: an LLMRunner that answers questions about model
// files exactly like the runner it wraps but never generates.
//
// The provider check builds its providers around one, so resolving and
// availability tests see the true state of the model files while nothing
// the check does can take the model lock, download or load a model.
//
// Immutable; thread-safe when the wrapped runner is.
#pragma once

#include <memory>
#include <utility>

#include "klovi/summarize/llm_runner.h"

namespace klovi::summarize {

class AvailabilityProbeRunner final : public LLMRunner {
 public:
  // Requires: `wrapped` is not null.
  explicit AvailabilityProbeRunner(std::shared_ptr<const LLMRunner> wrapped)
      : wrapped_(std::move(wrapped)) {}

  using LLMRunner::generate;

  // Fails at once with LLMRunnerError::generationRefused(); the wrapped
  // runner is not called.
  [[nodiscard]] std::expected<std::string, LLMRunnerError> generate(
      std::string_view modelId, std::string_view system, std::string_view prompt,
      std::int64_t maxTokens, std::optional<double> lockTimeout) const override;

  // The wrapped runner's answers, unchanged.
  bool hasLocalFiles(std::string_view modelId) const override;
  bool isCached(std::string_view modelId) const override;
  std::optional<std::string> fetchRefusal(std::string_view modelId) const override;

  const std::shared_ptr<const LLMRunner>& wrapped() const { return wrapped_; }

 private:
  std::shared_ptr<const LLMRunner> wrapped_;
};

}  // namespace klovi::summarize
