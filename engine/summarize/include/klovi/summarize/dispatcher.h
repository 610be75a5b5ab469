// Dispatcher: the ordered list of summarization providers of one engine run
// ("openai", "anthropic", "azure", "ollama", "local-mlx"), the choice of one
// from LLM_PROVIDER / LLM_AUTO_ORDER, and a summary run that follows any
// other provider's failure with one on-device attempt when the on-device
// model is already complete on disk.
//
// Immutable after construction; any thread may call it. resolve() blocks on
// the providers' availability tests, runWithFallback() on `run`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/summarize/env_map.h"
#include "klovi/summarize/llm_runner.h"
#include "klovi/summarize/local_mlx_provider.h"
#include "klovi/summarize/log_sink.h"
#include "klovi/summarize/reasoning_effort_memo.h"
#include "klovi/summarize/summarize_provider.h"
#include "klovi/summarize/templated_summarize_result.h"
#include "klovi/summarize/transport.h"

namespace klovi::summarize {

// The answer of Dispatcher::resolve(): a provider of the list with its own
// wire name, or the one-line reason why none was chosen.
class DispatchResolution {
 public:
  static DispatchResolution resolved(std::shared_ptr<const SummarizeProvider> provider,
                                     std::string name) {
    return DispatchResolution(std::move(provider), std::move(name), {});
  }
  static DispatchResolution unknown(std::string reason) {
    return DispatchResolution(nullptr, {}, std::move(reason));
  }

  bool isResolved() const { return provider_ != nullptr; }
  // Resolved only: the provider and its wire name.
  const std::shared_ptr<const SummarizeProvider>& provider() const { return provider_; }
  const std::string& name() const { return name_; }
  // Unknown only: the reason the caller prints unchanged.
  const std::string& reason() const { return reason_; }

 private:
  DispatchResolution(std::shared_ptr<const SummarizeProvider> provider, std::string name,
                     std::string reason)
      : provider_(std::move(provider)), name_(std::move(name)), reason_(std::move(reason)) {}

  std::shared_ptr<const SummarizeProvider> provider_;
  std::string name_;
  std::string reason_;
};

// The line that announces that the on-device model wrote a summary after
// `provider` failed.
namespace SummaryFallbackBreadcrumb {
inline constexpr std::string_view prefix = "klovi-summary-fallback:";
// prefix, one space and the failed provider's name; no line break.
std::string line(std::string_view provider);
}  // namespace SummaryFallbackBreadcrumb

class Dispatcher {
 public:
  using ProviderList = std::vector<std::shared_ptr<const SummarizeProvider>>;

  // The caller's templated summary with one provider under its wire name and
  // an environment. Reports every failure inside its result.
  using RunOperation = std::function<TemplatedSummarize::Result(
      const SummarizeProvider& provider, std::string_view name, const EnvMap& env)>;

  struct FallbackRun {
    // The result that counts: the first provider's, or the on-device one's
    // when the fallback produced a summary.
    TemplatedSummarize::Result result;
    // The wire name of the provider whose result `result` is.
    std::string providerName;
    // The provider that failed when the fallback wrote the summary.
    std::optional<std::string> fallbackFrom;

    bool usedFallback() const { return fallbackFrom.has_value(); }
    // None without a summary; else providerName and the result's model
    // trimmed of white space and line breaks.
    std::optional<SummaryAuthor> author() const;
  };

  static constexpr std::string_view kProviderKey = "LLM_PROVIDER";
  static constexpr std::string_view kAutoOrderKey = "LLM_AUTO_ORDER";
  static constexpr std::string_view kNoProviderReason =
      "no provider available (install mlx-lm or set a cloud key)";
  // Below this much memory an ollama reasoning failure pins the smallest
  // on-device model (30 GiB, strict comparison).
  static constexpr std::uint64_t kPinMemoryCeiling = 32212254720ull;

  // The five providers over `transport` (cloud and local server, logging to
  // standard error) and `runner` (on-device); the OpenAI-compatible ones
  // share one ReasoningEffortMemo on the transport's clock, which the
  // dispatcher owns with them. Requires: both not null.
  Dispatcher(std::shared_ptr<const Transport> transport, std::shared_ptr<const LLMRunner> runner);

  // Exactly `providers`, in this order (for callers that bring their own,
  // memo included).
  explicit Dispatcher(ProviderList providers);

  const ProviderList& providers() const { return providers_; }

  // The first provider named "local-mlx", or null.
  std::shared_ptr<const SummarizeProvider> localProvider() const;

  // The wire names automatic choice tries, in order.
  std::vector<std::string> autoOrder(const EnvMap& env) const;

  // The provider LLM_PROVIDER names (no availability test), or under "auto"
  // the first available one of autoOrder(), else the on-device provider.
  DispatchResolution resolve(const EnvMap& env) const;

  // The on-device provider when a fallback may follow a failure of
  // `failedProvider`: never after "local-mlx" itself, and only when the
  // configured on-device model is complete on disk.
  std::shared_ptr<const LocalMLXProvider> localFallback(std::string_view failedProvider,
                                                        const EnvMap& env) const;

  // `run` with `provider`; after a failure, once more with the on-device
  // provider when localFallback() allows it. `log` gets each line without
  // a line break. `run` is called once or twice, never concurrently.
  FallbackRun runWithFallback(const SummarizeProvider& provider, std::string_view name,
                              std::string_view transcript, const EnvMap& env,
                              std::uint64_t physicalMemory, const LogSink& log,
                              const RunOperation& run) const;

 private:
  std::shared_ptr<const SummarizeProvider> firstNamed(std::string_view name) const;

  std::shared_ptr<ReasoningEffortMemo> memo_;  // null for given providers
  ProviderList providers_;
};

}  // namespace klovi::summarize
