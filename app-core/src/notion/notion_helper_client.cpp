/*
 * Talks to the relay that starts Notion sign-ins and refreshes or revokes tokens. start, refresh
 * and revoke check their input, then share post, which sends JSON and accepts an answer only if it
 * is an object with a 2xx status and a true "ok". Other answers go through failure, which turns
 * status and error code into one failure kind. Answers are checked again before use: the sign-in
 * URL must lie on the relay's own origin, and tokens, tag and expiry must have the expected form.
 * Descriptions leave out the sign-in URL, the tag and body text.
 */
#include "klovi/app/notion/notion_helper_client.h"

#include <cmath>
#include <utility>

#include "klovi/app/env/app_bundle_info.h"
#include "klovi/app/notion/notion_base64_url.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/unicode.h"
#include "klovi/platform/url.h"

namespace klovi::app {
namespace {

using json::JSONValue;
using Failure = NotionHelperFailure;

constexpr std::size_t kPublicKeyBytes = 65;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kMaxBeginURLBytes = 4096;
constexpr std::size_t kMaxCodeCharacters = 40;
constexpr std::size_t kMaxNameCharacters = 200;
constexpr int kMaxRetryAfterSeconds = 3600;
// Keeps the expiry far below the int64_t limit of about 9.2e18, so the cast in start cannot
// overflow.
constexpr double kExpiryBound = 1e12;

// Status 0 marks a request refused here, before anything was sent; a refusal by the relay carries
// its 4xx status.
Failure invalidBody() { return Failure::requestRefused(0, "invalid_body"); }

// Gives null for a missing member. The pointer leads into object, so it must not be used after
// object is gone.
const std::string* textMember(const JSONValue::Object& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : it->second.stringValue();
}

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Takes an unsigned char so that bytes of 0x80 and above are refused; as a signed char they would
// be negative.
bool printableWithoutSpace(unsigned char c) { return c >= 0x21 && c <= 0x7E; }

// The scalars a workspace name loses: controls, and the marks, embeddings,
// overrides and isolates that can make a name read as something else.
bool isDroppedFromName(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string failureText(const std::optional<Failure>& failure) {
  return failure ? failure->description() : std::string("unexpectedAnswer");
}

}  // namespace

// ---- Exchange and outcome values ----

NotionHelperClient::Transport::Exchange NotionHelperClient::Transport::Exchange::answered(
    int status, Headers headers, std::string body) {
  Exchange exchange;
  exchange.kind = Kind::answered;
  exchange.status = status;
  exchange.headers = std::move(headers);
  exchange.body = std::move(body);
  return exchange;
}

NotionHelperClient::Transport::Exchange NotionHelperClient::Transport::Exchange::unsent(
    NotionHelperFailure failure) {
  Exchange exchange;
  exchange.kind = Kind::unsent;
  exchange.failure = std::move(failure);
  return exchange;
}

// Reports the size of the body and not its text, which can carry tokens.
std::string NotionHelperClient::Transport::Exchange::description() const {
  if (kind == Kind::unsent) return "unsent: " + failure.description();
  return "answered " + std::to_string(status) + " (" + std::to_string(body.size()) + " body bytes)";
}

// The begin URL is left out as well, since it carries the sign-in state.
std::string NotionHelperClient::StartAnswer::description() const {
  return "NotionHelperClient.StartAnswer(expiresAt: " + std::to_string(expiresAt) +
         ", tag redacted)";
}

std::string NotionHelperClient::StartOutcome::description() const {
  switch (kind) {
    case Kind::started:
      return "started(" + (answer ? answer->description() : std::string()) + ")";
    case Kind::refusedBeginURL:
      return "refusedBeginURL";
    case Kind::failed:
      break;
  }
  return "failed(" + failureText(failure) + ")";
}

NotionHelperClient::RefreshOutcome NotionHelperClient::RefreshOutcome::refreshed(
    NotionTokenGrant grant) {
  RefreshOutcome outcome;
  outcome.kind = Kind::refreshed;
  outcome.grant = std::move(grant);
  return outcome;
}

NotionHelperClient::RefreshOutcome NotionHelperClient::RefreshOutcome::failed(
    NotionHelperFailure failure) {
  RefreshOutcome outcome;
  outcome.kind = Kind::failed;
  outcome.failure = std::move(failure);
  return outcome;
}

NotionHelperClient::RefreshOutcome NotionHelperClient::RefreshOutcome::reconnect() {
  RefreshOutcome outcome;
  outcome.kind = Kind::reconnectRequired;
  return outcome;
}

std::string NotionHelperClient::RefreshOutcome::description() const {
  switch (kind) {
    case Kind::refreshed:
      return "refreshed(" + (grant ? grant->description() : std::string()) + ")";
    case Kind::reconnectRequired:
      return "reconnectRequired";
    case Kind::failed:
      break;
  }
  return "failed(" + failureText(failure) + ")";
}

std::string NotionHelperClient::RevokeOutcome::description() const {
  if (kind == Kind::revoked) return "revoked";
  return "failed(" + failureText(failure) + ")";
}

namespace {

NotionHelperClient::StartOutcome startFailed(Failure failure) {
  NotionHelperClient::StartOutcome outcome;
  outcome.kind = NotionHelperClient::StartOutcome::Kind::failed;
  outcome.failure = std::move(failure);
  return outcome;
}

NotionHelperClient::RevokeOutcome revokeFailed(Failure failure) {
  NotionHelperClient::RevokeOutcome outcome;
  outcome.kind = NotionHelperClient::RevokeOutcome::Kind::failed;
  outcome.failure = std::move(failure);
  return outcome;
}

// start and revoke have no outcome of their own for "reconnect_required":
// from them it is an answer the protocol does not allow.
Failure withoutReconnect(Failure failure) {
  if (failure.kind == Failure::Kind::reconnectRequired) {
    return Failure::of(Failure::Kind::unexpectedAnswer);
  }
  return failure;
}

}  // namespace

// ---- The client ----

NotionHelperClient::NotionHelperClient(std::string baseURL, std::string clientVersion,
                                       Transport transport)
    : baseURL(std::move(baseURL)),
      clientVersion(std::move(clientVersion)),
      transport(std::move(transport)) {}

std::optional<NotionHelperClient> NotionHelperClient::live(std::function<bool()> isEnabled,
                                                           HttpClientFactory makeClient,
                                                           std::string_view baseURL) {
  // An empty function counts as switched off. The test comes first, so no transport is built for a
  // disabled feature.
  if (!isEnabled || !isEnabled()) return std::nullopt;
  // A refresh token must never travel in the clear, nor to a base that
  // names no host.
  auto parts = platform::urlParts(baseURL);
  if (!parts || parts->scheme != "https" || !parts->host || parts->host->empty()) {
    return std::nullopt;
  }
  // The transport gets the same switch, so it can be asked again after the client exists.
  Transport transport = Transport::live(isEnabled, maxAnswerBytes, std::move(makeClient));
  return NotionHelperClient(std::string(baseURL), AppBundleInfo::clientVersion(),
                            std::move(transport));
}

NotionHelperClient::StartOutcome NotionHelperClient::start(std::string_view publicKey) const {
  // The length is tested first, which makes reading the first byte valid even for an empty key.
  if (publicKey.size() != kPublicKeyBytes || static_cast<unsigned char>(publicKey[0]) != 0x04) {
    return startFailed(Failure::requestRefused(0, "invalid_public_key"));
  }
  JSONValue::Object body;
  body.emplace("public_key", JSONValue::string(NotionBase64URL::encode(publicKey)));
  auto answer = post("notion/start", body);
  if (!answer) return startFailed(withoutReconnect(std::move(answer).error()));

  const Failure unexpected = Failure::of(Failure::Kind::unexpectedAnswer);
  const std::string* beginURL = textMember(*answer, "begin_url");
  if (beginURL == nullptr) return startFailed(unexpected);
  auto expires = answer->find("expires_at");
  if (expires == answer->end()) return startFailed(unexpected);
  // numericValue answers for integers and numbers only, never for a boolean.
  auto expiresAt = expires->second.numericValue();
  if (!expiresAt) return startFailed(unexpected);
  const std::string* tagText = textMember(*answer, "tag");
  auto tag = tagText ? NotionBase64URL::decode(*tagText, kTagBytes) : std::nullopt;
  // A tag that decodes to fewer bytes is refused along with one that does not decode.
  if (!tag || tag->size() != kTagBytes) return startFailed(unexpected);
  // Only whole seconds pass: 1700000000 does, 1700000000.5 does not. NaN fails the first
  // comparison because it differs from itself, and infinity fails the bound, so the cast below is
  // exact.
  if (std::floor(*expiresAt) != *expiresAt || *expiresAt <= 0 || *expiresAt >= kExpiryBound) {
    return startFailed(unexpected);
  }

  auto checked = checkedBeginURL(*beginURL);
  StartOutcome outcome;
  if (!checked) {
    // A well-formed answer with an unacceptable URL gets its own outcome, so callers can tell it
    // from a broken answer. The URL is not passed on.
    outcome.kind = StartOutcome::Kind::refusedBeginURL;
    return outcome;
  }
  outcome.kind = StartOutcome::Kind::started;
  outcome.answer =
      StartAnswer{std::move(*checked), static_cast<std::int64_t>(*expiresAt), std::move(*tag)};
  return outcome;
}

NotionHelperClient::RefreshOutcome NotionHelperClient::refresh(
    std::string_view refreshToken) const {
  // A malformed token is refused before any request is made, and this is not reported as a need to
  // reconnect.
  if (!isToken(refreshToken)) return RefreshOutcome::failed(invalidBody());
  JSONValue::Object body;
  body.emplace("refresh_token", JSONValue::string(std::string(refreshToken)));
  auto answer = post("notion/refresh", body);
  if (!answer) {
    // Taken out of the general failures because the user has to sign in again; trying once more
    // with this token would not help.
    if (answer.error().kind == Failure::Kind::reconnectRequired) return RefreshOutcome::reconnect();
    return RefreshOutcome::failed(std::move(answer).error());
  }
  auto grant = NotionTokenGrant::fromHelperAnswer(*answer);
  // The relay said it renewed, so Notion may already have replaced the old
  // refresh token: the caller must not take this for a plain outage.
  if (!grant) return RefreshOutcome::failed(Failure::unavailable(true));
  return RefreshOutcome::refreshed(std::move(*grant));
}

NotionHelperClient::RevokeOutcome NotionHelperClient::revoke(
    const std::optional<std::string>& refreshToken,
    const std::optional<std::string>& accessToken) const {
  // One token is enough, but with neither there is nothing to revoke.
  if (!refreshToken && !accessToken) return revokeFailed(invalidBody());
  JSONValue::Object body;
  // The loop holds pointers to the optionals, which avoids copying the tokens: the first
  // dereference gives the optional, the second its text.
  for (const auto& [key, token] :
       {std::pair{"refresh_token", &refreshToken}, std::pair{"access_token", &accessToken}}) {
    if (!*token) continue;
    // One malformed token refuses the whole call, even if the other is good, so a partial revoke
    // is not reported as complete.
    if (!isToken(**token)) return revokeFailed(invalidBody());
    body.emplace(key, JSONValue::string(**token));
  }
  auto answer = post("notion/revoke", body);
  if (!answer) return revokeFailed(withoutReconnect(std::move(answer).error()));
  RevokeOutcome outcome;
  outcome.kind = RevokeOutcome::Kind::revoked;
  return outcome;
}

// Returns the answer object, still including "ok". The checks run from the outside in: sent at
// all, size, JSON object, status, then "ok".
std::expected<JSONValue::Object, NotionHelperFailure> NotionHelperClient::post(
    std::string_view path, const JSONValue::Object& body) const {
  auto text = json::write(body, json::WritePolicy::canonical());
  if (!text) return std::unexpected(invalidBody());

  platform::HttpRequest request;
  request.method = "POST";
  // Trailing slashes are removed, so a base written with or without them meets the path at a
  // single slash.
  std::string url = baseURL;
  while (!url.empty() && url.back() == '/') url.pop_back();
  request.url = url + "/" + std::string(path);
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"X-Klovi-Client", clientVersion}};
  request.body = std::move(*text);

