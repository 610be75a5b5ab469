// The chat-completions wire of OpenAICompatProvider: the request body, the
// reading of a 2xx answer, its outcome, and the seconds text of log lines.
#include <cmath>
#include <string>

#include "klovi/json/json_members.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/unicode.h"
#include "openai_compat_provider.h"
#include "url_parts.h"

namespace klovi::summarize {
namespace {

using json::JSONValue;

// Compares the parsed host rather than the URL text, so a path or query that merely mentions the
// OpenAI host does not match. A URL without a host counts as some other server.
bool isOpenAIHost(std::string_view url) {
  const std::optional<std::string> host = internal::urlHost(url);
  return host && platform::unicode::lowercase(*host) == openAIAPIHost;
}

// The pattern ^(o[0-9]|gpt-5|gpt-6|chat-latest) on a normalized id.
bool matchesReasoningPattern(const std::string& id) {
  // "o3-mini" matches here and "omni" does not. OpenAICompatConfig::isReasoningModel holds the
  // same list, and the two must change together: it decides whether "low" is asked for, this one
  // whether the body carries it or a temperature.
  if (id.size() >= 2 && id[0] == 'o' && id[1] >= '0' && id[1] <= '9') return true;
  return id.starts_with("gpt-5") || id.starts_with("gpt-6") || id.starts_with("chat-latest");
}

using json::member;

// A string member whose trimmed text is non-empty.
bool hasText(const JSONValue::Object& object, std::string_view name) {
  const JSONValue* value = member(object, name);
  const std::string* text = value ? value->stringValue() : nullptr;
  return text && !platform::unicode::trimWhiteSpace(*text).empty();
}

}  // namespace

// Chooses one of three parameter forms. The OpenAI host gets max_completion_tokens, plus a
// temperature unless the model reasons; another host gets max_completion_tokens alone when
// completionTokens is set, else max_tokens with a temperature. The host is tested first, so
// completionTokens changes nothing on the OpenAI host. The provider resends by calling this again
// with other flags or a larger budget.
HTTPRequest OpenAICompatProvider::makeRequest(
    std::string_view url, const std::vector<std::pair<std::string, std::string>>& headers,
    std::string_view model, std::string_view system, std::string_view transcript,
    std::int64_t maxTokens, bool effortLow, bool effortNone, bool completionTokens) {
  HTTPRequest request;
  request.url = std::string(url);
  request.method = "POST";
  // A lower bound in practice: the provider's Call raises it to the call's deadline when that is
  // longer.
  request.timeoutInterval = 60;
  for (const auto& [name, value] : headers) request.setHeader(name, value);
  request.setHeader("Content-Type", "application/json");

  // Texts may hold invalid UTF-8 (a transcript cut mid-character); the
  // encoder writes strings byte for byte, so they are repaired first to keep
  // the body valid JSON.
  using platform::unicode::repairedUtf8;
  JSONValue::Object body;
  body.emplace("model", JSONValue::string(repairedUtf8(model)));
  body.emplace("messages",
               JSONValue::array({
                   JSONValue::object({{"role", JSONValue::string("system")},
                                      {"content", JSONValue::string(repairedUtf8(system))}}),
                   JSONValue::object({{"role", JSONValue::string("user")},
                                      {"content", JSONValue::string(repairedUtf8(transcript))}}),
               }));
  if (isOpenAIHost(url)) {
    body.insert_or_assign("max_completion_tokens", JSONValue::integer(maxTokens));
    // The normalized id lets a fine-tuned "ft:gpt-5-mini:org::x" be judged as "gpt-5-mini". A
    // reasoning model gets no temperature even when effortLow is off after a refusal.
    if (matchesReasoningPattern(OpenAICompatConfig::normalizedModelId(model))) {
      if (effortLow) body.insert_or_assign("reasoning_effort", JSONValue::string("low"));
    } else {
      body.insert_or_assign("temperature", JSONValue::number(0.2));
    }
  } else if (completionTokens) {
    // Reasoning deployments refuse both "max_tokens" and a temperature.
    body.insert_or_assign("max_completion_tokens", JSONValue::integer(maxTokens));
  } else {
    body.insert_or_assign("temperature", JSONValue::number(0.2));
    body.insert_or_assign("max_tokens", JSONValue::integer(maxTokens));
  }
  // Comes last because insert_or_assign overwrites: "none" replaces a "low" set above.
  if (effortNone) body.insert_or_assign("reasoning_effort", JSONValue::string("none"));

  auto encoded = json::write(body, json::WritePolicy::canonical());
  if (encoded) request.body = std::move(*encoded);
  return request;
}

// Sorts a body into answer, reasoningOnly or unusable, looking at content first, then reasoning
// text, then the finish reason. Blank content with reasoning "hm" and finish_reason "length" gives
// reasoningOnly("length"), the one result that can lead the provider to a length retry.
ChatReply OpenAICompatProvider::parseReply(std::string_view body, bool onOpenAIHost) {
  auto parsed = json::parseValue(body);
  if (!parsed) return ChatReply::unusable();
  const JSONValue::Object* root = parsed->objectValue();
  if (root == nullptr) return ChatReply::unusable();
  const JSONValue* choices = member(*root, "choices");
  const JSONValue::Array* list = choices ? choices->arrayValue() : nullptr;
  if (list == nullptr || list->empty()) return ChatReply::unusable();
  for (const JSONValue& element : *list) {
    // Only the first choice is read, yet one element of another type anywhere in the list makes
    // the reply unusable. The check also makes the dereference of the front element below valid.
    if (element.objectValue() == nullptr) return ChatReply::unusable();
  }
  const JSONValue::Object& choice = *list->front().objectValue();
  const JSONValue* messageValue = member(choice, "message");
  const JSONValue::Object* message = messageValue ? messageValue->objectValue() : nullptr;
  if (message == nullptr) return ChatReply::unusable();

  // Absent, null and blank content fall through to the reasoning test. Content of another type,
  // such as an array of parts, ends as unusable even if reasoning text is present.
  if (const JSONValue* content = member(*message, "content")) {
    if (const std::string* text = content->stringValue()) {
      const std::string_view trimmed = platform::unicode::trimWhiteSpace(*text);
      if (!trimmed.empty()) return ChatReply::answer(std::string(trimmed));
    } else if (!content->isNull()) {
      return ChatReply::unusable();
    }
  }
  const bool showsReasoning =
      hasText(*message, "reasoning") || hasText(*message, "reasoning_content");
  // Stays empty when finish_reason is absent or not a string; an empty optional never equals
  // "length", so the test further down needs no separate check.
  std::optional<std::string> finishReason;
  if (const JSONValue* finish = member(choice, "finish_reason")) {
    if (const std::string* text = finish->stringValue()) finishReason = *text;
  }
  if (showsReasoning) return ChatReply::reasoningOnly(std::move(finishReason));
  // The OpenAI API does not return the reasoning text: running out of
  // budget with no content is the same case there.
  if (onOpenAIHost && finishReason == "length") return ChatReply::reasoningOnly("length");
  return ChatReply::unusable();
}

SummarizeOutcome OpenAICompatProvider::outcome(const ChatReply& reply,
                                               const std::string& model) const {
  switch (reply.kind) {
    case ChatReply::Kind::answer:
      return SummarizeOutcome::success(reply.text, model);
    case ChatReply::Kind::reasoningOnly:
      // Without a retry allowance, as in the azure configuration, a reasoning-only reply is
      // reported as an unusable response. The same goes for a finish reason other than "length"
      // and "stop".
      if (config_.reasoningRetryAllowance) {
        if (reply.finishReason == "length") {
          return SummarizeOutcome::failure(model, ErrorClass::other,
                                           FailureDetail::reasoningExhausted());
        }
        if (reply.finishReason == "stop") {
          return SummarizeOutcome::failure(model, ErrorClass::other,
                                           FailureDetail::reasoningWithoutAnswer());
        }
      }
      break;
    case ChatReply::Kind::unusable:
      break;
  }
  return SummarizeOutcome::failure(model, ErrorClass::other, FailureDetail::unusableResponse());
}

std::string OpenAICompatProvider::seconds(double value) {
  // NaN and the infinities have no whole-second value and must not reach the integer cast below.
  if (!std::isfinite(value)) return "?s";
  // The bounds keep the cast within long long: -3.2 gives "0s", 59.9 gives "59s" and 5e12 gives
  // "1000000000s".
  const double clamped = std::min(std::max(value, 0.0), 1'000'000'000.0);
  return std::to_string(static_cast<long long>(std::trunc(clamped))) + "s";
}

}  // namespace klovi::summarize
