/*
 * Opens the relay's sealed payload and turns the JSON inside into a typed result. The tagged
 * open() agrees on a secret with the relay's key from the payload, derives a box key, decrypts,
 * parses and compares the tag, and only then lets read() interpret the outcome. Any failure up to
 * the tag comparison is notThisSignIn; after it, a malformed field becomes a failed result with
 * the reason unreadable. Decrypting needs no state beyond the key and payload passed in.
 */
#include "klovi/app/notion/notion_sealed_result.h"

#include <openssl/core_names.h>

#include <cmath>
#include <memory>

#include "klovi/app/notion/notion_base64_url.h"
#include "klovi/app/notion/notion_helper_client.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/platform/internal/crypto_library.h"

namespace klovi::app {
namespace {

using json::JSONValue;

// Payload layout: a 66-byte header, then the box, which is a 12-byte nonce, the ciphertext and a
// 16-byte GCM tag. The header starts with a version byte, followed by the relay's public key.
constexpr std::size_t kHeaderBytes = 66;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kGcmTagBytes = 16;

// libcrypto's functions. They are loaded by the time a key exists (its
// generate() loads them), so this never ends the process after that.
const platform::crypto::Library& openssl() { return platform::crypto::loadOrEnd(); }

struct KdfFree {
  void operator()(EVP_KDF* kdf) const { openssl().EVP_KDF_free(kdf); }
};
struct KdfContextFree {
  void operator()(EVP_KDF_CTX* context) const { openssl().EVP_KDF_CTX_free(context); }
};
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { openssl().EVP_CIPHER_CTX_free(context); }
};

unsigned char* bytesOf(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }
const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Runs HKDF with SHA-256 over the agreed secret. secret and info come by value because the
// OSSL_PARAM constructors take non-const pointers.
std::optional<std::string> boxKey(std::string secret, std::string info) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(openssl().EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return std::nullopt;
  std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(openssl().EVP_KDF_CTX_new(kdf.get()));
  if (!context) return std::nullopt;
  // The params only point at these buffers, so digest, salt, secret and info must stay alive and
  // unchanged until EVP_KDF_derive returns. A size of 0 makes libcrypto measure the digest name
  // itself.
  char digest[] = "SHA256";
  std::string salt(NotionSealedResult::hkdfSalt());
  OSSL_PARAM params[] = {
      openssl().OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      openssl().OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.data(), secret.size()),
      openssl().OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      openssl().OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      openssl().OSSL_PARAM_construct_end()};
  // 32 bytes is the key size AES-256 needs; the derive call fills exactly this length.
  std::string key(32, '\0');
  if (openssl().EVP_KDF_derive(context.get(), bytesOf(key), key.size(), params) != 1)
    return std::nullopt;
  return key;
}

// box must hold at least 28 bytes (nonce plus tag), or the size subtraction wraps around. A box of
// 100 bytes splits into 12 of nonce, 72 of ciphertext and 16 of tag.
std::optional<std::string> openBox(std::string_view key, std::string_view header,
                                   std::string_view box) {
  const std::string_view nonce = box.substr(0, kNonceBytes);
  const std::string_view sealed = box.substr(kNonceBytes, box.size() - kNonceBytes - kGcmTagBytes);
  std::string gcmTag(box.substr(box.size() - kGcmTagBytes));
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(openssl().EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  std::string plain(sealed.size(), '\0');
  int length = 0;
  int total = 0;
  // The order matters: choose the cipher, set the nonce length, then give key and nonce. The
  // update with a null output feeds the header in as additional data, so a changed header byte
  // makes the final step fail.
  if (openssl().EVP_DecryptInit_ex(context.get(), openssl().EVP_aes_256_gcm(), nullptr, nullptr,
                                   nullptr) != 1 ||
      openssl().EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN,
                                    static_cast<int>(kNonceBytes), nullptr) != 1 ||
      openssl().EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) !=
          1 ||
      openssl().EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(header),
                                  static_cast<int>(header.size())) != 1) {
    return std::nullopt;
  }
  // With no ciphertext there is nothing to update, and total stays 0; the tag is still checked
  // over the header.
  if (!sealed.empty()) {
    if (openssl().EVP_DecryptUpdate(context.get(), bytesOf(plain), &length, bytesOf(sealed),
                                    static_cast<int>(sealed.size())) != 1) {
      return std::nullopt;
    }
    total = length;
  }
  // The tag has to be set before the final call, which does the authentication. Until that call
  // succeeds, plain holds unverified bytes and must not be returned.
  if (openssl().EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG,
                                    static_cast<int>(kGcmTagBytes), bytesOf(gcmTag)) != 1 ||
      openssl().EVP_DecryptFinal_ex(context.get(), bytesOf(plain) + total, &length) != 1) {
    return std::nullopt;
  }
  plain.resize(static_cast<std::size_t>(total + length));
  return plain;
}

