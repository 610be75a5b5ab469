#include "klovi/engine/internal/engine_text.h"

#include <unicode/uchar.h>

namespace klovi::engine::text {

std::size_t wordCount(std::string_view s) {
  std::size_t words = 0;
  bool inWord = false;
  for (char32_t c : platform::unicode::scalars(s)) {
    const bool space = platform::unicode::isWhiteSpace(c);
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

std::string lettersLowercased(std::string_view s, bool keepNumbersAndHyphen) {
  const std::string lower = platform::unicode::lowercase(s);
  auto keep = [&](char32_t c) {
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

}  // namespace klovi::engine::text