  const Transport::Exchange exchange = transport.send(request);
  if (exchange.kind == Transport::Exchange::Kind::unsent) return std::unexpected(exchange.failure);

  const Failure unexpected = Failure::of(Failure::Kind::unexpectedAnswer);
  // Checked here as well because the constructor takes a transport from the caller, which may not
  // apply the limit.
  if (exchange.body.size() > maxAnswerBytes) return std::unexpected(unexpected);
  auto parsed = json::parseValue(exchange.body);
  // Comes before the status check, so an error page that is not JSON counts as an unexpected
  // answer whatever its status, even a 502 or 429.
  if (!parsed || parsed->objectValue() == nullptr) return std::unexpected(unexpected);
  // Copied because parsed ends with this call while the object is returned.
  JSONValue::Object object = *parsed->objectValue();

  if (exchange.status < 200 || exchange.status > 299) {
    return std::unexpected(failure(exchange.status, exchange.headers, object));
  }
  auto ok = object.find("ok");
  // A 2xx status alone is not enough. A missing "ok", false, or the text "true" is refused.
  if (ok == object.end() || ok->second.boolValue() != std::optional<bool>(true)) {
    return std::unexpected(unexpected);
  }
  return object;
}

// Status and code have to agree before a specific kind is chosen. "rate_limited" with 429 gives a
// rate limit, but with 400 it falls through to a plain refusal that carries the code.
NotionHelperFailure NotionHelperClient::failure(int status, const Headers& headers,
                                                const JSONValue::Object& json) {
  const std::string* error = textMember(json, "error");
  const std::string* detail = textMember(json, "detail");
  auto is = [&](std::string_view code) { return error != nullptr && *error == code; };
  if (status == 400 && is("reconnect_required"))
    return Failure::of(Failure::Kind::reconnectRequired);
  if ((status == 429 || status == 503) && is("rate_limited")) {
    return Failure::rateLimited(retryAfter(headers));
  }
  if (status == 503 && is("not_configured")) return Failure::of(Failure::Kind::notConfigured);
  if (status == 502) {
    if (is("notion_unavailable")) {
      // The flag is the one refresh sets for an unreadable grant: Notion was reached and may have
      // acted, so the old refresh token may no longer be valid.
      return Failure::unavailable(detail != nullptr && *detail == "unexpected_response");
    }
    if (is("notion_rejected")) return Failure::of(Failure::Kind::notionRejected);
    // Ends the 502 cases here, whether the code is unknown or missing.
    return Failure::of(Failure::Kind::unexpectedAnswer);
  }
  if (error == nullptr) return Failure::of(Failure::Kind::unexpectedAnswer);
  if (status >= 400 && status <= 499) {
    // The code comes from the answer, so it is cut to 40 characters before it is carried further.
    return Failure::requestRefused(status,
                                   platform::unicode::firstGraphemes(*error, kMaxCodeCharacters));
  }
  return Failure::of(Failure::Kind::unexpectedAnswer);
}

