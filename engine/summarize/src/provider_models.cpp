/*
 * Fetches the models a provider offers and returns them as pairs of id and name, or as a
 * classified failure. list() picks the provider by name and puts its transport behind a deadline
 * that covers the whole run, however many requests that takes. The function for that provider then
 * checks its key, sends the requests, and drops unsuitable and repeated entries. Bad statuses and
 * transport errors pass through statusFailure and transportFailure, which word them for a listing.
 * Nothing is kept between runs.
 */
#include "klovi/summarize/provider_models.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <regex>
#include <set>
#include <utility>
#include <vector>

#include "anthropic_provider.h"
#include "deadline_transport.h"
#include "klovi/json/parser.h"
#include "klovi/platform/unicode.h"
#include "klovi/summarize/check_http_classifier.h"
#include "klovi/summarize/openai_compat_config.h"
#include "ollama_probe.h"

namespace klovi::summarize::ProviderModels {
namespace {

// The OpenAI API over HTTPS, without a path.
const std::string kOpenAIBaseURL = "https://" + std::string(openAIAPIHost);
constexpr std::string_view kWrongShape = "The model list wasn't in the expected shape.";
constexpr std::string_view kMissingKey = "Missing or empty API key";

// Matched anywhere in an id that isListedChatModel has already lowercased, so each part must be
// written in lower case. For example, "gpt-4o-audio-preview" is dropped because of "audio".
constexpr std::array<std::string_view, 18> kExcludedParts = {
    "embedding", "whisper", "tts",           "transcribe",   "image",  "dall-e",
    "realtime",  "audio",   "live",          "moderation",   "search", "davinci",
    "babbage",   "codex",   "deep-research", "computer-use", "cyber",  "instruct",
};

// An absent variable and one holding only white space both count as missing. The trimmed copy is
// what goes into the request headers, so a key pasted with a trailing line break still works.
std::optional<std::string> trimmedNonEmpty(const EnvMap& env, const char* name) {
  const auto found = env.find(name);
  if (found == env.end()) return std::nullopt;
  const std::string_view trimmed = platform::unicode::trimWhiteSpace(found->second);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The bytes are repaired before the case change because the text can come from the environment or
// a server reply, where nothing guarantees valid UTF-8.
std::string lowercased(std::string_view text) {
  return platform::unicode::lowercase(platform::unicode::repairedUtf8(text));
}

// Percent-encodes a query value: everything but the unreserved characters.
std::string queryEscaped(std::string_view value) {
  std::string out;
  for (const char c : value) {
    // std::isalnum is undefined for negative values, and a plain char may be negative for bytes
    // above 0x7F. Escaping works byte by byte: a space becomes %20, and a two-byte UTF-8 character
    // becomes two escapes.
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned>(u));
    }
  }
  return out;
}

HTTPRequest listRequest(std::string url) {
  HTTPRequest request;
  request.url = std::move(url);
  request.method = "GET";
  // Limits a single request; the deadline that list() sets limits the run as a whole.
  request.timeoutInterval = requestTimeout;
  return request;
}

// The "data" array of objects of a JSON object body.
struct DataList {
  // Declared before the nodes so that it is destroyed after them. Callers keep the whole DataList
  // in scope while they use its entries.
  json::Parser parser{{.wideIntegersAsDoubles = false}};
  json::Node top;
  std::vector<json::Node> entries;

  // False when the body is not an object with a "data" array of objects.
  bool read(std::string_view body) {
    auto doc = parser.parse(body);
    if (!doc || !doc->isObject()) return false;
    top = *doc;
    std::optional<json::Node> data = top.find("data");
    if (!data || !data->isArray()) return false;
    for (const json::Node& entry : data->elements()) {
      // One entry that is not an object fails the whole list. Entries gathered before it stay in
      // the vector, so callers must not use them after a false result. An empty array is a valid,
      // empty list.
      if (!entry.isObject()) return false;
      entries.push_back(entry);
    }
    return true;
  }
};

// The text under `key` of an object when it is a string.
std::optional<std::string_view> textAt(const json::Node& object, std::string_view key) {
  std::optional<json::Node> value = object.find(key);
  return value ? value->stringValue() : std::nullopt;
}

// The models of one Anthropic run so far, and the ids seen (a retired entry
// hides a later entry with the same id, on any page).
struct AnthropicRun {
  std::vector<ProviderModel> models;
  std::set<std::string, std::less<>> seen;

