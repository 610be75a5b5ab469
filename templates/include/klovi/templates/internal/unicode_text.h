// Unicode primitives shared by the template library: scalar and grapheme
// walks, the white-space sets, default lower-casing and canonical
// equivalence. Texts are UTF-8; a byte that is not valid UTF-8 reads as
// U+FFFD, so no input makes these functions fail.
//
// Thread-safe: every function is pure (per-thread ICU iterators only).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::templates::unicode {

// The text as Unicode scalars (invalid bytes become U+FFFD).
std::u32string scalars(std::string_view text);
std::string utf8(std::u32string_view scalars);
void appendUtf8(std::string& out, char32_t scalar);

std::size_t scalarCount(std::string_view text);
// User-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);
// The text split into user-perceived characters, as views into `text`.
std::vector<std::string_view> characters(std::string_view text);
// The first `count` scalars of the text (all of it when shorter).
std::string scalarPrefix(std::string_view text, std::size_t count);

// General category Zs, plus the tab.
bool isHorizontalSpace(char32_t c);
// Category Z (Zs, Zl, Zp), U+0009 to U+000D and U+0085.
bool isSpaceOrNewline(char32_t c);
// The Unicode White_Space property.
bool isWhiteSpaceProperty(char32_t c);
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

// Unicode default full lower-case mapping, locale independent.
std::string lower(std::string_view text);
// Canonical composition (NFC).
std::string nfc(std::string_view text);
// Canonical equivalence.
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace klovi::templates::unicode
