// AnthropicProvider: the SummarizeProvider named "anthropic". It sends one
// summary request to Anthropic's Messages endpoint and reads the text blocks
// of the answer.
//
// Requests carry a fixed sampling temperature. A model that refuses the
// parameter (HTTP 400 whose body mentions "temperature") is remembered for
// the rest of the process, and the request is resent once without it within
// the time left to the call's deadline. The memory is process-wide, guarded
// by one lock that is never held across a request; the text clean-up's own
// Anthropic request shares it through temperatureKey(),
// isTemperatureRefused() and rememberTemperatureRefusal().
//
// The API key travels only in the "x-api-key" header: no outcome, log line or
// message carries it.
//
// Immutable; one provider serves concurrent calls from any number of
// threads. summarize() blocks on the transport.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/summarize/log_sink.h"
#include "klovi/summarize/summarize_provider.h"
#include "klovi/summarize/transport.h"

namespace klovi::summarize {

class AnthropicProvider final : public SummarizeProvider {
 public:
  // The Anthropic API: scheme and host without a path, and the endpoints
  // the providers, the check and the model lists use.
  static constexpr std::string_view apiBaseURL = "https://api.anthropic.com";
  static constexpr std::string_view messagesURL = "https://api.anthropic.com/v1/messages";
  static constexpr std::string_view modelsURL = "https://api.anthropic.com/v1/models";
  static constexpr std::string_view apiVersion = "2023-06-01";
  // The model when neither the options nor ANTHROPIC_MODEL name one.
  static constexpr std::string_view defaultModel = "claude-haiku-5-5";
  static constexpr double temperature = 0.2;
  // Seconds: the request's own time-out interval, raised to the call's
  // budget (the deadline, else defaultBudget) because a non-streamed answer
  // is silent until the whole generation is done.
  static constexpr double requestTimeout = 60;
  // Seconds: the resend budget of a call without a positive deadline.
  static constexpr double defaultBudget = 600;

  // Requires: `transport` is not null. `log` receives the one diagnostic
  // line (a temperature refusal). Budgets are reckoned on the transport's
  // clock.
  explicit AnthropicProvider(std::shared_ptr<const Transport> transport,
                             LogSink log = standardErrorLog);

  // "anthropic".
  std::string name() const override;

  // True exactly when ANTHROPIC_API_KEY is present and non-empty (blanks
  // count as a key). Sends nothing.
  bool isAvailable(const EnvMap& env) const override;

  using SummarizeProvider::summarize;

  // The model is options->modelId when non-empty, else ANTHROPIC_MODEL when
  // non-empty, else defaultModel; the outcome reports it in every case.
  // Failures: no key: auth, preflight (nothing sent); transport error: its
  // HTTPClassifier class, transport; non-2xx: the status's class,
  // httpStatus; 2xx without text: other, unusableResponse. A positive
  // options->requestDeadline bounds the first send (and the resend's budget,
  // else 600 s). Blocks on at most two requests.
  [[nodiscard]] SummarizeOutcome summarize(
      std::string_view transcript, std::string_view system, std::int64_t maxTokens,
      const EnvMap& env, const std::optional<SummarizeOptions>& options) const override;

  // The compact JSON body {"model", "system", "messages":[{"role":"user",
  // "content": transcript}], "max_tokens"[, "temperature": 0.2]}. Texts that
  // are not valid UTF-8 are sent with U+FFFD in place of the bad bytes. None
  // only if the body cannot be written (the request then goes without one).
  static std::optional<std::string> requestBody(std::string_view model, std::string_view system,
                                                std::string_view transcript, std::int64_t maxTokens,
                                                bool includeTemperature);

  // True exactly when `status` is 400 and `body`, read as UTF-8 (bad bytes
  // replaced) and lowercased, contains "temperature".
  static bool bodyRefusesTemperature(int status, std::string_view body);

  // The refusal memory's key: the request URL, a line feed, the model id.
  static std::string temperatureKey(std::string_view url, std::string_view model);
  // Whether `key` is remembered as refusing temperature. Thread-safe.
  static bool isTemperatureRefused(std::string_view key);
  // Remembers `key` for the rest of the process. Thread-safe.
  static void rememberTemperatureRefusal(std::string_view key);

 private:
  SummarizeOutcome answer(const HTTPReply& reply, const std::string& model) const;

  std::shared_ptr<const Transport> transport_;
  LogSink log_;
};

}  // namespace klovi::summarize