// Reads a wait in whole seconds. The date form of the header gives nothing, as its letters fail
// the digit test. The first header with this name decides, even if its value is unusable.
std::optional<int> NotionHelperClient::retryAfter(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (lowered(name) != "retry-after") continue;
    std::string_view text = value;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    bool negative = false;
    // A sign is accepted: "+5" gives 5 and "-0" gives 0, but "-5" is refused after the digits are
    // read. A sign alone leaves empty text and gives nothing.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Cannot grow past 36009, reached from 3600 and a further 9. Later digits are still checked
    // but no longer added.
    long long seconds = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      // Past the cap the exact value no longer matters; stop before it
      // could overflow.
      if (seconds <= kMaxRetryAfterSeconds) seconds = seconds * 10 + (c - '0');
    }
    if (negative && seconds != 0) return std::nullopt;
    // A wait above the cap is dropped, not shortened: "3600" gives 3600, "3601" gives nothing.
    if (seconds > kMaxRetryAfterSeconds) return std::nullopt;
    return static_cast<int>(seconds);
  }
  return std::nullopt;
}

// Accepts a single state parameter with a value. Neither "&" nor "=" is among the allowed
// characters, so "state=ab&x=1" fails, as does "state=" with nothing after it.
bool NotionHelperClient::isOnlyAState(std::string_view query) {
  constexpr std::string_view prefix = "state=";
  if (!query.starts_with(prefix) || query.size() == prefix.size()) return false;
  for (char c : query.substr(prefix.size())) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Accepts 1 to 1024 bytes of visible ASCII, so spaces, line breaks and other control characters
// are refused.
bool NotionHelperClient::isToken(std::string_view text) {
  if (text.empty() || text.size() > 1024) return false;
  for (unsigned char c : text) {
    if (!printableWithoutSpace(c)) return false;
  }
  return true;
}

// Unwanted scalars go first, so that they neither shield white space from the trim nor use up the
// length limit.
std::optional<std::string> NotionHelperClient::cleanWorkspaceName(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (char32_t scalar : platform::unicode::scalars(name)) {
    if (!isDroppedFromName(scalar)) platform::unicode::appendUtf8(kept, scalar);
  }
  std::string cut = platform::unicode::firstGraphemes(platform::unicode::trimWhiteSpace(kept),
                                                      kMaxNameCharacters);
  // Trimmed again because the cut can end on a space: 199 letters, a space and more text are cut
  // to 200 characters, then trimmed to 199.
  std::string cleaned(platform::unicode::trimWhiteSpace(cut));
  // A name with nothing left is reported as absent, not as an empty name.
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

// Uses the base URL's host in lower case and adds a port only if the base states one. The base's
// path is left out. An unreadable base gives the bare scheme, and checkedBeginURL refuses it
// later.
std::string NotionHelperClient::origin() const {
  auto parts = platform::urlParts(baseURL);
  std::string text = "https://";
  if (!parts) return text;
  if (parts->host) text += lowered(*parts->host);
  if (parts->port) text += ":" + std::to_string(*parts->port);
  return text;
}

// Checks the URL twice: first as text against the relay's origin, then by its parsed parts. A text
// that looks right but is split differently by the parser fails the second check.
std::optional<std::string> NotionHelperClient::checkedBeginURL(std::string_view text) const {
  if (text.size() > kMaxBeginURLBytes) return std::nullopt;
  const std::string prefix = origin() + "/notion/begin?";
  // The prefix by itself is refused too, since it has no state. The comparison is case-sensitive,
  // so a host written in capitals fails here.
  if (text.size() <= prefix.size() || !text.starts_with(prefix)) return std::nullopt;
  for (unsigned char c : text) {
    // Refusing "%" means no part of the URL can decode to something other than the text compared
    // here.
    if (!printableWithoutSpace(c) || c == '%') return std::nullopt;
  }
  auto begin = platform::urlParts(text);
  auto base = platform::urlParts(baseURL);
  if (!begin || !base) return std::nullopt;
  if (begin->scheme != "https") return std::nullopt;
  if (begin->host.has_value() != base->host.has_value()) return std::nullopt;
  if (begin->host && lowered(*begin->host) != lowered(*base->host)) return std::nullopt;
  // Compares the ports as written: a stated 443 does not equal an absent port, although https
  // would use 443 for both.
  if (begin->port != base->port) return std::nullopt;
  // The whole path must match, so a base URL with a path of its own does not change where the
  // begin page lies.
  if (begin->path != "/notion/begin") return std::nullopt;
  if (begin->user || begin->password || begin->fragment) return std::nullopt;
  // Parameters besides the state are refused, which leaves nothing in the URL that was not
  // checked.
  if (!begin->query || !isOnlyAState(*begin->query)) return std::nullopt;
  return std::string(text);
}

}  // namespace klovi::app
