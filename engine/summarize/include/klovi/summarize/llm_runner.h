// LLMRunner: the on-device text generator behind the "local-mlx" provider.
//
// Blocking calls. Implementations are immutable once built and may be called
// from several threads; exclusion around the model is the runner's own
// (its cross-process load lock).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/summarize/llm_runner_error.h"

namespace klovi::summarize {

class LLMRunner {
 public:
  virtual ~LLMRunner() = default;

  // Generates an answer to `prompt` under the system prompt `system` with at
  // most `maxTokens` tokens, from the model-hub repository `modelId` (e.g.
  // "mlx-community/Llama-3.2-3B-Instruct-4bit"). With no `lockTimeout` the
  // runner waits for the cross-process model load lock as long as its own
  // default allows; with a number of seconds it waits that long and then
  // fails with lockContended if the lock is still held elsewhere. Returns the
  // generated text, untrimmed (possibly empty). Other failures carry their
  // own kind. Blocks for the whole generation.
  [[nodiscard]] virtual std::expected<std::string, LLMRunnerError> generate(
      std::string_view modelId, std::string_view system, std::string_view prompt,
      std::int64_t maxTokens, std::optional<double> lockTimeout) const = 0;

  // The same with no lock time-out; never ends in lockContended.
  // (Implementations that override generate() should add
  // `using LLMRunner::generate;` so this stays visible on them.)
  [[nodiscard]] std::expected<std::string, LLMRunnerError> generate(std::string_view modelId,
                                                                    std::string_view system,
                                                                    std::string_view prompt,
                                                                    std::int64_t maxTokens) const {
    return generate(modelId, system, prompt, maxTokens, std::nullopt);
  }

  // True when the model's repository folder exists in the local model cache,
  // complete or not. Does not block on the network.
  virtual bool hasLocalFiles(std::string_view modelId) const = 0;

  // True when a complete snapshot of the model is present, so that it loads
  // without any download. Does not block on the network.
  virtual bool isCached(std::string_view modelId) const = 0;

  // Why this runner could never download the model (one clause for a
  // person), or none when a download may work. Does not block on the
  // network. The default: none.
  virtual std::optional<std::string> fetchRefusal(std::string_view modelId) const {
    (void)modelId;
    return std::nullopt;
  }
};

}  // namespace klovi::summarize
