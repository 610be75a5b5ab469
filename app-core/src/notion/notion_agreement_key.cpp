/*
 * Holds one side of a P-256 key agreement on top of libcrypto. generate makes a fresh pair and
 * keeps the public half in its encoded form; agree takes the peer's encoded public key, turns it
 * into a checked key and derives the shared secret from both. Keys and contexts sit in smart
 * pointers from the moment they exist, so each early return frees them.
 */
#include "klovi/app/notion/notion_agreement_key.h"

#include <openssl/core_names.h>

#include <cstdlib>

#include "klovi/platform/internal/crypto_library.h"

namespace klovi::app {
namespace {

// libcrypto's functions. They are loaded by the time a key exists (its
// generate() loads them), so this never ends the process after that.
const platform::crypto::Library& openssl() { return platform::crypto::loadOrEnd(); }

struct ContextFree {
  void operator()(EVP_PKEY_CTX* context) const { openssl().EVP_PKEY_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextFree>;

// shared_ptr needs the deleter named here, since the key must go back to libcrypto and not to
// delete.
std::shared_ptr<EVP_PKEY> owned(EVP_PKEY* key) {
  return std::shared_ptr<EVP_PKEY>(key, [](EVP_PKEY* held) { openssl().EVP_PKEY_free(held); });
}

std::optional<std::string> encodedPublicKey(EVP_PKEY* key) {
  // An uncompressed P-256 point is the byte 04, then 32 bytes of X and 32 of Y, 65 in all. The
  // checks below refuse another length or a compressed form, which starts with 02 or 03.
  std::string bytes(NotionAgreementKey::publicKeyBytes, '\0');
  std::size_t length = 0;
  if (openssl().EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                                reinterpret_cast<unsigned char*>(bytes.data()),
                                                bytes.size(), &length) != 1 ||
      length != bytes.size() || bytes[0] != '\x04') {
    return std::nullopt;
  }
  return bytes;
}

// The peer's point, checked to lie on the curve: a point off the curve
// would let a forged key learn bits of ours.
std::shared_ptr<EVP_PKEY> peerKey(std::string_view x963) {
  if (x963.size() != NotionAgreementKey::publicKeyBytes || x963[0] != '\x04') return nullptr;
  Context context(openssl().EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!context || openssl().EVP_PKEY_fromdata_init(context.get()) != 1) return nullptr;
  // prime256v1 is another name for P-256. The parameter builders take non-const pointers, hence
  // the local array and the copy of the point; both must live until EVP_PKEY_fromdata has read
  // them.
  char group[] = "prime256v1";
  std::string point(x963);
  OSSL_PARAM params[] = {
      openssl().OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      openssl().OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                                  point.size()),
      openssl().OSSL_PARAM_construct_end()};
  EVP_PKEY* raw = nullptr;
  if (openssl().EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1)
    return nullptr;
  // Owned before the check, so a point that fails it is freed as well.
  auto key = owned(raw);
  Context check(openssl().EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || openssl().EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return key;
}

}  // namespace

NotionAgreementKey::NotionAgreementKey(std::shared_ptr<evp_pkey_st> key, std::string publicKey)
    : key_(std::move(key)), publicKey_(std::move(publicKey)) {}

NotionAgreementKey NotionAgreementKey::generate() {
  EVP_PKEY* raw = openssl().EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  // Without a key there is nothing to return and no error to report it with, so the process ends.
  if (raw == nullptr) std::abort();
  auto key = owned(raw);
  auto publicKey = encodedPublicKey(key.get());
  if (!publicKey) std::abort();
  return NotionAgreementKey(std::move(key), std::move(*publicKey));
}

std::optional<std::string> NotionAgreementKey::agree(std::string_view peerPublicKey) const {
  auto peer = peerKey(peerPublicKey);
  if (!peer) return std::nullopt;
  Context context(openssl().EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
  std::size_t length = 0;
  // The derive call with a null buffer only asks for the length. For P-256 the secret is the X
  // coordinate of the shared point, 32 bytes.
  if (!context || openssl().EVP_PKEY_derive_init(context.get()) != 1 ||
      openssl().EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
      openssl().EVP_PKEY_derive(context.get(), nullptr, &length) != 1 || length != 32) {
    return std::nullopt;
  }
  std::string secret(length, '\0');
  if (openssl().EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()),
                                &length) != 1 ||
      length != 32) {
    return std::nullopt;
  }
  // This is the raw agreement output; no key derivation function has been applied to it.
  return secret;
}

}  // namespace klovi::app
