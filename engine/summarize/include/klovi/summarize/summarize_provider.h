// SummarizeProvider: one provider that turns a transcript and a system
// prompt into a summary ("openai", "anthropic", "azure", "ollama",
// "local-mlx").
//
// The Swift-style asynchronous calls of the design are blocking calls here:
// each returns when the work is done. A provider is immutable once built; one
// provider serves any number of concurrent calls from different threads.
//
// A derived provider that overrides summarize() brings the two conveniences
// back into its own scope with `using SummarizeProvider::summarize;`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/summarize/env_map.h"
#include "klovi/summarize/summarize_options.h"
#include "klovi/summarize/summarize_outcome.h"

namespace klovi::summarize {

class SummarizeProvider {
 public:
  virtual ~SummarizeProvider() = default;

  // The provider's wire name, lower case: what the dispatcher matches
  // LLM_PROVIDER and LLM_AUTO_ORDER against and what logs, sidecars, ledger
  // lines and footers show.
  virtual std::string name() const = 0;

  // Whether the provider can be used now without further setup, from `env`
  // (and, for the local server, one quick question to it). Never fails;
  // blocks for at most that question.
  virtual bool isAvailable(const EnvMap& env) const = 0;

  // Sends `transcript` (the user's message) with `system` (the system
  // prompt) and an answer budget of `maxTokens` tokens. Never fails by any
  // other route than the outcome: every failure, network or local, is a
  // SummarizeOutcome with an error class and a failure detail. Blocks until
  // the answer arrives or the call's deadline (options->requestDeadline)
  // lapses.
  [[nodiscard]] virtual SummarizeOutcome summarize(
      std::string_view transcript, std::string_view system, std::int64_t maxTokens,
      const EnvMap& env, const std::optional<SummarizeOptions>& options) const = 0;

  // The standard summary: SummarizeConstants::systemPrompt with its budget
  // (SummarizeConstants::maxTokens), no options.
  [[nodiscard]] SummarizeOutcome summarize(std::string_view transcript, const EnvMap& env) const;
  // The given prompt and budget, no options.
  [[nodiscard]] SummarizeOutcome summarize(std::string_view transcript, std::string_view system,
                                           std::int64_t maxTokens, const EnvMap& env) const;
};

}  // namespace klovi::summarize
