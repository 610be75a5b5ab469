// ICU adapters of the transcript filters, which match and trim text as ICU
// strings: trimming by a predicate and the lowercased canonical form. The
// conversions to and from UTF-8 and the Unicode primitives themselves come
// from klovi/platform/icu_text.h and klovi/platform/unicode.h. Invalid UTF-8
// is read as U+FFFD. Pure functions, safe on any thread.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "klovi/platform/icu_text.h"
#include "klovi/platform/unicode.h"

namespace klovi::engine::unicode {

using platform::unicode::fromUtf8;
using platform::unicode::isWhiteSpace;
using platform::unicode::toUtf8;

// Full Unicode lowercase mapping (root locale), then canonical composition
// (NFC), so that canonically equivalent texts compare equal byte for byte.
icu::UnicodeString lowercasedNFC(std::string_view text);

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

}  // namespace klovi::engine::unicode
