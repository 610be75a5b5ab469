// app::NotionSealedResult: the sign-in relay's answer to a browser sign-in,
// sent back to the application as klovi://notion?s=<payload>. classify()
// tells such a link from every other opened URL and takes out the payload;
// open() opens the payload with the waiting sign-in's key and tag and reads
// what it says: a connection to store, a failure with its reason, or the
// user's refusal.
//
// The payload, after strict base64url (app-core/FORMAT.md, "Sealed
// sign-in result"): version 0x01, the relay's P-256 public key for this
// result (65 bytes, X9.63), a 12-byte AES-GCM nonce, the ciphertext of a
// JSON object and the 16-byte GCM tag; the first 66 bytes are the box's
// additional authenticated data. The box's key is HKDF-SHA256 of the ECDH
// secret, with salt hkdfSalt() and info the session's public key then the
// relay's (130 bytes), 32 bytes long.
//
// No text form of a verdict or result shows a token or payload bytes.
//
// Threading: pure functions; call from any thread at once.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "klovi/app/notion/notion_agreement_key.h"
#include "klovi/app/notion/notion_stored_connection.h"

namespace klovi::app {

class NotionSealedResult {
 public:
  NotionSealedResult() = delete;

  static constexpr std::string_view host = "notion";
  static constexpr std::string_view queryName = "s";
  // The longest payload parameter accepted, in characters.
  static constexpr std::size_t maxParameterCharacters = 8192;
  // The longest callback URL accepted, in UTF-8 bytes.
  static constexpr std::size_t maxURLBytes = 8224;
  // The shortest and longest payload, in bytes: version, key, nonce and
  // GCM tag around an empty ciphertext; and the decoded parameter's limit.
  static constexpr std::size_t minPayloadBytes = 94;
  static constexpr std::size_t maxPayloadBytes = 6144;
  static constexpr std::size_t tagBytes = 16;

  // The 27 ASCII bytes of the protocol label the relay also uses as the
  // HKDF salt.
  static std::string_view hkdfSalt();

  struct LinkVerdict {
    enum class Kind { sealed, malformed, notThisVerb };
    Kind kind = Kind::notThisVerb;
    std::string payload;  // sealed only

    friend bool operator==(const LinkVerdict&, const LinkVerdict&) = default;
    // "sealed(<n> bytes)", "malformed", "notThisVerb".
    friend std::ostream& operator<<(std::ostream& out, const LinkVerdict& verdict);
  };

  enum class Reason {
    invalidCallback,
    invalidGrant,
    notionRejected,
    notionUnavailable,
    rateLimited,
    notConfigured,
    unreadable,
  };
  // "invalid_callback", ..., "unreadable".
  static std::string_view text(Reason reason);
  // The reason a text names; none for any other text.
  static std::optional<Reason> reason(std::string_view text);

  struct Connected {
    NotionStoredConnection connection;
    std::optional<std::string> duplicatedTemplateID;

    friend bool operator==(const Connected&, const Connected&) = default;
    // "NotionSealedResult.Connected(workspace: <id>, tokens redacted)".
    std::string description() const;
    friend std::ostream& operator<<(std::ostream& out, const Connected& connected) {
      return out << connected.description();
    }
  };

  struct Result {
    enum class Kind { connected, failed, denied };
    Kind kind = Kind::failed;
    std::optional<Connected> connected;  // connected only
    Reason reason = Reason::unreadable;  // failed only

    static Result connectedWith(Connected connected);
    static Result failedWith(Reason reason);
    static Result denied();

    friend bool operator==(const Result&, const Result&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Result& result);
  };

  struct Opened {
    enum class Kind { result, notThisSignIn };
    Kind kind = Kind::notThisSignIn;
    std::optional<Result> result;  // result only

    friend bool operator==(const Opened&, const Opened&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Opened& opened);
  };

  // Whether `url` is the sign-in callback: notThisVerb unless its scheme is
  // "klovi" and its host "notion" (both in any case); otherwise malformed
  // unless it is at most maxURLBytes long, holds no "%", starts (in any
  // case) with "klovi://notion?" or "klovi://notion/?", has no user, port
  // or fragment, and its query is exactly one item "s" whose value is
  // canonical base64url of 94 to 6144 bytes; then sealed with those bytes.
  static LinkVerdict classify(std::string_view url);

  // The sign-in result in `payload` for the session holding `key` and the
  // 16-byte `tag`. notThisSignIn when the box does not open with `key`, the
  // plaintext is not a JSON object, or its "tag" is not `tag`; a plaintext
  // of this sign-in whose fields do not hold gives failed(unreadable).
  static Opened open(std::string_view payload, const NotionAgreementKey& key, std::string_view tag);

  // The plaintext of the box in `payload` sealed to `key`; none when the
  // payload is shorter than 94 bytes, its version is not 0x01, its relay
  // key is not a P-256 point, or the box fails to authenticate.
  static std::optional<std::string> open(std::string_view payload, const NotionAgreementKey& key);

  // Whether `a` and `b` are the same 16 bytes; time independent of where
  // they differ. False unless both are 16 bytes long.
  static bool tagsMatch(std::string_view a, std::string_view b);
};

}  // namespace klovi::app
