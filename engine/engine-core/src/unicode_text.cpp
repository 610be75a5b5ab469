/*
 * Converts text between UTF-8 and ICU's UTF-16 strings.
 */
#include "unicode_text.h"

namespace klovi::engine::unicode {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString lowercasedNFC(std::string_view text) {
  // Composition comes last because a lower-case mapping can itself leave text out of NFC.
  return fromUtf8(platform::unicode::nfc(platform::unicode::lowercase(text)));
}

}  // namespace klovi::engine::unicode
