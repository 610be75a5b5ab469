// Feeds the input to the sign-in relay client as the relay's answer: the
// first byte picks the status, the second the call, the third the length of
// a Retry-After value that follows; the rest is the body. No input may
// crash the client, and whatever it reads holds the client's promises:
// - a grant's tokens pass the token rule, its ids are canonical, its name
//   is cleaned, and its text form does not depend on its tokens;
// - a started sign-in has a 16-byte tag, an expiry within bounds and a
//   begin page on the relay's origin;
// - a refusal carries the answer's 4xx status and a code of at most 40
//   characters; a rate limit's wait lies within an hour.
// The input is also read as strict base64url, which must spell its bytes
// back exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "klovi/app/notion/notion_base64_url.h"
#include "klovi/app/notion/notion_helper_client.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/platform/unicode.h"

namespace {

using klovi::app::NotionBase64URL;
using klovi::app::NotionHelperClient;
using klovi::app::NotionHelperFailure;
using klovi::app::NotionTokenGrant;

constexpr int kStatuses[] = {200, 201, 302, 400, 401, 404, 429, 500, 502, 503};

void check(bool condition) {
  if (!condition) std::abort();
}

void checkFailure(const NotionHelperFailure& failure, int status) {
  using Kind = NotionHelperFailure::Kind;
  if (failure.kind == Kind::requestRefused) {
    check(failure.status == status && status >= 400 && status <= 499);
    check(klovi::platform::unicode::graphemeCount(failure.code) <= 40);
  }
  if (failure.kind == Kind::rateLimited && failure.retryAfterSeconds) {
    check(*failure.retryAfterSeconds >= 0 && *failure.retryAfterSeconds <= 3600);
  }
}

void checkGrant(const NotionTokenGrant& grant) {
  check(NotionHelperClient::isToken(grant.accessToken));
  if (grant.refreshToken) check(NotionHelperClient::isToken(*grant.refreshToken));
  check(klovi::delivery::NotionID::canonical(grant.botID) == grant.botID);
  check(klovi::delivery::NotionID::canonical(grant.workspaceID) == grant.workspaceID);
  if (grant.workspaceName) {
    check(!grant.workspaceName->empty());
    check(klovi::platform::unicode::graphemeCount(*grant.workspaceName) <= 200);
    check(NotionHelperClient::cleanWorkspaceName(*grant.workspaceName) == grant.workspaceName);
  }
  // The text form does not depend on the tokens at all. (Looking for the
  // token in it would not do: a short token can spell part of the fixed
  // text, such as "nGran" in the type's name.)
  NotionTokenGrant other = grant;
  other.accessToken = "redacted-check";
  if (other.refreshToken) other.refreshToken = "redacted-check";
  check(other.description() == grant.description());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto bytes = NotionBase64URL::decode(input, 6144)) {
    check(NotionBase64URL::encode(*bytes) == input);
  }

  if (size < 3) return 0;
  const int status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
  const int call = data[1] % 3;
  const std::size_t headerLength = std::min<std::size_t>(data[2] % 16, size - 3);
  NotionHelperClient::Headers headers;
  if (headerLength > 0) headers.emplace("Retry-After", std::string(input.substr(3, headerLength)));
  const std::string body(input.substr(3 + headerLength));

  NotionHelperClient::Transport transport;
  transport.send = [&](const klovi::platform::HttpRequest&) {
    return NotionHelperClient::Transport::Exchange::answered(status, headers, body);
  };
  const NotionHelperClient client("https://relay.example", "fuzz", transport);

  if (call == 0) {
    std::string key(65, '\x07');
    key[0] = '\x04';
    const auto outcome = client.start(key);
    if (outcome.kind == NotionHelperClient::StartOutcome::Kind::started) {
      check(outcome.answer->tag.size() == 16);
      check(outcome.answer->expiresAt > 0 && outcome.answer->expiresAt < 1000000000000);
      check(outcome.answer->beginURL.starts_with("https://relay.example/notion/begin?state="));
    } else if (outcome.failure) {
      checkFailure(*outcome.failure, status);
    }
  } else if (call == 1) {
    const auto outcome = client.refresh("ntn_refresh");
    if (outcome.grant) checkGrant(*outcome.grant);
    if (outcome.failure) checkFailure(*outcome.failure, status);
  } else {
    const auto outcome = client.revoke("ntn_refresh", "ntn_access");
    if (outcome.failure) checkFailure(*outcome.failure, status);
  }
  return 0;
}
