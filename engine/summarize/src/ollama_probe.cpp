/*
 * Lists the models of an Ollama server and works out the endpoint and key used to reach it.
 * listModels does the work: it tries the server's own listing, falls back to the OpenAI-style one,
 * and reads either body through namesFrom with that form's keys. modelIds and hasModels reduce its
 * outcome to a list and a yes or no, so a refused key, a transport error and an empty list look
 * alike to their callers. Nothing is kept between calls.
 */
#include "ollama_probe.h"

#include <algorithm>

#include "klovi/json/parser.h"
#include "klovi/platform/unicode.h"
#include "url_parts.h"

namespace klovi::summarize::OllamaProbe {
namespace {

// The non-empty strings under `field` of each object of the array `listKey`
// of a JSON object; empty when the body is not that shape.
std::vector<std::string> namesFrom(std::string_view body, const char* listKey, const char* field) {
  std::vector<std::string> names;
  json::Parser parser({.wideIntegersAsDoubles = false});
  auto top = parser.parse(body);
  if (!top || !top->isObject()) return names;
  std::optional<json::Node> list = top->find(listKey);
  if (!list || !list->isArray()) return names;
  for (const json::Node& entry : list->elements()) {
    // An entry that is not an object discards the names gathered so far, while an object without a
    // string under `field` is only skipped: [{"name":"a"},{}] gives "a", but [{"name":"a"},7]
    // gives nothing.
    if (!entry.isObject()) return {};
    std::optional<json::Node> name = entry.find(field);
    if (!name || !name->isString()) continue;
    if (!name->string().empty()) names.emplace_back(name->string());
  }
  return names;
}

HTTPRequest listRequest(std::string url, const std::optional<std::string>& authorization,
                        double timeout) {
  HTTPRequest request;
  request.url = std::move(url);
  request.method = "GET";
  request.timeoutInterval = timeout;
  // Without a key the header is left out rather than sent empty.
  if (authorization) request.setHeader("Authorization", *authorization);
  return request;
}

bool isAuthRefusal(int status) { return status == 401 || status == 403; }

}  // namespace

std::string endpoint(const EnvMap& env) {
  const auto found = env.find("OLLAMA_ENDPOINT");
  std::string base =
      found != env.end() && !found->second.empty() ? found->second : std::string(defaultEndpoint);
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<std::string> apiKey(const EnvMap& env) {
  const auto found = env.find("OLLAMA_API_KEY");
  if (found == env.end()) return std::nullopt;
  const std::string_view trimmed = platform::unicode::trimWhiteSpace(found->second);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string authorizationValue(const EnvMap& env) {
  const std::optional<std::string> key = apiKey(env);
  return "Bearer " + (key ? *key : std::string(placeholderKey));
}

ListOutcome listModels(std::string_view endpoint, const std::optional<std::string>& apiKey,
                       const Transport& transport, double timeout) {
  std::optional<std::string> key;
  if (apiKey) {
    const std::string_view trimmed = platform::unicode::trimWhiteSpace(*apiKey);
    if (!trimmed.empty()) key = std::string(trimmed);
  }
  // Read before the first request, so that the time it takes is charged to the second.
  const double start = platform::monotonicSeconds(transport.clock());

  const std::string tagsURL = std::string(endpoint) + "/api/tags";
  if (!internal::isParsableURL(tagsURL)) return ListOutcome::models({});
  const std::optional<std::string> firstAuthorization =
      key ? std::optional<std::string>("Bearer " + *key) : std::nullopt;
  auto first = transport.data(listRequest(tagsURL, firstAuthorization, timeout));
  if (!first) return ListOutcome::failed(std::move(first.error()));
  const int firstStatus = first->response.status;
  if (firstStatus == 200) return ListOutcome::models(namesFrom(first->body, "models", "name"));

  const std::string modelsURL = std::string(endpoint) + "/v1/models";
  if (!internal::isParsableURL(modelsURL)) return ListOutcome::http(firstStatus);
  // With a timeout of 1, a first request of 0.3 s leaves 0.7 s for the second. After 0.95 s the
  // second still gets 0.1 s, so the whole listing can run slightly past `timeout`.
  const double left = timeout - (platform::monotonicSeconds(transport.clock()) - start);
  // A NaN from a broken clock gets the floor too.
  const double secondTimeout = left > 0.1 ? left : 0.1;
  const std::string secondAuthorization = "Bearer " + (key ? *key : std::string(placeholderKey));
  auto second = transport.data(listRequest(modelsURL, secondAuthorization, secondTimeout));
  if (!second) {
    // A refused key tells the caller more than a later transport failure: 401 and then a lost
    // connection gives http(401), while 404 and then a lost connection gives failed.
    if (isAuthRefusal(firstStatus)) return ListOutcome::http(firstStatus);
    return ListOutcome::failed(std::move(second.error()));
  }
  const int secondStatus = second->response.status;
  if (secondStatus == 200) return ListOutcome::models(namesFrom(second->body, "data", "id"));
  // A refusal from either request outranks other statuses, the second one's first: 401 then 404
  // reports 401, 404 then 500 reports 500.
  if (isAuthRefusal(secondStatus)) return ListOutcome::http(secondStatus);
  if (isAuthRefusal(firstStatus)) return ListOutcome::http(firstStatus);
  return ListOutcome::http(secondStatus);
}

std::vector<std::string> modelIds(std::string_view endpoint,
                                  const std::optional<std::string>& apiKey,
                                  const Transport& transport) {
  ListOutcome outcome = listModels(endpoint, apiKey, transport, quickTimeout);
  if (outcome.kind() != ListOutcome::Kind::models) return {};
  return outcome.names();
}

bool hasModels(const EnvMap& env, const Transport& transport) {
  const ListOutcome outcome = listModels(endpoint(env), apiKey(env), transport, quickTimeout);
  return outcome.kind() == ListOutcome::Kind::models && !outcome.names().empty();
}

}  // namespace klovi::summarize::OllamaProbe
