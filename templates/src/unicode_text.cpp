/*
 * Classifies code points by their ICU properties and builds trims, a blank test and a text
 * comparison on top. Text is decoded from UTF-8 first, so the predicates see whole scalars, not
 * bytes.
 */
#include "unicode_text.h"

#include <unicode/uchar.h>

namespace klovi::templates::unicode {

bool isHorizontalSpace(char32_t c) {
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isSpaceOrNewline(char32_t c) {
  // These are control characters (category Cc), which the separator categories below would miss.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isLetter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool isNumber(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string trimSpaceAndNewlines(std::string_view text) { return trimmed(text, isSpaceOrNewline); }

std::string trimHorizontalSpace(std::string_view text) { return trimmed(text, isHorizontalSpace); }

bool isBlank(std::string_view text) {
  for (char32_t c : scalars(text)) {
    // A line feed makes the text non-blank; empty text is blank.
    if (!isHorizontalSpace(c)) return false;
  }
  return true;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return nfc(a) == nfc(b);
}

}  // namespace klovi::templates::unicode