  // Adds one page's models. Returns the page's failure as the first page
  // would report it, or none; sets `next` to the id to continue after when
  // another page follows.
  std::optional<ProviderModelsResult> page(const HTTPReply& reply,
                                           std::optional<std::string>& next) {
    // Cleared first, so that every early return below leaves no page to continue to.
    next.reset();
    const int status = reply.response.status;
    if (status < 200 || status > 299) {
      return statusFailure(status, AnthropicProvider::apiBaseURL);
    }
    // The parser must outlive the views read from it.
    DataList list;
    if (!list.read(reply.body)) {
      return ProviderModelsResult::failure(CheckErrorClass::other, std::string(kWrongShape));
    }
    for (const json::Node& entry : list.entries) {
      const std::optional<std::string_view> id = textAt(entry, "id");
      if (!id || id->empty()) continue;
      // The id has to be recorded before the lifecycle test, because an entry dropped there must
      // still block its duplicates.
      if (!seen.emplace(*id).second) continue;
      if (const std::optional<std::string_view> lifecycle = textAt(entry, "lifecycle")) {
        const std::string word = lowercased(*lifecycle);
        if (word == "retired" || word == "deprecated") continue;
      }
      // The id serves as the name when display_name is absent, not a string or blank.
      std::string name(*id);
      if (const std::optional<std::string_view> displayName = textAt(entry, "display_name")) {
        const std::string_view trimmed = platform::unicode::trimWhiteSpace(*displayName);
        if (!trimmed.empty()) name = std::string(trimmed);
      }
      models.push_back(ProviderModel{std::string(*id), std::move(name)});
    }
    // Another page needs both a has_more that is the boolean true and a last_id that is not empty.
    // With has_more true but no last_id there is nothing to continue after, so the run ends with
    // what it has.
    const std::optional<json::Node> hasMore = list.top.find("has_more");
    const std::optional<std::string_view> lastId = textAt(list.top, "last_id");
    if (hasMore && hasMore->type() == json::Node::Type::boolean && hasMore->boolean() && lastId &&
        !lastId->empty()) {
      next = std::string(*lastId);
    }
    return std::nullopt;
  }
};

}  // namespace

ProviderModelsResult list(std::string_view provider, const EnvMap& env,
                          std::shared_ptr<const Transport> transport) {
  // The clock is read before the next line moves `transport` away. The pointer must not be null.
  const double start = platform::monotonicSeconds(transport->clock());
  const DeadlineTransport bounded(std::move(transport), start + runBudget);
  // Trimming and lowercasing let " OpenAI " select openai. The cleaned name is also the one quoted
  // in the failure for an unknown provider.
  const std::string name = lowercased(platform::unicode::trimWhiteSpace(provider));
  if (name == "anthropic") return listAnthropic(env, bounded);
  if (name == "openai") return listOpenAI(env, bounded);
  if (name == "ollama") return listLocalServer(env, bounded);
  if (name == "azure") {
    return ProviderModelsResult::failure(
        CheckErrorClass::other, "Azure deployments can't be listed; type the deployment name.");
  }
  return ProviderModelsResult::failure(
      CheckErrorClass::other,
      fmt::format("No model list for '{}'. Valid values: openai, anthropic, ollama", name));
}

// Follows the pages one after another, at most anthropicMaxPages of them. Only the first page can
// fail the run; reaching the page limit still returns success with the models gathered so far.
ProviderModelsResult listAnthropic(const EnvMap& env, const Transport& transport) {
  const std::optional<std::string> key = trimmedNonEmpty(env, "ANTHROPIC_API_KEY");
  if (!key) return ProviderModelsResult::failure(CheckErrorClass::auth, std::string(kMissingKey));

  AnthropicRun run;
  std::optional<std::string> after;
  for (int pageIndex = 0; pageIndex < anthropicMaxPages; ++pageIndex) {
    std::string url = fmt::format("{}?limit={}", AnthropicProvider::modelsURL, anthropicPageLimit);
    // The id comes from the server's reply, so it is escaped: a '&' or '#' in it would otherwise
    // end the parameter early.
    if (after) url += "&after_id=" + queryEscaped(*after);
    HTTPRequest request = listRequest(std::move(url));
    request.setHeader("x-api-key", *key);
    request.setHeader("anthropic-version", std::string(AnthropicProvider::apiVersion));

    const auto reply = transport.data(request);
    // Trouble after the first page keeps what the earlier pages gave.
    if (!reply) {
      if (pageIndex > 0) break;
      return transportFailure(reply.error(), AnthropicProvider::apiBaseURL);
    }
    std::optional<std::string> next;
    if (std::optional<ProviderModelsResult> failed = run.page(*reply, next)) {
      // page() checks the status and the whole body before it adds a model, so a failed page
      // leaves only complete earlier pages in run.models.
      if (pageIndex > 0) break;
      return std::move(*failed);
    }
    if (!next) break;
    after = std::move(next);
  }
  return ProviderModelsResult::success(std::move(run.models));
}