// A number without an intValue() still passes if its double is finite and whole, while 2.5 fails.
// Both paths exclude 1e15 and anything larger in size.
bool isInteger(const JSONValue* value) {
  if (value == nullptr) return false;
  if (auto whole = value->intValue())
    return *whole > -1000000000000000 && *whole < 1000000000000000;
  if (value->kind() != JSONValue::Kind::number) return false;
  const double number = *value->numericValue();
  return std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e15;
}

// The result points into object, so it is valid only as long as object lives unchanged.
const JSONValue* field(const JSONValue::Object& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &found->second;
}

const std::string* textField(const JSONValue::Object& object, std::string_view key) {
  const JSONValue* value = field(object, key);
  return value == nullptr ? nullptr : value->stringValue();
}

// Present and null (an empty optional) or text; missing or another type is
// a miss (none).
std::optional<std::optional<std::string>> nullableString(const JSONValue::Object& object,
                                                         std::string_view key) {
  const JSONValue* value = field(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->isNull()) return std::optional<std::string>();
  if (const std::string* string = value->stringValue()) return std::optional(*string);
  return std::nullopt;
}

using Result = NotionSealedResult::Result;
using Reason = NotionSealedResult::Reason;

// access_token, bot_id and workspace_id must be text. The other three must be present but may be
// null: a null refresh_token is passed on as no token, while a missing one makes the whole result
// unreadable.
Result readConnected(const JSONValue::Object& object) {
  const Result unreadable = Result::failedWith(Reason::unreadable);
  const std::string* access = textField(object, "access_token");
  const std::string* bot = textField(object, "bot_id");
  const std::string* workspace = textField(object, "workspace_id");
  if (access == nullptr || bot == nullptr || workspace == nullptr) return unreadable;
  auto refresh = nullableString(object, "refresh_token");
  auto name = nullableString(object, "workspace_name");
  auto duplicated = nullableString(object, "duplicated_template_id");
  if (!refresh || !name || !duplicated) return unreadable;
  std::optional<std::string> duplicatedID;
  // The outer optional is known to be set here; this tests the inner one. Null leaves duplicatedID
  // empty, but text that is not a Notion id rejects the result.
  if (*duplicated) {
    duplicatedID = delivery::NotionID::canonical(**duplicated);
    if (!duplicatedID) return unreadable;
  }
  // make() takes the ids into canonical form, holds the token rule and
  // cleans the name (one that cleans to nothing is no name).
  auto connection = NotionStoredConnection::make(*workspace, *bot, *name, *access, *refresh, false);
  if (!connection) return unreadable;
  return Result::connectedWith({std::move(*connection), std::move(duplicatedID)});
}

Result read(const JSONValue::Object& object) {
  const Result unreadable = Result::failedWith(Reason::unreadable);
  const JSONValue* version = field(object, "v");
  // isInteger() goes first because it also rules out a missing or non-numeric field, which makes
  // the dereferences valid.
  if (!isInteger(version) || *version->numericValue() != 1) return unreadable;
  if (!isInteger(field(object, "issued_at"))) return unreadable;
  const std::string* outcome = textField(object, "outcome");
  if (outcome == nullptr) return unreadable;
  if (*outcome == "denied") return Result::denied();
  if (*outcome == "failed") {
    const std::string* reasonText = textField(object, "reason");
    if (reasonText == nullptr) return unreadable;
    // A reason text outside the table still counts as a failure, reported as unreadable.
    return Result::failedWith(NotionSealedResult::reason(*reasonText).value_or(Reason::unreadable));
  }
  if (*outcome == "connected") return readConnected(object);
  return unreadable;
}

// Indexed by the numeric value of Reason, in both directions. Adding or reordering a Reason needs
// the same change here, or text() and reason() give wrong answers.
constexpr std::string_view kReasonTexts[] = {
    "invalid_callback", "invalid_grant",  "notion_rejected", "notion_unavailable",
    "rate_limited",     "not_configured", "unreadable",
};

}  // namespace

