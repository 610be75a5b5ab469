// OpenAICompatConfig: what differs between the endpoint families that speak
// the OpenAI chat-completions protocol ("openai", "azure", "ollama"), and
// the small tests that decide how reasoning models are addressed.
//
// The ready-made configurations and the family functions are in
// openai_compat_factory.h. A configuration is an immutable value; its
// functions have no shared state and may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/summarize/env_map.h"
#include "klovi/summarize/error_class.h"
#include "klovi/summarize/transport.h"

namespace klovi::summarize {

// The OpenAI API's host, and its chat-completions URL.
inline constexpr std::string_view openAIAPIHost = "api.openai.com";
inline constexpr std::string_view openAIChatCompletionsURL =
    "https://api.openai.com/v1/chat/completions";

// Where one call sends: the URL, the header fields to set and the model to
// ask. Header values may hold keys: never log them.
struct RequestTarget {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string model;

  friend bool operator==(const RequestTarget&, const RequestTarget&) = default;
};

// Why no request could be built: the model the configuration names
// (possibly empty) and the class to report (as a preflight failure).
struct BuildRequestFailure {
  std::string model;
  ErrorClass errorClass;

  friend bool operator==(const BuildRequestFailure&, const BuildRequestFailure&) = default;
};

using BuildRequestResult = std::expected<RequestTarget, BuildRequestFailure>;

struct OpenAICompatConfig {
  // "openai", "azure" or "ollama".
  std::string name;
  // Whether the family is usable now. Never fails. Only the local-server
  // family uses the transport (to list the server's models, 1 s).
  std::function<bool(const EnvMap&, const Transport&)> isConfigured;
  // The request target for one call. Never fails other than by its value.
  std::function<BuildRequestResult(const EnvMap&, const Transport&)> buildRequest;
  // Extra output tokens for the one length retry; none: no length retry.
  std::optional<std::int64_t> reasoningRetryAllowance;
  // Sends "reasoning_effort": "none" unless the memo knows the endpoint and
  // model refuse it.
  bool sendsReasoningEffortNone = false;
  // Answers a 400 that refuses "max_tokens" (see
  // ReasoningEffortMemo::refusesMaxTokens) by resending once with
  // "max_completion_tokens" and no "temperature", and sends that form to the
  // same URL and model for the rest of the memo's life.
  bool switchesToCompletionTokens = false;

  // Lower-cased; for "ft:<base>:..." ids the base model alone ("ft:" gives
  // "").
  static std::string normalizedModelId(std::string_view modelId);

  // True when `url`'s host, lower-cased, is the OpenAI API host and the
  // normalized model id starts with o<digit>, gpt-5, gpt-6 or chat-latest.
  static bool isReasoningModel(std::string_view url, std::string_view model);
};

}  // namespace klovi::summarize
