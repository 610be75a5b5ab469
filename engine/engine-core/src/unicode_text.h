// Unicode helpers shared by the transcript filters: case mapping, canonical
// composition, white space and user-perceived characters, over UTF-8 text.
// Invalid UTF-8 is read as U+FFFD. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unicode/unistr.h>

namespace klovi::engine::unicode {

icu::UnicodeString fromUtf8(std::string_view text);
std::string toUtf8(const icu::UnicodeString& text);

// Full Unicode lowercase mapping (root locale), then canonical composition
// (NFC), so that canonically equivalent texts compare equal byte for byte.
icu::UnicodeString lowercasedNFC(std::string_view text);

// Canonical composition (NFC) of a text.
icu::UnicodeString nfc(const icu::UnicodeString& text);

// True for the code points of the White_Space property (line breaks
// included).
bool isWhiteSpace(UChar32 c);

// Removes from both ends every code point for which `drop` holds.
template <typename Pred>
icu::UnicodeString trimmed(const icu::UnicodeString& text, Pred drop) {
  int32_t begin = 0;
  int32_t end = text.length();
  while (begin < end) {
    UChar32 c = text.char32At(begin);
    if (!drop(c)) break;
    begin += U16_LENGTH(c);
  }
  while (end > begin) {
    UChar32 c = text.char32At(end - 1);
    if (!drop(c)) break;
    end -= U16_LENGTH(c);
  }
  return icu::UnicodeString(text, begin, end - begin);
}

// The number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(const icu::UnicodeString& text);

}  // namespace klovi::engine::unicode
