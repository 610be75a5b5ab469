/*
 * Builds one Messages request from a transcript and turns the reply into a SummarizeOutcome.
 * summarize() settles model, key and time budget, asks the refusal memory whether to include
 * temperature, sends, and after a refusal may send once more without it; answer() then judges
 * whichever reply came last. The refusal memory is the only mutable state here. Its lock covers a
 * single lookup or insertion, so concurrent calls may each meet the refusal before one of them has
 * recorded it.
 */
#include "anthropic_provider.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "deadline_transport.h"
#include "http_classifier.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/unicode.h"
#include "klovi/templates/template_limits.h"

namespace klovi::summarize {
namespace {

// The process-wide memory of models that refuse temperature. Function-local
// statics are created on first use and live as long as the process.
std::mutex& refusedTemperatureLock() {
  static std::mutex lock;
  return lock;
}

std::set<std::string, std::less<>>& refusedTemperatureKeys() {
  // The transparent comparator std::less<> lets contains() take a string_view without building a
  // std::string for each lookup.
  static std::set<std::string, std::less<>> keys;
  return keys;
}

// ANTHROPIC_* values count only when non-empty; they are never trimmed.
std::optional<std::string> nonEmpty(const EnvMap& env, const char* name) {
  const auto found = env.find(name);
  if (found == env.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// Writing the test as !(x > 0) rejects zero, negative values and NaN alike; a call with such a
// deadline runs as if it had none.
std::optional<double> positiveDeadline(const std::optional<SummarizeOptions>& options) {
  if (!options || !options->requestDeadline || !(*options->requestDeadline > 0)) {
    return std::nullopt;
  }
  return *options->requestDeadline;
}

// The text blocks of a Messages answer, joined by line feeds and trimmed;
// none when the body is not the expected shape.
std::optional<std::string> answerText(std::string_view body) {
  json::Parser parser({.wideIntegersAsDoubles = false});
  auto top = parser.parse(body);
  if (!top || !top->isObject()) return std::nullopt;
  std::optional<json::Node> content = top->find("content");
  if (!content || !content->isArray()) return std::nullopt;
  std::vector<std::string_view> texts;
  for (const json::Node& block : content->elements()) {
    // A block that is not an object makes the whole answer unusable, whereas a block of another
    // type, or a text block without a string, is merely skipped.
    if (!block.isObject()) return std::nullopt;
    std::optional<json::Node> type = block.find("type");
    if (!type || type->stringValue() != "text") continue;
    std::optional<json::Node> text = block.find("text");
    if (!text || !text->isString()) continue;
    texts.push_back(text->string());
  }
  // Blocks "a" and "b" give "a\nb". With no text blocks the result is an empty string, not none;
  // answer() treats both as unusable.
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  return std::string(platform::unicode::trimWhiteSpace(joined));
}

}  // namespace

AnthropicProvider::AnthropicProvider(std::shared_ptr<const Transport> transport, LogSink log)
    : transport_(std::move(transport)), log_(std::move(log)) {}

std::string AnthropicProvider::name() const { return "anthropic"; }

bool AnthropicProvider::isAvailable(const EnvMap& env) const {
  return nonEmpty(env, "ANTHROPIC_API_KEY").has_value();
}

std::optional<std::string> AnthropicProvider::requestBody(std::string_view model,
                                                          std::string_view system,
                                                          std::string_view transcript,
                                                          std::int64_t maxTokens,
                                                          bool includeTemperature) {
  constexpr json::WritePolicy kPolicy = json::WritePolicy::canonical();
  // Doubled braces are fmt's escape for literal ones. The object stays open after max_tokens so
  // that temperature can still be appended: a limit of 500 ends in
  // "max_tokens":500,"temperature":0.2} or in "max_tokens":500}. Escaping the three texts keeps
  // quotes and line breaks in them from ending their JSON strings.
  std::string body = fmt::format(
      R"({{"model":"{}","system":"{}","messages":[{{"role":"user","content":"{}"}}],"max_tokens":{})",
      json::escaped(model, kPolicy), json::escaped(system, kPolicy),
      json::escaped(transcript, kPolicy), maxTokens);
  if (includeTemperature) body += fmt::format(R"(,"temperature":{})", temperature);
  body += '}';
  return body;
}

bool AnthropicProvider::bodyRefusesTemperature(int status, std::string_view body) {
  if (status != 400) return false;
  const std::string text = platform::unicode::lowercase(platform::unicode::repairedUtf8(body));
  return text.find("temperature") != std::string::npos;
}

// The line feed keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would share
// one key.
std::string AnthropicProvider::temperatureKey(std::string_view url, std::string_view model) {
  std::string key(url);
  key += '\n';
  key += model;
  return key;
}

bool AnthropicProvider::isTemperatureRefused(std::string_view key) {
  std::lock_guard<std::mutex> hold(refusedTemperatureLock());
  return refusedTemperatureKeys().contains(key);
}

void AnthropicProvider::rememberTemperatureRefusal(std::string_view key) {
  std::lock_guard<std::mutex> hold(refusedTemperatureLock());
  // Adding a key that is already present changes nothing, so threads that meet the same refusal
  // may all record it.
  refusedTemperatureKeys().emplace(key);
}

SummarizeOutcome AnthropicProvider::summarize(
    std::string_view transcript, std::string_view system, std::int64_t maxTokens, const EnvMap& env,
    const std::optional<SummarizeOptions>& options) const {
  // Read before the first send, so that the time spent on it is charged against the resend.
  const double start = platform::monotonicSeconds(transport_->clock());

  // Settled before the key is checked, because the failure for a missing key reports the model
  // too.
  std::string model;
  if (options && options->modelId && !options->modelId->empty()) {
    model = *options->modelId;
  } else {
    model = nonEmpty(env, "ANTHROPIC_MODEL").value_or(std::string(defaultModel));
  }

  const std::optional<std::string> key = nonEmpty(env, "ANTHROPIC_API_KEY");
  if (!key) return SummarizeOutcome::failure(model, ErrorClass::auth, FailureDetail::preflight());

  const std::optional<double> deadline = positiveDeadline(options);
  // With a deadline of 20 the budget is 20, yet the idle limit set below stays at max(60, 20) =
  // 60; the 20 seconds reach the first send as the timeout argument of data(). Without a deadline
  // the budget is 600.
  const double budget = deadline.value_or(defaultBudget);

  HTTPRequest request;
  request.url = std::string(messagesURL);
  request.method = "POST";
  // The answer is not streamed: the server stays silent for the whole
  // generation, which may take longer than the request's own 60 seconds, so
  // the idle limit of a send is the call's budget.
  request.timeoutInterval = std::max(requestTimeout, budget);
  request.setHeader("x-api-key", *key);
  request.setHeader("anthropic-version", std::string(apiVersion));
  request.setHeader("Content-Type", "application/json");

  const std::string refusalKey = temperatureKey(request.url, model);
  // Kept for the check after the send: only a request that carried temperature can be refused for
  // it, so a 400 to one sent without it goes straight to answer().
  const bool withTemperature = !isTemperatureRefused(refusalKey);
  request.body = requestBody(model, system, transcript, maxTokens, withTemperature);

  // Without a deadline the first send has just the request's idle limit and the transport's own
  // limits; defaultBudget does not cap its total time.
  auto reply = deadline ? transport_->data(request, *deadline) : transport_->data(request);
  if (!reply) {
    return SummarizeOutcome::failure(model, HTTPClassifier::errorClass(reply.error()),
                                     FailureDetail::transport());
  }

  if (withTemperature && bodyRefusesTemperature(reply->response.status, reply->body)) {
    rememberTemperatureRefusal(refusalKey);
    log_(fmt::format("anthropic: {} refused temperature; resending once without it",
                     templates::TemplateLimits::displaySafe(model, 64)));
    // If the first send took 45 of 600 seconds, 555 are left. When nothing is left, reply still
    // holds the 400 and answer() reports that status.
    const double left = budget - (platform::monotonicSeconds(transport_->clock()) - start);
    if (left > 0) {
      request.body = requestBody(model, system, transcript, maxTokens, false);
      // DeadlineTransport is given a point in time on the transport's clock, not a duration, hence
      // the current reading plus what is left.
      const DeadlineTransport bounded(transport_,
                                      platform::monotonicSeconds(transport_->clock()) + left);
      reply = bounded.data(request);
      if (!reply) {
        return SummarizeOutcome::failure(model, HTTPClassifier::errorClass(reply.error()),
                                         FailureDetail::transport());
      }
    }
  }
  return answer(*reply, model);
}

// Status comes first, so the body of a failed reply is never parsed. An empty text counts as a
// failure, which means a success from here always carries some text.
SummarizeOutcome AnthropicProvider::answer(const HTTPReply& reply, const std::string& model) const {
  const int status = reply.response.status;
  if (const std::optional<ErrorClass> failed = HTTPClassifier::errorClass(status)) {
    return SummarizeOutcome::failure(model, *failed, FailureDetail::httpStatus(status));
  }
  std::optional<std::string> text = answerText(reply.body);
  if (!text || text->empty()) {
    return SummarizeOutcome::failure(model, ErrorClass::other, FailureDetail::unusableResponse());
  }
  return SummarizeOutcome::success(std::move(*text), model);
}

}  // namespace klovi::summarize
