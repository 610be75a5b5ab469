// TextCleanup: one clean-up request of a dictated note per provider kind
// (the OpenAI-compatible chat-completions endpoints, the Anthropic Messages
// endpoint, the on-device model), and the two request bodies.
//
// Each step sends at most two requests in sequence (the second only when the
// endpoint refused a sampling parameter) and reports every failure inside
// its SummarizeOutcome: no summary, the model used or meant, an error class;
// failureDetail is always absent. A success carries the reply trimmed of
// white space and line breaks, never empty.
//
// The steps read settings only from the EnvMap they are given. API keys
// travel only in request header fields, never in an outcome or a log line.
// Thread-safe: the only shared state is the Anthropic temperature memo
// (AnthropicProvider), which has its own lock. Every step blocks until its
// requests or its generation are done.
#pragma once

#include <string>
#include <string_view>

#include "klovi/summarize/env_map.h"
#include "klovi/summarize/llm_runner.h"
#include "klovi/summarize/log_sink.h"
#include "klovi/summarize/openai_compat_config.h"
#include "klovi/summarize/summarize_outcome.h"
#include "klovi/summarize/transport.h"

namespace klovi::summarize::TextCleanup {

// The model a "local-mlx" outcome names when there is no runner to ask.
inline constexpr std::string_view kNoRunnerModel = "mlx-community/Llama-3.2-3B-Instruct-4bit";

// The line written when the on-device model is not complete on disk.
inline constexpr std::string_view kNotCachedLine =
    "cleanup: on-device model is not cached \u2014 skipping (no download on the capture path)";

// The step for the provider `providerName` ("openai", "azure", "ollama":
// openAICompatible with that family's configuration; "anthropic";
// "local-mlx": onDevice with `localRunner`). A name it does not know gives
// no text, an empty model and class other; "local-mlx" with a null
// `localRunner` gives no text, kNoRunnerModel and class other.
[[nodiscard]] SummarizeOutcome clean(std::string_view providerName, std::string_view text,
                                     const EnvMap& env, const Transport& transport,
                                     const LLMRunner* localRunner,
                                     const LogSink& log = standardErrorLog);

// One clean-up through the chat-completions endpoint `config` builds the
// request for. Refused by the configuration (missing key or endpoint): the
// model and class it reports, nothing sent. Transport error: its
// HTTPClassifier class. A 400 refusing "reasoning_effort" from a reasoning
// model on the OpenAI API: one resend without it. Non-2xx: the status's
// class. A reply without non-blank text in choices[0].message.content, or a
// finish_reason other than "stop": other.
[[nodiscard]] SummarizeOutcome openAICompatible(const OpenAICompatConfig& config,
                                                std::string_view text, const EnvMap& env,
                                                const Transport& transport);

// One clean-up through the Anthropic Messages endpoint with ANTHROPIC_MODEL
// (non-empty) or AnthropicProvider::defaultModel. No non-empty
// ANTHROPIC_API_KEY: auth, nothing sent. Temperature is sent unless the
// process already knows the endpoint and model refuse it; a 400 refusing it
// is remembered for the process and answered by one resend without it.
// Transport error: its class; non-2xx: the status's class; a stop_reason
// other than "end_turn", no "content" array of objects, or no non-blank text
// in its text blocks: other.
[[nodiscard]] SummarizeOutcome anthropic(std::string_view text, const EnvMap& env,
                                         const Transport& transport);

// One clean-up with the on-device model LocalMLXModel::choose() picks for
// `text`, `env` and this machine's memory. A model whose snapshot is not
// complete on disk is skipped (kNotCachedLine goes to `log`; class other):
// nothing is downloaded or loaded. A failed or blank generation: other.
[[nodiscard]] SummarizeOutcome onDevice(std::string_view text, const EnvMap& env,
                                        const LLMRunner& runner,
                                        const LogSink& log = standardErrorLog);

// The compact JSON body of the chat-completions request: "model",
// "messages" (system prompt, then `text` trimmed) and, on the OpenAI API
// host, "max_completion_tokens" with "reasoning_effort": "low" for a
// reasoning model when `withReasoningEffort`, else "temperature": 0; on any
// other host (or no host) "temperature": 0 and "max_tokens". Invalid UTF-8
// is sent with U+FFFD in place of the bad bytes.
std::string openAICompatibleBody(bool withReasoningEffort, std::string_view model,
                                 std::string_view text, std::string_view url);

// The compact JSON body of the Messages request: "model", "system",
// "messages" (one user message, `text` trimmed), "max_tokens" and, when
// `withTemperature`, "temperature": 0.
std::string anthropicBody(bool withTemperature, std::string_view model, std::string_view text);

}  // namespace klovi::summarize::TextCleanup
