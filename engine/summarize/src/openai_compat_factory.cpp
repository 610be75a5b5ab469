/*
 * Turns an environment map into the URL, headers and model of a chat-completions request for three
 * kinds of endpoint, and bundles each pair of functions into a configuration for
 * OpenAICompatProvider. The first function of a pair answers whether the endpoint can be used; the
 * second reads the settings again and returns its own failure, so it does not depend on the first
 * having been called. The ollama pair may query the server in both steps, and the answers can
 * differ between them.
 */
#include "openai_compat_factory.h"

#include "klovi/platform/unicode.h"
#include "ollama_probe.h"
#include "url_parts.h"

namespace klovi::summarize::OpenAICompatFactory {
namespace {

// The value of `name` when present and non-empty (not trimmed).
std::optional<std::string> nonEmpty(const EnvMap& env, const char* name) {
  auto it = env.find(name);
  if (it == env.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace

bool openAIConfigured(const EnvMap& env, const Transport&) {
  return nonEmpty(env, "OPENAI_API_KEY").has_value();
}

BuildRequestResult openAIRequest(const EnvMap& env, const Transport&) {
  // Settled before the key is checked, so that the auth failure can still name the model.
  std::string model = nonEmpty(env, "OPENAI_MODEL").value_or("gpt-6-luna");
  const std::optional<std::string> key = nonEmpty(env, "OPENAI_API_KEY");
  if (!key) return std::unexpected(BuildRequestFailure{std::move(model), ErrorClass::auth});
  return RequestTarget{std::string(openAIChatCompletionsURL),
                       {{"Authorization", "Bearer " + *key}},
                       std::move(model)};
}

bool azureConfigured(const EnvMap& env, const Transport&) {
  return nonEmpty(env, "AZURE_OPENAI_ENDPOINT") && nonEmpty(env, "AZURE_OPENAI_API_KEY") &&
         nonEmpty(env, "AZURE_OPENAI_DEPLOYMENT");
}

BuildRequestResult azureRequest(const EnvMap& env, const Transport&) {
  // An empty string stands for a missing deployment, which lets the failure below carry the value
  // as its model either way.
  std::string deployment = nonEmpty(env, "AZURE_OPENAI_DEPLOYMENT").value_or("");
  std::optional<std::string> endpoint = nonEmpty(env, "AZURE_OPENAI_ENDPOINT");
  const std::optional<std::string> key = nonEmpty(env, "AZURE_OPENAI_API_KEY");
  if (!endpoint || !key || deployment.empty()) {
    return std::unexpected(BuildRequestFailure{std::move(deployment), ErrorClass::auth});
  }
  const std::string version = nonEmpty(env, "AZURE_OPENAI_API_VERSION").value_or("2024-10-21");
  if (endpoint->ends_with('/')) endpoint->pop_back();
  std::string url =
      *endpoint + "/openai/deployments/" + deployment + "/chat/completions?api-version=" + version;
  // The settings are joined as plain text, so validity is tested on the finished URL. The class
  // `other` tells a malformed URL from a missing setting, which is `auth`.
  if (!internal::isParsableURL(url)) {
    return std::unexpected(BuildRequestFailure{std::move(deployment), ErrorClass::other});
  }
  return RequestTarget{std::move(url), {{"api-key", *key}}, std::move(deployment)};
}

bool ollamaConfigured(const EnvMap& env, const Transport& transport) {
  return OllamaProbe::hasModels(env, transport);
}

BuildRequestResult ollamaRequest(const EnvMap& env, const Transport& transport) {
  const std::string endpoint = OllamaProbe::endpoint(env);
  std::string model;
  // A value of only white space counts as unset and leads to the listing. A name that is set is
  // used without asking the server whether it has that model.
  if (auto it = env.find("OLLAMA_MODEL"); it != env.end()) {
    model = std::string(platform::unicode::trimWhiteSpace(it->second));
  }
  if (model.empty()) {
    // A failed listing also comes back empty, so an unreachable server and one without models end
    // in the same failure.
    const std::vector<std::string> ids =
        OllamaProbe::modelIds(endpoint, OllamaProbe::apiKey(env), transport);
    if (ids.empty()) return std::unexpected(BuildRequestFailure{"", ErrorClass::other});
    model = ids.front();
  }
  std::string url = endpoint + "/v1/chat/completions";
  if (!internal::isParsableURL(url)) {
    return std::unexpected(BuildRequestFailure{std::move(model), ErrorClass::other});
  }
  return RequestTarget{
      std::move(url), {{"Authorization", OllamaProbe::authorizationValue(env)}}, std::move(model)};
}

OpenAICompatConfig openAIConfig() {
  // The members are set by position, so this list must follow their order in OpenAICompatConfig.
  return OpenAICompatConfig{"openai", openAIConfigured, openAIRequest,
                            defaultReasoningRetryAllowance, false};
}

OpenAICompatConfig azureConfig() {
  // With nullopt as the allowance, a reply that spent its budget on reasoning is not retried.
  return OpenAICompatConfig{"azure", azureConfigured, azureRequest, std::nullopt, false, true};
}

OpenAICompatConfig ollamaConfig() {
  return OpenAICompatConfig{"ollama", ollamaConfigured, ollamaRequest,
                            defaultReasoningRetryAllowance, true};
}

// The memo is shared through its pointer: providers given the same one see what the others
// recorded in it.
OpenAICompatProvider openAI(std::shared_ptr<const Transport> transport,
                            std::shared_ptr<ReasoningEffortMemo> memo) {
  return OpenAICompatProvider(openAIConfig(), std::move(transport), std::move(memo));
}

OpenAICompatProvider azure(std::shared_ptr<const Transport> transport,
                           std::shared_ptr<ReasoningEffortMemo> memo) {
  return OpenAICompatProvider(azureConfig(), std::move(transport), std::move(memo));
}

OpenAICompatProvider ollama(std::shared_ptr<const Transport> transport,
                            std::shared_ptr<ReasoningEffortMemo> memo) {
  return OpenAICompatProvider(ollamaConfig(), std::move(transport), std::move(memo));
}

}  // namespace klovi::summarize::OpenAICompatFactory
