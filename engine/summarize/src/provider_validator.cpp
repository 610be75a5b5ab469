/*
 * Checks whether a provider can be used as configured and reports success or a classified failure.
 * resolveProvider turns the caller's argument or LLM_PROVIDER into a provider name, and run()
 * hands that name to the matching check. The cloud providers and the local server are tested with
 * a chat request limited to one token, after the local server has been asked for its models. The
 * on-device check asks the runner about model files instead. No state is kept between checks.
 */
#include "klovi/summarize/provider_validator.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "anthropic_provider.h"
#include "klovi/json/writer.h"
#include "klovi/platform/unicode.h"
#include "klovi/summarize/local_model_ids.h"
#include "klovi/summarize/reasoning_effort_memo.h"
#include "ollama_probe.h"
#include "openai_compat_factory.h"
#include "url_parts.h"

namespace klovi::summarize::ProviderValidator {
namespace {

constexpr std::string_view kMissingKey = "Missing or empty API key";
constexpr std::string_view kMisconfigured = "Endpoint is misconfigured";
constexpr std::string_view kLatestTag = ":latest";

std::string trimmed(std::string_view text) {
  return std::string(platform::unicode::trimWhiteSpace(text));
}

// A variable that is set but empty comes back as an empty string, so value_or() replaces only an
// absent one. Callers for whom empty means missing test for that themselves, as probeAnthropic
// does.
std::optional<std::string> value(const EnvMap& env, const char* name) {
  const auto found = env.find(name);
  if (found == env.end()) return std::nullopt;
  return found->second;
}

ProviderCheckResult failed(const CheckFailure& failure) {
  return ProviderCheckResult::failure(failure.errorClass, failure.message);
}

// The host of an absolute URL, lowercased; empty when it has none.
std::string hostOf(std::string_view url) {
  const std::optional<std::string> host = internal::urlHost(url);
  return host ? platform::unicode::lowercase(platform::unicode::repairedUtf8(*host)) : "";
}

// "foo:latest" becomes "foo", while "foo:8b" stays as it is. Both sides of a comparison must go
// through this.
std::string withoutLatestTag(std::string_view name) {
  if (name.ends_with(kLatestTag)) name.remove_suffix(kLatestTag.size());
  return std::string(name);
}

// Sends `request` and classifies what comes back. A reasoning model's first
// answer refusing "reasoning_effort" gets one resend with
// `bodyWithoutReasoning`; there is never a third request.
ProviderCheckResult classifyExchange(const Transport& transport, HTTPRequest request,
                                     std::string_view model, bool mayResendWithoutReasoning,
                                     const std::optional<CheckFailure>& onTimeout,
                                     const std::optional<std::string>& bodyWithoutReasoning) {
  // The loop needs no bound of its own: the only way round again requires attempt 0, and every
  // other path returns.
  for (int attempt = 0;; ++attempt) {
    const auto reply = transport.data(request);
    if (!reply) {
      // Tested before the general classification so that a caller who knows what a timeout means
      // here can supply a better message.
      if (onTimeout && reply.error().code() == URLErrorCode::timedOut) return failed(*onTimeout);
      return failed(CheckHTTPClassifier::classify(reply.error(), request.url));
    }
    // This has to come before the status is classified, or a refused optional field would be
    // reported as a failure of the provider.
    if (attempt == 0 && mayResendWithoutReasoning &&
        ReasoningEffortMemo::bodyRefusesReasoningEffort(reply->response.status, reply->body)) {
      // Only the body changes; the URL, headers and timeout are those of the first attempt.
      request.body = bodyWithoutReasoning;
      continue;
    }
    // The reply body is not read on this path. Success means that the endpoint accepted the key,
    // model and request, not that it wrote any text.
    if (const auto failure = CheckHTTPClassifier::classify(reply->response.status, model)) {
      return failed(*failure);
    }
    return ProviderCheckResult::success();
  }
}

}  // namespace

// An argument that is not blank takes precedence over LLM_PROVIDER. Names other than "auto" are
// returned without checking that they exist; run() reports the unknown ones.
std::string resolveProvider(std::string_view argument, const EnvMap& env,
                            const Resolve& dispatcher) {
  std::string name = trimmed(argument);
  if (name.empty()) name = value(env, "LLM_PROVIDER").value_or("auto");
  name = platform::unicode::lowercase(platform::unicode::repairedUtf8(trimmed(name)));
  if (name != "auto") return name;
  // The dispatcher gets a copy with LLM_PROVIDER set to "auto". Otherwise an argument of "auto"
  // would be overruled by a provider named in the environment.
  EnvMap automatic = env;
  automatic["LLM_PROVIDER"] = "auto";
  return dispatcher(automatic).value_or("local-mlx");
}

// Names are compared exactly, so `provider` should be what resolveProvider returned: "OpenAI" in
// mixed case would count as unknown.
ProviderCheckResult run(std::string_view provider, const EnvMap& env, const Transport& transport,
                        const LLMRunner& runner) {
  if (provider == "openai") {
    return probeOpenAICompatible(OpenAICompatFactory::openAIConfig(), env, transport,
                                 cloudProbeTimeout, std::nullopt);
  }
  if (provider == "anthropic") return probeAnthropic(env, transport);
  if (provider == "azure") {
    return probeOpenAICompatible(OpenAICompatFactory::azureConfig(), env, transport,
                                 cloudProbeTimeout, std::nullopt);
  }
  if (provider == "ollama") return checkLocalServer(env, transport);
  if (provider == "local-mlx") return checkOnDevice(env, runner);
  return ProviderCheckResult::failure(
      CheckErrorClass::other,
      fmt::format(
          "Unknown provider '{}'. Valid values: openai, anthropic, azure, ollama, local-mlx",
          provider));
}

// Sends the chat probe for any provider with an OpenAI-compatible configuration. `onTimeout`
// replaces the usual timeout failure when given.
ProviderCheckResult probeOpenAICompatible(const OpenAICompatConfig& config, const EnvMap& env,
                                          const Transport& transport, double timeout,
                                          const std::optional<CheckFailure>& onTimeout) {
  const BuildRequestResult built = config.buildRequest(env, transport);
  if (!built) {
    // Only a missing key is reported as such. Every other reason for which the request can't be
    // built counts as a misconfigured endpoint, and the chat probe is not sent.
    if (built.error().errorClass == ErrorClass::auth) {
      return ProviderCheckResult::failure(CheckErrorClass::auth, std::string(kMissingKey));
    }
    return ProviderCheckResult::failure(CheckErrorClass::endpoint, std::string(kMisconfigured));
  }
  // A reference into `built`, which must stay in scope until the exchange is over.
  const RequestTarget& target = *built;
  HTTPRequest request;
  request.url = target.url;
  request.method = "POST";
  request.timeoutInterval = timeout;
  for (const auto& [field, fieldValue] : target.headers) request.setHeader(field, fieldValue);
  request.setHeader("Content-Type", "application/json");
  request.body = probeBody(target.model, target.url, true);
  const bool reasoning = OpenAICompatConfig::isReasoningModel(target.url, target.model);
  // The fallback body is built up front in every case. For a model that doesn't reason it equals
  // the first body, and the flag keeps it from being sent.
  return classifyExchange(transport, std::move(request), target.model, reasoning, onTimeout,
                          probeBody(target.model, target.url, false));
}

std::optional<std::string> probeBody(std::string_view model, std::string_view url,
                                     bool includeReasoning) {
  // The model name is escaped because a quote or backslash in it would break the JSON. The text
  // ends with a comma, so each branch below must add a field before the brace is closed.
  std::string body = fmt::format(R"({{"model":"{}","messages":[{{"role":"user","content":"hi"}}],)",
                                 json::escaped(model, json::WritePolicy::canonical()));
  // The OpenAI API host is given "max_completion_tokens", and other hosts "max_tokens". A
  // reasoning model on that host ends with "max_completion_tokens":1,"reasoning_effort":"low" in
  // the first attempt, and without the effort field in the resend.
  if (hostOf(url) == openAIAPIHost) {
    body += R"("max_completion_tokens":1)";
    if (includeReasoning && OpenAICompatConfig::isReasoningModel(url, model)) {
      body += R"(,"reasoning_effort":"low")";
    }
  } else {
    body += R"("max_tokens":1)";
  }
  body += '}';
  return body;
}

ProviderCheckResult probeAnthropic(const EnvMap& env, const Transport& transport) {
  std::string model = value(env, "ANTHROPIC_MODEL").value_or("");
  // An empty ANTHROPIC_MODEL is treated like an absent one, so the probe always names a model.
  if (model.empty()) model = std::string(anthropicProbeModel);
  const std::string key = value(env, "ANTHROPIC_API_KEY").value_or("");
  // Without a key the answer is already known, so no request is sent.
  if (key.empty())
    return ProviderCheckResult::failure(CheckErrorClass::auth, std::string(kMissingKey));

  HTTPRequest request;
  request.url = std::string(AnthropicProvider::messagesURL);
  request.method = "POST";
  request.timeoutInterval = cloudProbeTimeout;
  request.setHeader("x-api-key", key);
  request.setHeader("anthropic-version", std::string(AnthropicProvider::apiVersion));
  request.setHeader("Content-Type", "application/json");
  request.body = fmt::format(
      R"({{"model":"{}","messages":[{{"role":"user","content":"hi"}}],"max_tokens":1}})",
      json::escaped(model, json::WritePolicy::canonical()));

  const auto reply = transport.data(request);
  if (!reply) {
    return failed(CheckHTTPClassifier::classify(reply.error(), AnthropicProvider::apiBaseURL));
  }
  if (const auto failure = CheckHTTPClassifier::classify(reply->response.status, model)) {
    return failed(*failure);
  }
  return ProviderCheckResult::success();
}

// Asks for the model list first, which can reveal a rejected key or a missing model without
// waiting for a model to load. The chat probe follows only if the list gives no reason to stop.
ProviderCheckResult checkLocalServer(const EnvMap& env, const Transport& transport) {
  const std::string endpoint = OllamaProbe::endpoint(env);
  const std::optional<std::string> key = OllamaProbe::apiKey(env);
  const OllamaProbe::ListOutcome listed =
      OllamaProbe::listModels(endpoint, key, transport, localListTimeout);

  std::optional<std::string> chosen;
  switch (listed.kind()) {
    case OllamaProbe::ListOutcome::Kind::http: {
      const int status = listed.status();
      // Whether a key was sent decides the advice: correct the one in use, or add one.
      if (status == 401 || status == 403) {
        return ProviderCheckResult::failure(
            CheckErrorClass::auth,
            key ? fmt::format("The server rejected the API key ({}). Check the API key field.",
                              status)
                : fmt::format("This server needs an API key ({}). Add one in the API key field.",
                              status));
      }
      // Any other status shows that a server is there but gives no list. The chat request then
      // decides, so a server without a model list can still pass.
      return probeOpenAICompatible(OpenAICompatFactory::ollamaConfig(), env, transport,
                                   cloudProbeTimeout, std::nullopt);
    }
    case OllamaProbe::ListOutcome::Kind::failed:
      return failed(CheckHTTPClassifier::classify(listed.error(), endpoint));
    case OllamaProbe::ListOutcome::Kind::models: {
      const std::vector<std::string>& names = listed.names();
      const std::string wanted = trimmed(value(env, "OLLAMA_MODEL").value_or(""));
      // An empty list can't disprove the wanted name, so in that case the chat probe is left to
      // judge it.
      if (!wanted.empty() && !names.empty()) {
        const std::string bare = withoutLatestTag(wanted);
        bool found = false;
        // The tag is ignored on both sides: a wanted "foo" matches a listed "foo:latest", and the
        // reverse. Case still matters.
        for (const std::string& name : names) found = found || withoutLatestTag(name) == bare;
        if (!found) {
          std::string listedText;
          // At most five names are shown. Seven names give the first five followed by ", ...",
          // while exactly five give no dots.
          for (std::size_t i = 0; i < names.size() && i < 5; ++i) {
            listedText += (i > 0 ? ", " : "") + names[i];
          }
          if (names.size() > 5) listedText += ", ...";
          return ProviderCheckResult::failure(
              CheckErrorClass::model,
              fmt::format("Model '{}' isn't on this server. It lists: {}.", wanted, listedText));
        }
      }
      // The name is used as the user wrote it, not as the server spells it. With none configured,
      // the first listed model stands in, so the probe asks for one the server has.
      if (!wanted.empty()) {
        chosen = wanted;
      } else if (!names.empty()) {
        chosen = names.front();
      }
      break;
    }
  }

  // The message states the waiting time in words, so it must be kept in step with
  // localChatTimeout.
  const CheckFailure slowModel{
      CheckErrorClass::other,
      "Connected, but the model didn't answer within two minutes. It may still be loading; "
      "try Test again."};
  // Nothing is configured and nothing is listed, so the environment goes on unchanged and the
  // configuration decides which model to ask for.
  if (!chosen) {
    return probeOpenAICompatible(OpenAICompatFactory::ollamaConfig(), env, transport,
                                 localChatTimeout, slowModel);
  }
  // The choice is written into a copy because buildRequest takes the model from the environment it
  // is given, and the caller's map must stay as it is.
  EnvMap withModel = env;
  withModel["OLLAMA_MODEL"] = *chosen;
  return probeOpenAICompatible(OpenAICompatFactory::ollamaConfig(), withModel, transport,
                               localChatTimeout, slowModel);
}

// Looks at the states from best to worst: ready, not downloadable, partly downloaded, absent. The
// refusal has to be asked for before the last two, because their messages say that Klovi will
// download the model.
ProviderCheckResult checkOnDevice(const EnvMap& env, const LLMRunner& runner) {
  const std::string id = LocalModelIds::configuredModelId(env);
  const bool hasFiles = runner.hasLocalFiles(id);
  // Having files is not enough, since a download may have stopped halfway; the runner must also
  // report the model as cached.
  if (hasFiles && runner.isCached(id)) return ProviderCheckResult::success();
  // Every promise below is of a download; none is made that cannot happen.
  if (std::optional<std::string> refusal = runner.fetchRefusal(id)) {
    return ProviderCheckResult::failure(
        CheckErrorClass::model,
        fmt::format("Model '{}' isn't on this computer, and this build cannot download it: {}. "
                    "Set LLM_MODEL_OVERRIDE to a GGUF repository on the model hub, or leave it "
                    "empty for the default model.",
                    id, *refusal));
  }
  if (hasFiles) {
    return ProviderCheckResult::failure(
        CheckErrorClass::model,
        fmt::format("Model '{}' is only partly downloaded. Klovi finishes the download the first "
                    "time it writes a summary.",
                    id));
  }
  // An id the user typed may be wrong, so this message makes the download depend on it. The
  // default id below needs no such condition.
  if (!trimmed(value(env, "LLM_MODEL_OVERRIDE").value_or("")).empty()) {
    return ProviderCheckResult::failure(
        CheckErrorClass::model,
        fmt::format(
            "Model '{}' isn't on this computer yet. If the repo id is right, Klovi downloads it "
            "the first time it writes a summary.",
            id));
  }
  return ProviderCheckResult::failure(
      CheckErrorClass::model,
      fmt::format(
          "Model '{}' isn't on this computer yet. Klovi downloads it the first time it writes a "
          "summary.",
          id));
}

}  // namespace klovi::summarize::ProviderValidator
