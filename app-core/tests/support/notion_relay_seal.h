// The sign-in relay's side of the sealed result, for tests: seals a
// plaintext to a session's public key exactly as the relay does (a fresh
// P-256 key of its own, ECDH, HKDF-SHA256 with the shared protocol label,
// AES-256-GCM over the 66-byte header), written apart from the opener so
// that a fault on one side is not mirrored on the other.
#pragma once

#include <string>
#include <string_view>

namespace klovi::app::testing {

// The HKDF salt the relay uses.
inline constexpr std::string_view kRelaySalt = "klovi.notion.sealed-result1";

// The payload sealing `plaintext` to the 65-byte X9.63 `sessionPublicKey`,
// with `version` as its first byte; "" when the key is not a P-256 point
// or the crypto library fails. Needs no test framework, so the fuzz
// targets seal with it too.
std::string sealForSession(std::string_view sessionPublicKey, std::string_view plaintext,
                           unsigned char version = 0x01);

// A plaintext of the relay's shape for `tag` (raw bytes): "v" 1, an
// "issued_at", the tag in base64url, then `fields` (a JSON fragment such as
// R"("outcome":"denied")").
std::string resultPlaintext(std::string_view tag, std::string_view fields);

// The fields of a connected result for workspace `workspace`.
std::string connectedFields(std::string_view workspace);

}  // namespace klovi::app::testing
