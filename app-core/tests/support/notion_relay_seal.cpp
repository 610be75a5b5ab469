/*
 * Seals a plaintext so that only the holder of the session's private key can read it, and builds
 * the JSON that such plaintexts hold. The session's point is loaded as a key, a fresh relay key
 * pair agrees a secret with it, HKDF turns that into an AES key, and GCM encrypts under it. The
 * results of resultPlaintext, with fields such as those of connectedFields, are meant to be passed
 * in as the plaintext. Nothing is shared between calls, and a failing step that is checked gives
 * an empty string.
 */
#include "notion_relay_seal.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

#include "klovi/app/notion/notion_base64_url.h"

namespace klovi::app::testing {
namespace {

// Carries the free function in the type, so the early returns below release whatever OpenSSL
// objects exist by then.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF, EVP_KDF_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

unsigned char* u(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Takes the point by value because OSSL_PARAM wants a writable pointer; the string must outlive
// the fromdata call that reads it. Bytes that OpenSSL rejects as a point on the curve give null.
Key publicKeyFrom(std::string point) {
  KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* raw = nullptr;
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return nullptr;
  }
  return Key(raw);
}

}  // namespace

std::string sealForSession(std::string_view sessionPublicKey, std::string_view plaintext,
                           unsigned char version) {
  Key session = publicKeyFrom(std::string(sessionPublicKey));
  if (!session) return "";
  Key relay(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!relay) return "";
  // An uncompressed P-256 point: one prefix byte and two 32-byte coordinates, 65 in all.
  std::string relayPublic(65, '\0');
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(relay.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                      u(relayPublic), relayPublic.size(), &length) != 1)
    return "";

  std::string secret(32, '\0');
  // EVP_PKEY_derive reads this as the buffer's capacity, so it must be reset after the call above
  // stored the public key's length in it.
  length = secret.size();
  KeyContext derive(EVP_PKEY_CTX_new_from_pkey(nullptr, relay.get(), nullptr));
  if (EVP_PKEY_derive_init(derive.get()) != 1) return "";
  if (EVP_PKEY_derive_set_peer(derive.get(), session.get()) != 1) return "";
  if (EVP_PKEY_derive(derive.get(), u(secret), &length) != 1) return "";

  // Binds the AES key to both public keys. The opener must join them in this same order, session
  // first, or it derives another key.
  std::string info = std::string(sessionPublicKey) + relayPublic;
  std::string salt(kRelaySalt);
  char digest[] = "SHA256";
  Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  KdfContext kdfContext(EVP_KDF_CTX_new(kdf.get()));
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.data(), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  std::string key(32, '\0');
  if (EVP_KDF_derive(kdfContext.get(), u(key), key.size(), params) != 1) return "";

  std::string header = std::string(1, static_cast<char>(version)) + relayPublic;
  std::string nonce(12, '\0');
  if (RAND_bytes(u(nonce), static_cast<int>(nonce.size())) != 1) return "";
  std::string input(plaintext);
  std::string sealed(input.size() + 16, '\0');
  std::string tag(16, '\0');
  Cipher cipher(EVP_CIPHER_CTX_new());
  int outLength = 0;
  int total = 0;
  if (EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1)
    return "";
  if (EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1) return "";
  if (EVP_EncryptInit_ex(cipher.get(), nullptr, nullptr, u(key), u(nonce)) != 1) return "";
  // A null output makes the header additional authenticated data: it travels in clear, but
  // changing its version or key makes the tag check fail.
  if (EVP_EncryptUpdate(cipher.get(), nullptr, &outLength, u(header),
                        static_cast<int>(header.size())) != 1)
    return "";
  if (EVP_EncryptUpdate(cipher.get(), u(sealed), &outLength, u(input),
                        static_cast<int>(input.size())) != 1)
    return "";
  total = outLength;
  if (EVP_EncryptFinal_ex(cipher.get(), u(sealed) + total, &outLength) != 1) return "";
  total += outLength;
  // The tag exists only once EncryptFinal has run.
  if (EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, 16, u(tag)) != 1) return "";
  sealed.resize(static_cast<std::size_t>(total));
  // The parts have fixed sizes apart from the ciphertext, so no lengths are stored: 100 bytes of
  // plaintext give 66 + 12 + 100 + 16 = 194.
  return header + nonce + sealed + tag;
}

// The fields go in unescaped after a comma, so they must hold at least one JSON member and no
// outer braces.
std::string resultPlaintext(std::string_view tag, std::string_view fields) {
  return R"({"v":1,"issued_at":1767000000,"tag":")" + NotionBase64URL::encode(tag) + R"(",)" +
         std::string(fields) + "}";
}

std::string connectedFields(std::string_view workspace) {
  return R"("outcome":"connected","access_token":"ntn_access","refresh_token":"ntn_refresh",)"
         R"("bot_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","workspace_id":")" +
         std::string(workspace) + R"(","workspace_name":"Acme","duplicated_template_id":null)";
}

}  // namespace klovi::app::testing
