// ProviderModels: the model menus of the settings screens. Lists the models
// that the openai, anthropic or ollama provider offers right now, cleaned for
// the menu: Anthropic without retired and deprecated models and with display
// names; OpenAI with chat models only, none with a shutdown date, newest
// first; the local server without embedding models. Azure cannot be listed.
//
// One whole run is held to a 30-second deadline and each request to 15
// seconds. Keys travel only in request headers: no result carries one.
//
// Stateless; any thread may call. The list functions block on the
// transport; requests are sent one after the other.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "klovi/summarize/env_map.h"
#include "klovi/summarize/provider_models_result.h"
#include "klovi/summarize/transport.h"
#include "klovi/summarize/transport_error.h"

namespace klovi::summarize::ProviderModels {

// Seconds: the time-out of every list request, and the budget of one run.
inline constexpr double requestTimeout = 15;
inline constexpr double runBudget = 30;
// Anthropic pages: models asked for per page, and pages read at most.
inline constexpr int anthropicPageLimit = 1000;
inline constexpr int anthropicMaxPages = 3;

// The list for `provider` (trimmed and lowercased): "anthropic", "openai",
// "ollama"; "azure" and every other name (empty, "auto", "local-mlx"
// included) fail with class other. Every request goes through a deadline
// that lapses 30 seconds after the call began (reckoned on the transport's
// clock).
// Requires: `transport` is not null.
ProviderModelsResult list(std::string_view provider, const EnvMap& env,
                          std::shared_ptr<const Transport> transport);

// The three lists; `transport` is the run's deadline transport.
ProviderModelsResult listAnthropic(const EnvMap& env, const Transport& transport);
ProviderModelsResult listOpenAI(const EnvMap& env, const Transport& transport);
ProviderModelsResult listLocalServer(const EnvMap& env, const Transport& transport);

// A list request answered `status` (not 200) at `endpoint`: 400 and 404 give
// class endpoint "The model list isn't available at <endpoint> (<status>).";
// other statuses the provider check's class and sentence; a 2xx other than
// 200 gives other "Unexpected HTTP <status>".
ProviderModelsResult statusFailure(int status, std::string_view endpoint);

// A list request failed in transport: the provider check's class and
// sentence, except that class other reads "Couldn't read the model list from
// <endpoint>.".
ProviderModelsResult transportFailure(const TransportError& error, std::string_view endpoint);

// Whether an OpenAI model id belongs in the menu: lowercased, it starts like
// a chat model (gpt-<digit>, o<digit>, chat-latest), names no special-purpose
// family (embedding, audio, image, ...) and is no "-pro" model.
bool isListedChatModel(std::string_view id);

// "<scheme>://<host>[:<port>]" of an endpoint (an IPv6 host in brackets;
// path, query and user information left out), or "the configured endpoint"
// when the text has no host.
std::string endpointLabel(std::string_view endpoint);

}  // namespace klovi::summarize::ProviderModels
