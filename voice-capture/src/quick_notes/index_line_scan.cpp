#include "quick_notes/index_line_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "klovi/platform/unicode.h"

namespace klovi::voice::internal {
namespace {

// The word tests below read the first byte of a line as a word's lowest.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

std::uint64_t word(const char* at) {
  std::uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

// Whether `line` holds only ASCII from 0x20 up, the backslash left out, tested
// eight bytes at a time. Such a line's strings end at their next quote, with
// nothing in them to judge, and nearly every line the store wrote is one.
bool isPlainAscii(std::string_view line) {
  std::uint64_t unplain = 0;
  std::size_t i = 0;
  for (; i + 8 <= line.size(); i += 8) {
    const std::uint64_t w = word(line.data() + i);
    const std::uint64_t slash = w ^ (kOnes * '\\');
    // A high bit, a byte below 0x20 or a zero byte where a backslash was;
    // the two borrowing tests hold where every byte is ASCII, and the
    // first term catches every other word.
    unplain |= w | ((w - kOnes * 0x20) & ~w) | ((slash - kOnes) & ~slash);
  }
  for (; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    unplain |= (c == '\\' || c < 0x20 || c >= 0x80) ? kHighs : 0;
  }
  return (unplain & kHighs) == 0;
}

// The offset of the first quote at or after `from` in a line of plain
// ASCII, or npos. In such a line the lowest flagged byte of a word is its
// first quote.
std::size_t quoteFrom(std::string_view line, std::size_t from) {
  std::size_t i = from;
  for (; i + 8 <= line.size(); i += 8) {
    const std::uint64_t q = word(line.data() + i) ^ (kOnes * '"');
    const std::uint64_t hit = (q - kOnes) & ~q & kHighs;
    if (hit != 0) return i + static_cast<std::size_t>(__builtin_ctzll(hit) >> 3);
  }
  for (; i < line.size(); ++i) {
    if (line[i] == '"') return i;
  }
  return std::string_view::npos;
}

// The string that opens at `line[*at]` (a quote), without escapes or
// control bytes and valid UTF-8; `*at` is left past its closing quote.
// `Ascii`: the line is known to be plain ASCII (isPlainAscii), so only
// the closing quote is looked for.
template <bool Ascii>
std::optional<std::string_view> plainString(std::string_view line, std::size_t* at) {
  if (*at >= line.size() || line[*at] != '"') return std::nullopt;
  const std::size_t start = *at + 1;
  if constexpr (Ascii) {
    const std::size_t quote = quoteFrom(line, start);
    if (quote == std::string_view::npos) return std::nullopt;
    *at = quote + 1;
    return line.substr(start, quote - start);
  } else {
    // The closing quote is found by memchr, which runs vectorised, and the
    // bytes before it are then judged in one branch-free pass: the same
    // verdict as a walk that stops at the first quote.
    const void* quote = std::memchr(line.data() + start, '"', line.size() - start);
    if (quote == nullptr) return std::nullopt;
    const std::string_view text =
        line.substr(start, static_cast<const char*>(quote) - line.data() - start);
    bool refused = false;
    bool wide = false;
    for (const char byte : text) {
      const auto c = static_cast<unsigned char>(byte);
      refused |= (c == '\\') | (c < 0x20);
      wide |= c >= 0x80;
    }
    if (refused || (wide && !platform::unicode::isValidUtf8(text))) return std::nullopt;
    *at = start + text.size() + 1;
    return text;
  }
}

// A JSON integer of 1 to 18 digits without a sign, well inside 64 bits.
std::optional<std::int64_t> shortInteger(std::string_view line, std::size_t* at) {
  const std::size_t first = *at;
  std::size_t i = first;
  std::int64_t value = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    // A longer number is left to the full decoder, before it could overflow.
    if (i - first == 18) return std::nullopt;
    value = value * 10 + (line[i] - '0');
    ++i;
  }
  const std::size_t count = i - first;
  if (count == 0 || (count > 1 && line[first] == '0')) return std::nullopt;
  *at = i;
  return value;
}

template <bool Ascii>
bool scan(std::string_view line, QuickNoteIndexEventView* event) {
  QuickNoteIndexEventView& e = *event;
  e = {};
  unsigned seen = 0;
  std::size_t at = 1;
  for (;;) {
    const auto key = plainString<Ascii>(line, &at);
    if (!key || at >= line.size() || line[at] != ':') return false;
    ++at;
    std::string_view* required = nullptr;
    std::optional<std::string_view>* optional = nullptr;
    unsigned bit = 0;
    // By length first: one comparison of bytes per key.
    switch (key->size()) {
      case 2:
        if (*key == "id") {
          required = &e.id, bit = 1;
        } else if (*key == "ts") {
          required = &e.ts, bit = 2;
        }
        break;
      case 4:
        if (*key == "mode") required = &e.mode, bit = 8;
        break;
      case 5:
        if (*key == "event") required = &e.event, bit = 4;
        break;
      case 6:
        if (*key == "target") optional = &e.target, bit = 16;
        break;
      case 9:
        if (*key == "connector") optional = &e.connector, bit = 128;
        break;
      case 10:
        if (*key == "capture_id") optional = &e.capture_id, bit = 32;
        break;
      case 11:
        if (*key == "text_length") bit = 256;
        break;
      case 20:
        if (*key == "delivery_artifact_id") optional = &e.delivery_artifact_id, bit = 64;
        break;
      default:
        break;
    }
    if (bit == 0) return false;
    if (seen & bit) return false;
    seen |= bit;
    if (line.substr(at, 4) == "null") {
      if (required != nullptr) return false;
      at += 4;
    } else if (required != nullptr || optional != nullptr) {
      const auto text = plainString<Ascii>(line, &at);
      if (!text) return false;
      if (required != nullptr) {
        *required = *text;
      } else {
        *optional = *text;
      }
    } else {
      const auto length = shortInteger(line, &at);
      if (!length) return false;
      e.text_length = *length;
    }
    if (at >= line.size()) return false;
    if (line[at] == '}') break;
    if (line[at] != ',') return false;
    ++at;
  }
  return at + 1 == line.size() && (seen & 15) == 15;
}

}  // namespace

bool scanPlainIndexLine(std::string_view line, QuickNoteIndexEventView* event) {
  if (line.size() < 2 || line.front() != '{' || line.back() != '}') return false;
  return isPlainAscii(line) ? scan<true>(line, event) : scan<false>(line, event);
}

}  // namespace klovi::voice::internal
