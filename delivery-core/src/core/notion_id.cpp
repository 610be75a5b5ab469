/*
 * Recognises a Notion identifier written with or without dashes, and gives it back as 32 lowercase
 * hex digits or in the dashed UUID form.
 */
#include "klovi/delivery/core/notion_id.h"

#include <fmt/format.h>

#include "klovi/platform/unicode.h"

namespace klovi::delivery {
namespace {

char lowerHex(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::optional<std::string> NotionID::compact(std::string_view text) {
  std::string digits;
  for (char c : platform::unicode::trimWhiteSpace(text)) {
    // Dashes are skipped wherever they stand, so the grouping of the input is not checked.
    if (c == '-') continue;
    if (!isHexDigit(c)) return std::nullopt;
    digits.push_back(lowerHex(c));
  }
  if (digits.size() != 32) return std::nullopt;
  return digits;
}

std::optional<std::string> NotionID::canonical(std::string_view text) {
  const std::optional<std::string> found = compact(text);
  if (!found) return std::nullopt;
  const std::string& digits = *found;
  // Groups of 8, 4, 4, 4 and 12 digits; compact has already guaranteed the 32 that these offsets
  // need.
  return fmt::format("{}-{}-{}-{}-{}", digits.substr(0, 8), digits.substr(8, 4),
                     digits.substr(12, 4), digits.substr(16, 4), digits.substr(20));
}

}  // namespace klovi::delivery