// One request brings the whole list, which is filtered and returned newest first.
ProviderModelsResult listOpenAI(const EnvMap& env, const Transport& transport) {
  const std::optional<std::string> key = trimmedNonEmpty(env, "OPENAI_API_KEY");
  if (!key) return ProviderModelsResult::failure(CheckErrorClass::auth, std::string(kMissingKey));

  HTTPRequest request = listRequest(kOpenAIBaseURL + "/v1/models");
  request.setHeader("Authorization", "Bearer " + *key);
  const auto reply = transport.data(request);
  if (!reply) return transportFailure(reply.error(), kOpenAIBaseURL);
  const int status = reply->response.status;
  if (status < 200 || status > 299) return statusFailure(status, kOpenAIBaseURL);

  DataList list;
  if (!list.read(reply->body)) {
    return ProviderModelsResult::failure(CheckErrorClass::other, std::string(kWrongShape));
  }
  struct Kept {
    std::string id;
    double created;
  };
  std::vector<Kept> kept;
  std::set<std::string, std::less<>> seen;
  for (const json::Node& entry : list.entries) {
    const std::optional<std::string_view> id = textAt(entry, "id");
    if (!id) continue;
    if (!isListedChatModel(*id)) continue;
    if (!seen.emplace(*id).second) continue;
    const std::optional<json::Node> shutdown = entry.find("shutdown_date");
    // Any value other than null drops the model, even a date still to come. Its id is already in
    // `seen`, so a later entry with the same id is dropped as well.
    if (shutdown && !shutdown->isNull()) continue;
    // A missing or non-numeric creation time counts as 0, which places the model behind those with
    // a positive time.
    double created = 0;
    if (const std::optional<json::Node> value = entry.find("created")) {
      created = value->numericValue().value_or(0);
    }
    kept.push_back(Kept{std::string(*id), created});
  }
  // The sort is stable, so models with equal times keep the server's order. Times 5, 0, 9, 0 for
  // a, b, c, d give c, a, b, d.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.created > b.created; });
  std::vector<ProviderModel> models;
  models.reserve(kept.size());
  // Braced initializers are evaluated from left to right, so the id is copied before it is moved
  // into the name.
  for (Kept& model : kept) models.push_back(ProviderModel{model.id, std::move(model.id)});
  return ProviderModelsResult::success(std::move(models));
}

ProviderModelsResult listLocalServer(const EnvMap& env, const Transport& transport) {
  const std::string endpoint = OllamaProbe::endpoint(env);
  const OllamaProbe::ListOutcome outcome =
      OllamaProbe::listModels(endpoint, OllamaProbe::apiKey(env), transport, requestTimeout);
  // Both failure kinds return here, so the code after the switch can rely on the outcome holding
  // names.
  switch (outcome.kind()) {
    case OllamaProbe::ListOutcome::Kind::http:
      return statusFailure(outcome.status(), endpointLabel(endpoint));
    case OllamaProbe::ListOutcome::Kind::failed:
      return transportFailure(outcome.error(), endpointLabel(endpoint));
    case OllamaProbe::ListOutcome::Kind::models:
      break;
  }
  std::vector<ProviderModel> models;
  std::set<std::string, std::less<>> seen;
  for (const std::string& name : outcome.names()) {
    // The embedding test ignores case, but duplicates are compared exactly, so two names that
    // differ only in case are both listed.
    if (lowercased(name).find("embed") != std::string::npos) continue;
    if (!seen.emplace(name).second) continue;
    models.push_back(ProviderModel{name, name});
  }
  return ProviderModelsResult::success(std::move(models));
}

