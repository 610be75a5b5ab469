// app::NotionBase64URL: the strict, unpadded base64url (RFC 4648, section 5)
// that the sign-in relay speaks: only the canonical spelling of a byte
// string is accepted, so one value has exactly one text.
//
// Threading: pure functions; call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

class NotionBase64URL {
 public:
  NotionBase64URL() = delete;

  // The bytes `text` spells, or none when: it is longer than
  // (4 * maxBytes + 2) / 3 characters or its length leaves 1 modulo 4; it
  // holds anything but ASCII letters, digits, "-" and "_" ("=", "+" and "/"
  // included); it decodes to more than `maxBytes` bytes; or its last
  // character carries stray low bits (so "AB" is refused, "AA" is one zero
  // byte). The empty text is zero bytes.
  static std::optional<std::string> decode(std::string_view text, std::size_t maxBytes);

  // `bytes` as unpadded base64url; decode() accepts every result.
  static std::string encode(std::string_view bytes);
};

}  // namespace klovi::app