// The salt goes into the key derivation, so changing this text means payloads sealed with the old
// one no longer open. The static string keeps the returned view valid.
std::string_view NotionSealedResult::hkdfSalt() {
  static const std::string salt = "klovi.notion.sealed-result1";
  return salt;
}

std::string_view NotionSealedResult::text(Reason reason) {
  return kReasonTexts[static_cast<std::size_t>(reason)];
}

std::optional<NotionSealedResult::Reason> NotionSealedResult::reason(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kReasonTexts); ++i) {
    if (kReasonTexts[i] == text) return static_cast<Reason>(i);
  }
  return std::nullopt;
}

std::string NotionSealedResult::Connected::description() const {
  return "NotionSealedResult.Connected(workspace: " + connection.workspaceID + ", tokens redacted)";
}

NotionSealedResult::Result NotionSealedResult::Result::connectedWith(Connected connected) {
  Result result;
  result.kind = Kind::connected;
  result.connected = std::move(connected);
  return result;
}

NotionSealedResult::Result NotionSealedResult::Result::failedWith(Reason reason) {
  Result result;
  result.kind = Kind::failed;
  result.reason = reason;
  return result;
}

NotionSealedResult::Result NotionSealedResult::Result::denied() {
  Result result;
  result.kind = Kind::denied;
  return result;
}

std::ostream& operator<<(std::ostream& out, const NotionSealedResult::Result& result) {
  switch (result.kind) {
    case NotionSealedResult::Result::Kind::connected:
      return out << "connected(" << *result.connected << ")";
    case NotionSealedResult::Result::Kind::failed:
      return out << "failed(" << NotionSealedResult::text(result.reason) << ")";
    case NotionSealedResult::Result::Kind::denied:
      return out << "denied";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const NotionSealedResult::Opened& opened) {
  if (opened.kind == NotionSealedResult::Opened::Kind::notThisSignIn) return out << "notThisSignIn";
  return out << "result(" << *opened.result << ")";
}

// Collects the differences of all bytes instead of stopping at the first, so the time taken does
// not show how much of the tag matched. Both sides must be exactly tagBytes long.
bool NotionSealedResult::tagsMatch(std::string_view a, std::string_view b) {
  if (a.size() != tagBytes || b.size() != tagBytes) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < tagBytes; ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

std::optional<std::string> NotionSealedResult::open(std::string_view payload,
                                                    const NotionAgreementKey& key) {
  // The size test comes first, so reading byte 0 is valid. That byte is the format version, and
  // only 1 is accepted.
  if (payload.size() < minPayloadBytes || payload[0] != '\x01') return std::nullopt;
  const std::string_view header = payload.substr(0, kHeaderBytes);
  const std::string_view relayKey = payload.substr(1, NotionAgreementKey::publicKeyBytes);
  auto secret = key.agree(relayKey);
  if (!secret) return std::nullopt;
  // Our public key first, then the relay's: the sealing side must join them in the same order, or
  // the derived keys differ.
  auto boxKeyBytes = boxKey(std::move(*secret), key.publicKey() + std::string(relayKey));
  if (!boxKeyBytes) return std::nullopt;
  return openBox(*boxKeyBytes, header, payload.substr(kHeaderBytes));
}

NotionSealedResult::Opened NotionSealedResult::open(std::string_view payload,
                                                    const NotionAgreementKey& key,
                                                    std::string_view tag) {
  const Opened notThisSignIn;
  auto plaintext = open(payload, key);
  if (!plaintext) return notThisSignIn;
  auto parsed = json::parseValue(*plaintext);
  if (!parsed) return notThisSignIn;
  const JSONValue::Object* object = parsed->objectValue();
  if (object == nullptr) return notThisSignIn;
  const std::string* tagText = textField(*object, "tag");
  if (tagText == nullptr) return notThisSignIn;
  auto decoded = NotionBase64URL::decode(*tagText, tagBytes);
  // Until the tag matches, the payload may belong to another attempt, so its outcome is not read.
  if (!decoded || !tagsMatch(tag, *decoded)) return notThisSignIn;
  return Opened{.kind = Opened::Kind::result, .result = read(*object)};
}

}  // namespace klovi::app