// The endpoint goes into the message as given. A configured URL therefore has to pass through
// endpointLabel first, as listLocalServer does, or its path and user info would be shown.
ProviderModelsResult statusFailure(int status, std::string_view endpoint) {
  // Taken before the general classifier because, for a listing, these statuses are reported as a
  // problem with the endpoint, not with a model.
  if (status == 400 || status == 404) {
    return ProviderModelsResult::failure(
        CheckErrorClass::endpoint,
        fmt::format("The model list isn't available at {} ({}).", endpoint, status));
  }
  if (std::optional<CheckFailure> failed = CheckHTTPClassifier::classify(status, "")) {
    return ProviderModelsResult::failure(failed->errorClass, std::move(failed->message));
  }
  // A status the classifier has no verdict on must still end as a failure, since callers come here
  // only when they have no list to return.
  return ProviderModelsResult::failure(CheckErrorClass::other,
                                       fmt::format("Unexpected HTTP {}", status));
}

ProviderModelsResult transportFailure(const TransportError& error, std::string_view endpoint) {
  CheckFailure failed = CheckHTTPClassifier::classify(error, endpoint);
  // Only the general class gets the listing's own wording; the more specific classes keep the
  // classifier's message, which says more about the cause.
  if (failed.errorClass == CheckErrorClass::other) {
    failed.message = fmt::format("Couldn't read the model list from {}.",
                                 CheckHTTPClassifier::withoutUserInfo(endpoint));
  }
  return ProviderModelsResult::failure(failed.errorClass, std::move(failed.message));
}

// An id must begin like a chat model, contain none of the excluded parts and not end in the pro
// suffix. "gpt-4o" passes, "gpt-image-1" fails the start test because a digit must follow "gpt-",
// and "o3-pro" fails the last test, with or without a date behind it.
bool isListedChatModel(std::string_view id) {
  // The patterns are static so that they are compiled once, on the first call. They know only
  // lower case, hence the lowercased copy below.
  static const std::regex kChatStart("^(gpt-[0-9]|o[0-9]|chat-latest)");
  static const std::regex kProSuffix("-pro(-[0-9]{4}-[0-9]{2}-[0-9]{2})?$");
  const std::string lower = lowercased(id);
  if (!std::regex_search(lower, kChatStart)) return false;
  for (const std::string_view part : kExcludedParts) {
    if (lower.find(part) != std::string::npos) return false;
  }
  return !std::regex_search(lower, kProSuffix);
}

std::string endpointLabel(std::string_view endpoint) {
  constexpr std::string_view kFallback = "the configured endpoint";
  for (const char c : endpoint) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Spaces, control characters and DEL are refused anywhere in the value, which also keeps line
    // breaks out of the message.
    if (u <= 0x20 || u == 0x7f) return std::string(kFallback);
  }
  const std::size_t marker = endpoint.find("://");
  // Refusing a marker at position 0 also guarantees that scheme[0] below exists.
  if (marker == std::string_view::npos || marker == 0) return std::string(kFallback);
  const std::string_view scheme = endpoint.substr(0, marker);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    return std::string(kFallback);
  }
  std::string_view authority = endpoint.substr(marker + 3);
  // The authority is cut off before the search for '@', because an '@' in the path or query would
  // otherwise be taken for the end of the user info.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last '@' counts, so user info that itself contains one is removed whole: "a@b@box" leaves
  // "box".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view rest;
  // An IPv6 address has colons of its own, so the port is looked for only after the closing
  // bracket: "[::1]:8080" splits into "[::1]" and ":8080".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::string(kFallback);
    host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  std::string_view port;
  if (!rest.empty()) {
    if (rest[0] != ':') return std::string(kFallback);
    port = rest.substr(1);
    if (!std::all_of(port.begin(), port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      return std::string(kFallback);
    }
  }
  if (host.empty() || host == "[]") return std::string(kFallback);
  std::string label = fmt::format("{}://", scheme);
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
    label += fmt::format("[{}]", host);
  } else {
    label += host;
  }
  if (!port.empty()) label += fmt::format(":{}", port);
  return label;
}

}  // namespace klovi::summarize::ProviderModels
