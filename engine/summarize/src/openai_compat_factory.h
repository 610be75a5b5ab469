// OpenAICompatFactory: the three endpoint configurations ("openai",
// "azure", "ollama"), their family functions, and the ready-made providers.
//
// The family functions read only the environment map they are given, never
// the process environment; only the ollama ones use the transport (1-second
// model listing). They never fail other than by their value. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "klovi/summarize/openai_compat_config.h"
#include "openai_compat_provider.h"

namespace klovi::summarize::OpenAICompatFactory {

// Extra tokens for the one length retry of "openai" and "ollama".
inline constexpr std::int64_t defaultReasoningRetryAllowance = 14384;

// openai: configured when OPENAI_API_KEY is present and non-empty (not
// trimmed). Request: the OpenAI chat-completions URL, "Authorization:
// Bearer <key>", model OPENAI_MODEL or "gpt-6-luna"; failure (auth) without
// a key.
bool openAIConfigured(const EnvMap& env, const Transport& transport);
[[nodiscard]] BuildRequestResult openAIRequest(const EnvMap& env, const Transport& transport);

// azure: configured when AZURE_OPENAI_ENDPOINT, AZURE_OPENAI_API_KEY and
// AZURE_OPENAI_DEPLOYMENT are all non-empty. Request: endpoint (one trailing
// "/" removed) + "/openai/deployments/<deployment>/chat/completions?api-version=<version>"
// (AZURE_OPENAI_API_VERSION or "2024-10-21"), "api-key: <key>", the
// deployment as the model; failure auth when a setting is missing, other
// when the URL does not parse.
bool azureConfigured(const EnvMap& env, const Transport& transport);
[[nodiscard]] BuildRequestResult azureRequest(const EnvMap& env, const Transport& transport);

// ollama: configured when the local server lists at least one model (1 s).
// Request: OllamaProbe::endpoint + "/v1/chat/completions", the
// Authorization value of OllamaProbe, model OLLAMA_MODEL trimmed or else the
// first model the server lists; failure other ("" model) when none can be
// had, other when the URL does not parse.
bool ollamaConfigured(const EnvMap& env, const Transport& transport);
[[nodiscard]] BuildRequestResult ollamaRequest(const EnvMap& env, const Transport& transport);

OpenAICompatConfig openAIConfig();
OpenAICompatConfig azureConfig();
OpenAICompatConfig ollamaConfig();

// Providers over `transport` and `memo` (neither null; the memo on the
// transport's clock) with the default log.
OpenAICompatProvider openAI(std::shared_ptr<const Transport> transport,
                            std::shared_ptr<ReasoningEffortMemo> memo);
OpenAICompatProvider azure(std::shared_ptr<const Transport> transport,
                           std::shared_ptr<ReasoningEffortMemo> memo);
OpenAICompatProvider ollama(std::shared_ptr<const Transport> transport,
                            std::shared_ptr<ReasoningEffortMemo> memo);

}  // namespace klovi::summarize::OpenAICompatFactory
