/*
 * Counts words, reduces text to its lowercase letters and writes text as a quoted, escaped
 * literal. The first two work on Unicode scalars and graphemes, the last on single bytes; they
 * share no state.
 */
#include "klovi/engine/internal/engine_text.h"

#include <unicode/uchar.h>

namespace klovi::engine::text {

std::size_t wordCount(std::string_view s) {
  std::size_t words = 0;
  bool inWord = false;
  for (char32_t c : platform::unicode::scalars(s)) {
    const bool space = platform::unicode::isWhiteSpace(c);
    // A word counts at its first non-space scalar, so runs of spaces and spaces at either end add
    // nothing: " a  b " gives 2.
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

std::string lettersLowercased(std::string_view s, bool keepNumbersAndHyphen) {
  const std::string lower = platform::unicode::lowercase(s);
  auto keep = [&](char32_t c) {
    // U_MASK turns the category into a single bit, so one AND tests a whole group of categories.
    const uint32_t mask = U_MASK(u_charType(static_cast<UChar32>(c)));
    if (mask & U_GC_L_MASK) return true;
    if (!keepNumbersAndHyphen) return false;
    return (mask & U_GC_N_MASK) != 0 || c == U'-';
  };
  std::string kept;
  for (std::string_view character : platform::unicode::graphemes(lower)) {
    // A character is judged by its first scalar, so a letter keeps its marks.
    if (keep(platform::unicode::scalars(platform::unicode::firstScalars(character, 1)).front())) {
      kept += character;
    }
  }
  // The lowercase mapping already turned bad bytes into U+FFFD.
  return kept;
}

std::string quotedLiteral(std::string_view s) {
  std::string out = "\"";
  // The bytes must be unsigned: a negative char would pass the c < 0x20 test, and UTF-8 bytes
  // would be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out += "}";
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace klovi::engine::text
