/*
 * Trims and tames text by Unicode scalar instead of by byte, so a blank of several bytes, such as
 * U+3000, is removed whole.
 */
#include "engines/text_shaping.h"

#include "klovi/platform/unicode.h"

namespace klovi::voice::internal {

bool isSpaceSeparator(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trimSpaceSeparators(std::string_view text) {
  std::u32string scalars = platform::unicode::scalars(text);
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && isSpaceSeparator(scalars[begin])) ++begin;
  while (end > begin && isSpaceSeparator(scalars[end - 1])) --end;
  // Untouched text keeps its bytes (ill-formed ones included).
  if (begin == 0 && end == scalars.size()) return std::string(text);
  return platform::unicode::utf8(std::u32string_view(scalars).substr(begin, end - begin));
}

std::string tameForLog(std::string_view text, std::size_t max) {
  // The cut comes before the trim, so leading blanks count towards max and the result can be
  // shorter.
  std::u32string scalars = platform::unicode::scalars(platform::unicode::firstGraphemes(text, max));
  for (char32_t& c : scalars) {
    if (c == 0x2028 || c == 0x2029 || c == 0x7F || platform::unicode::isControlOrFormat(c))
      c = U' ';
  }
  // Trimming must follow the replacement: "a\nb\n" first becomes "a b " and only then "a b".
  return trimSpaceSeparators(platform::unicode::utf8(scalars));
}

}  // namespace klovi::voice::internal
