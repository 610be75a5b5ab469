/*
 * Converts between UTF-8 and ICU's UTF-16 strings; ill-formed UTF-8 becomes U+FFFD, so such input
 * does not round-trip.
 */
#include "klovi/platform/icu_text.h"

namespace klovi::platform::unicode {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace klovi::platform::unicode
