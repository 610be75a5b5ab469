#include "klovi/library/fast_find.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "klovi/platform/unicode.h"

namespace klovi::library {
namespace {

constexpr std::array<std::pair<char32_t, char32_t>, 8> kSpecial = {{
    {0x00C0, 0x024F},
    {0x037E, 0x037E},
    {0x1E00, 0x1EFF},
    {0x1FEF, 0x1FEF},
    {0x212A, 0x212B},
    {0x2260, 0x2260},
    {0x226E, 0x226F},
    {0xFB00, 0xFB06},
}};

unsigned char fold(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte | 0x20) : byte;
}

}  // namespace

std::optional<FastFind::Term> FastFind::Term::make(std::string_view term) {
  if (term.empty()) return std::nullopt;
  Term out;
  out.bytes.reserve(term.size());
  for (const char c : term) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return std::nullopt;
    out.bytes.push_back(static_cast<char>(fold(byte)));
  }
  return out;
}

bool FastFind::holdsSpecial(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0xC0) {
      ++i;
      continue;
    }
    const std::size_t len = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + len > n) return true;
    char32_t scalar = lead & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto byte = static_cast<unsigned char>(bytes[i + k]);
      // A byte that cannot continue the sequence would be skipped with it,
      // though the platform search reads it, and what follows, as text of
      // its own: such a text is left to the platform search.
      if ((byte & 0xC0) != 0x80) return true;
      scalar = (scalar << 6) | (byte & 0x3F);
    }
    for (const auto& [low, high] : kSpecial) {
      if (low > scalar) break;
      if (scalar <= high) return true;
    }
    i += len;
  }
  return false;
}

std::optional<std::size_t> FastFind::byteMatch(std::string_view term, std::string_view bytes,
                                               std::size_t from) {
  const std::size_t m = term.size();
  if (m == 0 || m > bytes.size()) return std::nullopt;
  // Candidates are found by their first byte with memchr (a list searches
  // every row's texts at each keystroke, and most bytes start no match):
  // a folded letter also stands for its capital.
  const std::size_t last = bytes.size() - m;
  const auto first = static_cast<unsigned char>(term[0]);
  const unsigned char capital =
      first >= 'a' && first <= 'z' ? static_cast<unsigned char>(first - 0x20) : first;
  const char* data = bytes.data();
  const auto next = [&](unsigned char byte, std::size_t at) -> std::size_t {
    const void* found = std::memchr(data + at, byte, last - at + 1);
    return found == nullptr ? bytes.size() : static_cast<const char*>(found) - data;
  };
  std::size_t lower = bytes.size();
  std::size_t upper = bytes.size();
  bool lowerKnown = false;
  bool upperKnown = capital == first;
  for (std::size_t p = from; p <= last;) {
    if (!lowerKnown || lower < p) lower = next(first, p), lowerKnown = true;
    if (!upperKnown || upper < p) upper = next(capital, p), upperKnown = true;
    p = std::min(lower, upper);
    if (p > last) break;
    std::size_t k = 0;
    while (k < m &&
           fold(static_cast<unsigned char>(bytes[p + k])) == static_cast<unsigned char>(term[k])) {
      ++k;
    }
    if (k == m) return p;
    ++p;
  }
  return std::nullopt;
}

bool FastFind::isCharacterAligned(std::string_view text, std::size_t start, std::size_t end) {
  // Only the text around each offset is examined: segmenting the whole
  // text at every byte match would make a long transcript with many
  // unaligned matches take time in the square of its length.
  return platform::unicode::isGraphemeBoundary(text, start) &&
         platform::unicode::isGraphemeBoundary(text, end);
}

FastFind::Decision<std::optional<FastFind::Range>> FastFind::firstRange(const Term& term,
                                                                        const Text& text) {
  using D = Decision<std::optional<Range>>;
  if (text.hasSpecial) return D::undecided();
  const auto p = byteMatch(term.bytes, text.string, 0);
  if (!p) return D::of(std::nullopt);
  const std::size_t end = *p + term.bytes.size();
  if (!isCharacterAligned(text.string, *p, end)) return D::undecided();
  return D::of(Range{*p, end});
}

FastFind::Decision<bool> FastFind::contains(const Term& term, const Text& text) {
  bool unsure = text.hasSpecial;
  std::size_t from = 0;
  while (const auto p = byteMatch(term.bytes, text.string, from)) {
    if (isCharacterAligned(text.string, *p, *p + term.bytes.size())) {
      return Decision<bool>::of(true);
    }
    unsure = true;
    from = *p + 1;
  }
  return unsure ? Decision<bool>::undecided() : Decision<bool>::of(false);
}

}  // namespace klovi::library
