/*
 * Lowercases UTF-8 text first, then composes it and converts it for ICU.
 */
#include "unicode_text.h"

namespace klovi::engine::unicode {

icu::UnicodeString lowercasedNFC(std::string_view text) {
  return fromUtf8(platform::unicode::nfc(platform::unicode::lowercase(text)));
}

}  // namespace klovi::engine::unicode
