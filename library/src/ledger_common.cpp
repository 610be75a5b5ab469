/*
 * Trims ledger lines and tests bytes for ASCII, with shortcuts for the common case. Both trims
 * return the line as it is when its first and last bytes are plain ASCII. Otherwise
 * trimSpacesAndTabs decodes one scalar at a time from each end, while trimWhiteSpaceAndLineBreaks
 * leaves the work to the platform library.
 */
#include "ledger_common.h"

#include <cstring>
#include <utility>

#include "klovi/platform/unicode.h"

namespace klovi::library::internal {
namespace {

// Scalars of the Unicode category Zs, and the tab.
bool isSpaceOrTab(char32_t c) {
  return c == ' ' || c == '\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// The last scalar of `text` and its length in bytes.
std::pair<char32_t, std::size_t> lastScalar(std::string_view text) {
  std::size_t start = text.size() - 1;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, looking at four bytes at
  // most. For a text ending in E3 80 80 (U+3000) it moves back twice and the length is 3.
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
         text.size() - start < 4) {
    --start;
  }
  const auto scalars = platform::unicode::scalars(text.substr(start));
  // U+FFFD is not a space, so a sequence that does not decode ends the trimming.
  if (scalars.size() != 1) return {0xFFFD, 1};
  return {scalars.front(), text.size() - start};
}

std::pair<char32_t, std::size_t> firstScalar(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // A sequence cut off by the end of the text also ends the trimming.
  if (length > text.size()) return {0xFFFD, 1};
  const auto scalars = platform::unicode::scalars(text.substr(0, length));
  if (scalars.size() != 1) return {0xFFFD, 1};
  return {scalars.front(), length};
}

}  // namespace

bool isAscii(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    // Copied because the data may not be aligned for a 64-bit read. Byte order does not matter, as
    // the mask is the same for each byte.
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & kHighBits) return false;
  }
  // The tail of up to seven bytes: for 13 bytes, one word and then five single bytes.
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  }
  return true;
}

bool isPlainAscii(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && byte != ' ' && !(byte >= 0x09 && byte <= 0x0D);
}

std::string_view trimWhiteSpaceAndLineBreaks(std::string_view line) {
  if (!line.empty() && isPlainAscii(line.front()) && isPlainAscii(line.back())) return line;
  return platform::unicode::trimWhiteSpace(line);
}

std::string_view trimSpacesAndTabs(std::string_view line) {
  // Nearly every line starts with "{" and ends with "}": no scalar to decode.
  if (!line.empty() && isPlainAscii(line.front()) && isPlainAscii(line.back())) return line;
  while (!line.empty()) {
    const auto [scalar, length] = firstScalar(line);
    if (!isSpaceOrTab(scalar)) break;
    line.remove_prefix(length);
  }
  while (!line.empty()) {
    const auto [scalar, length] = lastScalar(line);
    if (!isSpaceOrTab(scalar)) break;
    line.remove_suffix(length);
  }
  return line;
}

}  // namespace klovi::library::internal
