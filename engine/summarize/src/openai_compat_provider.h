// OpenAICompatProvider: one summarization request answered by an endpoint
// that speaks the OpenAI chat-completions protocol (the OpenAI API, an
// Azure OpenAI deployment, a local OpenAI-compatible server), over one of the
// endpoint configurations of openai_compat_config.h.
//
// Beyond one exchange it handles what reasoning models do: an endpoint that
// refuses "reasoning_effort": "none" (remembered, resent once without it),
// one that refuses "low" (resent once without it), a deployment that refuses
// "max_tokens" (resent once with "max_completion_tokens", remembered), and an
// answer that spent the whole budget on reasoning (one retry with a larger
// budget when the time left allows). At most four chat requests per call.
//
// Immutable once built; one provider serves any number of concurrent calls.
// Calls share only the ReasoningEffortMemo the provider is given. summarize() blocks the calling
// thread. The log receives diagnostic lines only (never keys, headers or
// bodies).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat_reply.h"
#include "klovi/summarize/log_sink.h"
#include "klovi/summarize/openai_compat_config.h"
#include "klovi/summarize/reasoning_effort_memo.h"
#include "klovi/summarize/summarize_provider.h"
#include "klovi/summarize/transport.h"

namespace klovi::summarize {

class OpenAICompatProvider final : public SummarizeProvider {
 public:
  // Requires: `transport` and `memo` are not null, and the memo measures
  // its waits on the transport's clock, on which the provider reckons its
  // deadlines. `log` takes one diagnostic line at a time.
  OpenAICompatProvider(OpenAICompatConfig config, std::shared_ptr<const Transport> transport,
                       std::shared_ptr<ReasoningEffortMemo> memo, LogSink log = standardErrorLog)
      : config_(std::move(config)),
        transport_(std::move(transport)),
        memo_(std::move(memo)),
        log_(std::move(log)) {}

  // config().name.
  std::string name() const override { return config_.name; }

  // The configuration's isConfigured for `env` over this provider's
  // transport.
  bool isAvailable(const EnvMap& env) const override;

  using SummarizeProvider::summarize;

  // One summary; never fails other than by the outcome (see the header
  // comment and the configuration for what is asked). Uses options->modelId
  // and options->requestDeadline (600 s when absent or not positive).
  [[nodiscard]] SummarizeOutcome summarize(
      std::string_view transcript, std::string_view system, std::int64_t maxTokens,
      const EnvMap& env, const std::optional<SummarizeOptions>& options) const override;

  // The POST of one attempt: JSON body with model, the system and user
  // messages, and the budget and reasoning fields the host calls for. With
  // `completionTokens` a host other than the OpenAI API is asked as a
  // reasoning deployment: "max_completion_tokens", no "temperature".
  static HTTPRequest makeRequest(std::string_view url,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 std::string_view model, std::string_view system,
                                 std::string_view transcript, std::int64_t maxTokens,
                                 bool effortLow, bool effortNone, bool completionTokens = false);

  // A 2xx body read into a ChatReply.
  static ChatReply parseReply(std::string_view body, bool onOpenAIHost);

  // The outcome of a reply under this provider's configuration.
  SummarizeOutcome outcome(const ChatReply& reply, const std::string& model) const;

  // Seconds as log text: clamped to 0..1e9, truncated, then "s" ("12s");
  // "?s" for an infinite or NaN value.
  static std::string seconds(double value);

  const OpenAICompatConfig& config() const { return config_; }
  const std::shared_ptr<const Transport>& transport() const { return transport_; }

 private:
  // One summary call, step by step (openai_compat_provider.cpp).
  class Call;

  // Seconds on the transport's monotonic clock.
  double now() const { return platform::monotonicSeconds(transport_->clock()); }

  OpenAICompatConfig config_;
  std::shared_ptr<const Transport> transport_;
  std::shared_ptr<ReasoningEffortMemo> memo_;
  LogSink log_;
};

}  // namespace klovi::summarize
