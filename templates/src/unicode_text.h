// Unicode helpers of the template library over UTF-8 text. The shared
// primitives (scalar and grapheme walks, White_Space, lower-casing, NFC) come
// from klovi/platform/unicode.h and are named here too; this header adds the
// template library's own character sets and trims. A byte that is not valid
// UTF-8 reads as U+FFFD, so no input makes these functions fail.
//
// Thread-safe: every function is pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "klovi/platform/unicode.h"

namespace klovi::templates::unicode {

using platform::unicode::appendUtf8;
using platform::unicode::firstScalars;
using platform::unicode::graphemeCount;
using platform::unicode::graphemes;
using platform::unicode::isWhiteSpace;
using platform::unicode::lowercase;
using platform::unicode::nfc;
using platform::unicode::scalarCount;
using platform::unicode::scalars;
using platform::unicode::utf8;

// General category Zs, plus the tab.
bool isHorizontalSpace(char32_t c);
// Category Z (Zs, Zl, Zp), U+0009 to U+000D and U+0085.
bool isSpaceOrNewline(char32_t c);
// Alphabetic property, or any numeric type.
bool isLetter(char32_t c);
bool isNumber(char32_t c);

// Removes scalars that satisfy `pred` from both ends.
template <typename Pred>
std::string trimmed(std::string_view text, Pred pred) {
  std::u32string s = scalars(text);
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && pred(s[begin])) ++begin;
  while (end > begin && pred(s[end - 1])) --end;
  return utf8(std::u32string_view(s).substr(begin, end - begin));
}
std::string trimSpaceAndNewlines(std::string_view text);
std::string trimHorizontalSpace(std::string_view text);
bool isBlank(std::string_view text);  // nothing left after trimming Zs + tab

// Canonical equivalence as template records compare texts: equal bytes, or
// equal NFC forms with bad bytes read as U+FFFD (so two different broken
// texts can match, unlike platform::unicode::canonicallyEquivalent).
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace klovi::templates::unicode
