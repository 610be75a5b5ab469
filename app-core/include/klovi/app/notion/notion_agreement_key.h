// app::NotionAgreementKey: a P-256 key-agreement private key, the ephemeral
// secret a sign-in holds while it waits for the relay's sealed result. Its
// public half travels in the 65-byte uncompressed X9.63 form (0x04, X, Y).
// Copies share one immutable key; the private scalar never leaves it, and
// no text form of it exists.
//
// Threading: every member is const and may be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace klovi::app {

class NotionAgreementKey {
 public:
  // The length of a public key in X9.63 uncompressed form.
  static constexpr std::size_t publicKeyBytes = 65;

  // A new random key from the system's secure random source. Aborts only
  // when the crypto library cannot be loaded (naming it on standard error)
  // or cannot make a P-256 key at all.
  static NotionAgreementKey generate();

  // The public half, 65 bytes, first byte 0x04.
  const std::string& publicKey() const { return publicKey_; }

  // The 32-byte ECDH shared secret with `peerPublicKey`; none when that is
  // not 65 bytes of an uncompressed point on P-256.
  std::optional<std::string> agree(std::string_view peerPublicKey) const;

  // Keys compare by their public half.
  friend bool operator==(const NotionAgreementKey& a, const NotionAgreementKey& b) {
    return a.publicKey_ == b.publicKey_;
  }

 private:
  NotionAgreementKey(std::shared_ptr<evp_pkey_st> key, std::string publicKey);

  std::shared_ptr<evp_pkey_st> key_;
  std::string publicKey_;
};

}  // namespace klovi::app
