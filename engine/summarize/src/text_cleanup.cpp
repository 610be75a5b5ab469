#include "klovi/summarize/text_cleanup.h"

#include <optional>
#include <string>
#include <utility>

#include "anthropic_provider.h"
#include "cleanup_constants.h"
#include "http_classifier.h"
#include "klovi/json/json_members.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/unicode.h"
#include "klovi/summarize/local_mlx_model.h"
#include "klovi/summarize/local_mlx_provider.h"
#include "klovi/summarize/reasoning_effort_memo.h"
#include "openai_compat_factory.h"
#include "url_parts.h"

namespace klovi::summarize::TextCleanup {
namespace {

using json::JSONValue;
namespace unicode = platform::unicode;

// Every request of a clean-up allows 60 seconds between pieces; the verb's
// session (30 s) is tighter and holds.
constexpr double kRequestTimeout = 60;

SummarizeOutcome failed(std::string model, ErrorClass errorClass) {
  return SummarizeOutcome{std::nullopt, std::move(model), errorClass, std::nullopt};
}

SummarizeOutcome cleaned(std::string text, std::string model) {
  return SummarizeOutcome{std::move(text), std::move(model), std::nullopt, std::nullopt};
}

// The note as it is sent: trimmed, and repaired so that the body stays
// valid JSON whatever bytes came in.
std::string sentText(std::string_view text) {
  return unicode::repairedUtf8(unicode::trimWhiteSpace(text));
}

// Only strings and integers go into a body, so the encoder's one failure (a
// non-finite number) cannot occur.
std::string encode(JSONValue::Object body) {
  auto encoded = json::write(body, json::WritePolicy::canonical());
  return encoded ? std::move(*encoded) : std::string("{}");
}

bool isOpenAIHost(std::string_view url) {
  const std::optional<std::string> host = internal::urlHost(url);
  return host && unicode::lowercase(*host) == openAIAPIHost;
}

using json::member;

HTTPRequest post(std::string url) {
  HTTPRequest request;
  request.url = std::move(url);
  request.method = "POST";
  request.timeoutInterval = kRequestTimeout;
  return request;
}

// choices[0].message.content of a finished ("stop" or no string reason)
// answer, trimmed and non-blank; none for any other reply.
std::optional<std::string> chatContent(std::string_view body) {
  auto parsed = json::parseValue(body);
  if (!parsed) return std::nullopt;
  const JSONValue::Object* root = parsed->objectValue();
  const JSONValue* choices = root ? member(*root, "choices") : nullptr;
  const JSONValue::Array* list = choices ? choices->arrayValue() : nullptr;
  if (list == nullptr || list->empty()) return std::nullopt;
  for (const JSONValue& element : *list) {
    if (element.objectValue() == nullptr) return std::nullopt;
  }
  const JSONValue::Object& choice = *list->front().objectValue();
  const JSONValue* messageValue = member(choice, "message");
  const JSONValue::Object* message = messageValue ? messageValue->objectValue() : nullptr;
  const JSONValue* contentValue = message ? member(*message, "content") : nullptr;
  const std::string* content = contentValue ? contentValue->stringValue() : nullptr;
  if (content == nullptr) return std::nullopt;
  const std::string_view trimmed = unicode::trimWhiteSpace(*content);
  if (trimmed.empty()) return std::nullopt;
  // A reply cut at its budget would print half a note.
  if (const JSONValue* finish = member(choice, "finish_reason")) {
    const std::string* reason = finish->stringValue();
    if (reason != nullptr && *reason != "stop") return std::nullopt;
  }
  return std::string(trimmed);
}

// The text blocks of a finished ("end_turn" or no string reason) Messages
// answer joined by line feeds, trimmed and non-blank; none otherwise.
std::optional<std::string> messagesText(std::string_view body) {
  auto parsed = json::parseValue(body);
  if (!parsed) return std::nullopt;
  const JSONValue::Object* root = parsed->objectValue();
  const JSONValue* contentValue = root ? member(*root, "content") : nullptr;
  const JSONValue::Array* blocks = contentValue ? contentValue->arrayValue() : nullptr;
  if (blocks == nullptr) return std::nullopt;
  for (const JSONValue& block : *blocks) {
    if (block.objectValue() == nullptr) return std::nullopt;
  }
  if (const JSONValue* stop = member(*root, "stop_reason")) {
    const std::string* reason = stop->stringValue();
    if (reason != nullptr && *reason != "end_turn") return std::nullopt;
  }
  std::string joined;
  bool first = true;
  for (const JSONValue& block : *blocks) {
    const JSONValue::Object& object = *block.objectValue();
    const JSONValue* type = member(object, "type");
    const std::string* typeText = type ? type->stringValue() : nullptr;
    const JSONValue* textValue = member(object, "text");
    const std::string* text = textValue ? textValue->stringValue() : nullptr;
    if (typeText == nullptr || *typeText != "text" || text == nullptr) continue;
    if (!first) joined.push_back('\n');
    joined += *text;
    first = false;
  }
  const std::string_view trimmed = unicode::trimWhiteSpace(joined);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string openAICompatibleBody(bool withReasoningEffort, std::string_view model,
                                 std::string_view text, std::string_view url) {
  JSONValue::Object body;
  body.emplace("model", JSONValue::string(unicode::repairedUtf8(model)));
  body.emplace(
      "messages",
      JSONValue::array({
          JSONValue::object(
              {{"role", JSONValue::string("system")},
               {"content", JSONValue::string(std::string(CleanupConstants::systemPrompt))}}),
          JSONValue::object({{"role", JSONValue::string("user")},
                             {"content", JSONValue::string(sentText(text))}}),
      }));
  const std::int64_t budget = CleanupConstants::maxTokens(unicode::trimWhiteSpace(text));
  if (isOpenAIHost(url)) {
    body.emplace("max_completion_tokens", JSONValue::integer(budget));
    // Reasoning models on the OpenAI API refuse a temperature; they get
    // the low effort instead (and nothing at all on the resend).
    if (OpenAICompatConfig::isReasoningModel(url, model)) {
      if (withReasoningEffort) body.emplace("reasoning_effort", JSONValue::string("low"));
    } else {
      body.emplace("temperature", JSONValue::integer(CleanupConstants::temperature));
    }
  } else {
    body.emplace("temperature", JSONValue::integer(CleanupConstants::temperature));
    body.emplace("max_tokens", JSONValue::integer(budget));
  }
  return encode(std::move(body));
}

std::string anthropicBody(bool withTemperature, std::string_view model, std::string_view text) {
  JSONValue::Object body;
  body.emplace("model", JSONValue::string(unicode::repairedUtf8(model)));
  body.emplace("system", JSONValue::string(std::string(CleanupConstants::systemPrompt)));
  body.emplace(
      "messages",
      JSONValue::array({JSONValue::object(
          {{"role", JSONValue::string("user")}, {"content", JSONValue::string(sentText(text))}})}));
  body.emplace("max_tokens",
               JSONValue::integer(CleanupConstants::maxTokens(unicode::trimWhiteSpace(text))));
  if (withTemperature) {
    body.emplace("temperature", JSONValue::integer(CleanupConstants::temperature));
  }
  return encode(std::move(body));
}

SummarizeOutcome openAICompatible(const OpenAICompatConfig& config, std::string_view text,
                                  const EnvMap& env, const Transport& transport) {
  const BuildRequestResult target = config.buildRequest(env, transport);
  if (!target) return failed(target.error().model, target.error().errorClass);
  const std::string& model = target->model;

  HTTPRequest request = post(target->url);
  for (const auto& [name, value] : target->headers) request.setHeader(name, value);
  request.setHeader("Content-Type", "application/json");
  request.body = openAICompatibleBody(true, model, text, target->url);

  auto reply = transport.data(request);
  if (!reply) return failed(model, HTTPClassifier::errorClass(reply.error()));

  // The memo of the summary provider is left alone: this request sends
  // "low", not "none", and one refusal here proves nothing about that.
  if (OpenAICompatConfig::isReasoningModel(target->url, model) &&
      ReasoningEffortMemo::bodyRefusesReasoningEffort(reply->response.status, reply->body)) {
    request.body = openAICompatibleBody(false, model, text, target->url);
    reply = transport.data(request);
    if (!reply) return failed(model, HTTPClassifier::errorClass(reply.error()));
  }

  if (auto errorClass = HTTPClassifier::errorClass(reply->response.status)) {
    return failed(model, *errorClass);
  }
  std::optional<std::string> content = chatContent(reply->body);
  if (!content) return failed(model, ErrorClass::other);
  return cleaned(std::move(*content), model);
}

SummarizeOutcome anthropic(std::string_view text, const EnvMap& env, const Transport& transport) {
  auto modelIt = env.find("ANTHROPIC_MODEL");
  const std::string model = modelIt != env.end() && !modelIt->second.empty()
                                ? modelIt->second
                                : std::string(AnthropicProvider::defaultModel);
  auto keyIt = env.find("ANTHROPIC_API_KEY");
  if (keyIt == env.end() || keyIt->second.empty()) return failed(model, ErrorClass::auth);

  HTTPRequest request = post(std::string(AnthropicProvider::messagesURL));
  request.setHeader("x-api-key", keyIt->second);
  request.setHeader("anthropic-version", std::string(AnthropicProvider::apiVersion));
  request.setHeader("Content-Type", "application/json");

  const std::string refusalKey = AnthropicProvider::temperatureKey(request.url, model);
  const bool withTemperature = !AnthropicProvider::isTemperatureRefused(refusalKey);
  request.body = anthropicBody(withTemperature, model, text);

  auto reply = transport.data(request);
  if (!reply) return failed(model, HTTPClassifier::errorClass(reply.error()));

  if (withTemperature &&
      AnthropicProvider::bodyRefusesTemperature(reply->response.status, reply->body)) {
    AnthropicProvider::rememberTemperatureRefusal(refusalKey);
    request.body = anthropicBody(false, model, text);
    reply = transport.data(request);
    if (!reply) return failed(model, HTTPClassifier::errorClass(reply.error()));
  }

  if (auto errorClass = HTTPClassifier::errorClass(reply->response.status)) {
    return failed(model, *errorClass);
  }
  std::optional<std::string> content = messagesText(reply->body);
  if (!content) return failed(model, ErrorClass::other);
  return cleaned(std::move(*content), model);
}

SummarizeOutcome onDevice(std::string_view text, const EnvMap& env, const LLMRunner& runner,
                          const LogSink& log) {
  const std::string_view note = unicode::trimWhiteSpace(text);
  std::string model = LocalMLXModel::choose(note, env, LocalMLXProvider::installedMemory());
  // The verb runs on the quick-note capture path: a download of several GB
  // there would hold the note for minutes.
  if (!runner.isCached(model)) {
    log(kNotCachedLine);
    return failed(std::move(model), ErrorClass::other);
  }
  auto generated = runner.generate(model, CleanupConstants::systemPrompt, note,
                                   CleanupConstants::maxTokens(note));
  if (!generated) return failed(std::move(model), ErrorClass::other);
  const std::string_view trimmed = unicode::trimWhiteSpace(*generated);
  if (trimmed.empty()) return failed(std::move(model), ErrorClass::other);
  return cleaned(std::string(trimmed), std::move(model));
}

SummarizeOutcome clean(std::string_view providerName, std::string_view text, const EnvMap& env,
                       const Transport& transport, const LLMRunner* localRunner,
                       const LogSink& log) {
  if (providerName == "openai") {
    return openAICompatible(OpenAICompatFactory::openAIConfig(), text, env, transport);
  }
  if (providerName == "azure") {
    return openAICompatible(OpenAICompatFactory::azureConfig(), text, env, transport);
  }
  if (providerName == "ollama") {
    return openAICompatible(OpenAICompatFactory::ollamaConfig(), text, env, transport);
  }
  if (providerName == "anthropic") return anthropic(text, env, transport);
  if (providerName == LocalMLXProvider::kName) {
    if (localRunner == nullptr) return failed(std::string(kNoRunnerModel), ErrorClass::other);
    return onDevice(text, env, *localRunner, log);
  }
  return failed(std::string(), ErrorClass::other);
}

}  // namespace klovi::summarize::TextCleanup
