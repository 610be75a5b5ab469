// Opens arbitrary sign-in results with one session's key. The first byte
// picks how the rest is used:
// - 0: as a payload as it arrived; nothing forged without the key opens;
// - 1: as the fields of a plaintext carrying the session's tag, sealed by
//   the relay's side;
// - otherwise: as a whole plaintext, sealed by the relay's side.
// No input may crash the opener, and what it reads holds its promises: a
// connection's ids are canonical, its tokens pass the token rule, its name
// is cleaned, and its text form does not depend on its tokens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "klovi/app/notion/notion_helper_client.h"
#include "klovi/app/notion/notion_sealed_result.h"
#include "klovi/delivery/core/notion_id.h"
#include "notion_relay_seal.h"

namespace {

using klovi::app::NotionAgreementKey;
using klovi::app::NotionHelperClient;
using klovi::app::NotionSealedResult;

void check(bool condition) {
  if (!condition) std::abort();
}

void checkConnected(const NotionSealedResult::Connected& connected) {
  const auto& record = connected.connection;
  check(record.version == 1 && !record.reconnectRequired);
  check(klovi::delivery::NotionID::canonical(record.workspaceID) == record.workspaceID);
  check(klovi::delivery::NotionID::canonical(record.botID) == record.botID);
  check(NotionHelperClient::isToken(record.accessToken));
  if (record.refreshToken) check(NotionHelperClient::isToken(*record.refreshToken));
  if (record.workspaceName) {
    check(NotionHelperClient::cleanWorkspaceName(*record.workspaceName) == record.workspaceName);
  }
  if (connected.duplicatedTemplateID) {
    check(klovi::delivery::NotionID::canonical(*connected.duplicatedTemplateID) ==
          connected.duplicatedTemplateID);
  }
  NotionSealedResult::Connected other = connected;
  other.connection.accessToken = "redacted-check";
  other.connection.refreshToken = "redacted-check";
  check(other.description() == connected.description());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const NotionAgreementKey key = NotionAgreementKey::generate();
  static const std::string tag = "0123456789abcdef";
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (data[0] == 0) {
    check(NotionSealedResult::open(rest, key, tag).kind ==
          NotionSealedResult::Opened::Kind::notThisSignIn);
    return 0;
  }
  const std::string plaintext =
      data[0] == 1 ? klovi::app::testing::resultPlaintext(tag, rest) : std::string(rest);
  const std::string payload = klovi::app::testing::sealForSession(key.publicKey(), plaintext);
  check(!payload.empty());
  const auto opened = NotionSealedResult::open(payload, key, tag);
  check(NotionSealedResult::open(payload, key) == plaintext);
  if (opened.result && opened.result->connected) checkConnected(*opened.result->connected);
  return 0;
}
