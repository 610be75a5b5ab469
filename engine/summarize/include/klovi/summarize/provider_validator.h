// ProviderValidator: the provider check of the settings screens. Answers
// whether the configured provider can be reached with the configured key,
// endpoint and model right now, with the smallest real request (one user
// message "hi" that may produce one token) or, for the on-device provider,
// a look at the model files.
//
// A check never writes files, never loads or downloads a model, never falls
// back to another provider and resends at most once (a reasoning model that
// refuses "reasoning_effort"). Every problem is a failed ProviderCheckResult
// with a class and a sentence that names the fix; keys travel only in
// request headers and never reach a sentence.
//
// Stateless; any thread may call. The checks block on the transport.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/summarize/check_http_classifier.h"
#include "klovi/summarize/env_map.h"
#include "klovi/summarize/llm_runner.h"
#include "klovi/summarize/openai_compat_config.h"
#include "klovi/summarize/provider_check_result.h"
#include "klovi/summarize/transport.h"

namespace klovi::summarize::ProviderValidator {

// Seconds: a cloud probe (and the local server's chat probe when its model
// list answered a status other than 401 and 403); the local server's chat
// probe after its list was read (a model it still has to load answers
// slowly); the local server's model list.
inline constexpr double cloudProbeTimeout = 15;
inline constexpr double localChatTimeout = 120;
inline constexpr double localListTimeout = 10;

// The model the Anthropic probe asks for when ANTHROPIC_MODEL names none.
inline constexpr std::string_view anthropicProbeModel = "claude-haiku-5-5";

// The dispatcher's resolution for an environment: the resolved provider's
// wire name, or none when it resolves nothing.
using Resolve = std::function<std::optional<std::string>(const EnvMap& env)>;

// The lowercase name of the provider to check: `argument` trimmed, else
// LLM_PROVIDER (else "auto"), trimmed and lowercased; "auto" is resolved with
// `dispatcher` on a copy of `env` whose LLM_PROVIDER is "auto", and
// "local-mlx" when it resolves nothing. Other names are not checked here.
std::string resolveProvider(std::string_view argument, const EnvMap& env,
                            const Resolve& dispatcher);

// Checks the provider named `provider` ("openai", "anthropic", "azure",
// "ollama", "local-mlx"; any other name fails with class other). `runner`
// answers the on-device model-file questions; nothing here generates.
ProviderCheckResult run(std::string_view provider, const EnvMap& env, const Transport& transport,
                        const LLMRunner& runner);

// One chat-completions probe through `config`'s build step, sent with
// transport.data(request) and a time-out interval of `timeout` seconds. A
// time-out becomes `onTimeout` when one is given.
ProviderCheckResult probeOpenAICompatible(const OpenAICompatConfig& config, const EnvMap& env,
                                          const Transport& transport, double timeout,
                                          const std::optional<CheckFailure>& onTimeout);

// The compact JSON body of a chat-completions probe: "model", one user
// message "hi", and one token ("max_completion_tokens" plus, for reasoning
// models when `includeReasoning`, "reasoning_effort": "low" on the OpenAI API
// host; "max_tokens" elsewhere). None only if it cannot be written.
std::optional<std::string> probeBody(std::string_view model, std::string_view url,
                                     bool includeReasoning);

// The Anthropic Messages probe (one token).
ProviderCheckResult probeAnthropic(const EnvMap& env, const Transport& transport);

// The local server: its model list, then a chat probe with the configured or
// first listed model.
ProviderCheckResult checkLocalServer(const EnvMap& env, const Transport& transport);

// The on-device model's files: success when a complete snapshot is present.
// Loads, downloads and locks nothing.
ProviderCheckResult checkOnDevice(const EnvMap& env, const LLMRunner& runner);

}  // namespace klovi::summarize::ProviderValidator
