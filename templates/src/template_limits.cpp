/*
 * Holds the character and length rules for template text: which scalars count as line-breaking,
 * which ids are well formed, how text is shortened for display and how many tokens it roughly
 * costs. The functions share no state and depend only on their arguments and fixed caps.
 */
#include "klovi/templates/template_limits.h"

#include <unicode/uchar.h>

#include "unicode_text.h"

namespace klovi::templates::TemplateLimits {

namespace {

bool isIdByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Every allowed character is one ASCII byte that forms a character of its
// own, so counting bytes counts both characters and scalars here.
bool isIdText(std::string_view text, std::size_t maxLength) {
  if (text.empty() || text.size() > maxLength) return false;
  for (char c : text) {
    if (!isIdByte(c)) return false;
  }
  return true;
}

}  // namespace

// U+2028 and U+2029 need naming, as their categories are neither control nor format. The category
// test also catches tabs and zero-width joiners.
bool isLineBreaking(char32_t scalar) {
  if ((scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 ||
      scalar == 0x2029) {
    return true;
  }
  const int8_t type = u_charType(static_cast<UChar32>(scalar));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool containsLineBreak(std::string_view text) {
  for (char32_t c : unicode::scalars(text)) {
    if (isLineBreaking(c)) return true;
  }
  return false;
}

// Line-breaking scalars are removed before counting, and the ellipsis comes on top of the limit:
// "abcde" with limit 3 gives "abc…", four scalars.
std::string displaySafe(std::string_view text, int limit) {
  std::u32string kept;
  for (char32_t c : unicode::scalars(text)) {
    if (!isLineBreaking(c)) kept.push_back(c);
  }
  const std::size_t bound = limit < 0 ? 0 : static_cast<std::size_t>(limit);
  if (kept.size() > bound) {
    kept.resize(bound);
    kept.push_back(U'\u2026');
  }
  return unicode::utf8(kept);
}

std::string displaySafeId(std::string_view text) { return displaySafe(text, idMaxLength); }

bool isValidTemplateId(std::string_view text) {
  return isIdText(text, static_cast<std::size_t>(idMaxLength));
}

bool isPreservableFillRaw(std::string_view text) {
  return isIdText(text, static_cast<std::size_t>(fillRawMaxLength));
}

// Rounds down but never below 1: 0 to 7 scalars give 1, 8 give 2.
std::size_t estimateTokens(std::string_view text) {
  const std::size_t n = unicode::scalarCount(text);
  return n < 4 ? 1 : n / 4;
}

}  // namespace klovi::templates::TemplateLimits
