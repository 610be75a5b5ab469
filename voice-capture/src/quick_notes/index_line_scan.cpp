#include "quick_notes/index_line_scan.h"

#include <cstdint>
#include <cstring>

#include "klovi/platform/unicode.h"

namespace klovi::voice::internal {
namespace {

// The string that opens at `line[*at]` (a quote), without escapes or
// control bytes and valid UTF-8; `*at` is left past its closing quote.
std::optional<std::string_view> plainString(std::string_view line, std::size_t* at) {
  if (*at >= line.size() || line[*at] != '"') return std::nullopt;
  const std::size_t start = *at + 1;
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

}  // namespace

std::optional<QuickNoteIndexEventView> scanPlainIndexLine(std::string_view line) {
  if (line.size() < 2 || line.front() != '{' || line.back() != '}') return std::nullopt;
  QuickNoteIndexEventView e;
  unsigned seen = 0;
  std::size_t at = 1;
  for (;;) {
    const auto key = plainString(line, &at);
    if (!key || at >= line.size() || line[at] != ':') return std::nullopt;
    ++at;
    std::string_view* required = nullptr;
    std::optional<std::string_view>* optional = nullptr;
    unsigned bit = 0;
    if (*key == "id") {
      required = &e.id, bit = 1;
    } else if (*key == "ts") {
      required = &e.ts, bit = 2;
    } else if (*key == "event") {
      required = &e.event, bit = 4;
    } else if (*key == "mode") {
      required = &e.mode, bit = 8;
    } else if (*key == "target") {
      optional = &e.target, bit = 16;
    } else if (*key == "capture_id") {
      optional = &e.capture_id, bit = 32;
    } else if (*key == "delivery_artifact_id") {
      optional = &e.delivery_artifact_id, bit = 64;
    } else if (*key == "connector") {
      optional = &e.connector, bit = 128;
    } else if (*key == "text_length") {
      bit = 256;
    } else {
      return std::nullopt;
    }
    if (seen & bit) return std::nullopt;
    seen |= bit;
    if (line.substr(at, 4) == "null") {
      if (required != nullptr) return std::nullopt;
      at += 4;
    } else if (required != nullptr || optional != nullptr) {
      const auto text = plainString(line, &at);
      if (!text) return std::nullopt;
      if (required != nullptr) {
        *required = *text;
      } else {
        *optional = *text;
      }
    } else {
      const auto length = shortInteger(line, &at);
      if (!length) return std::nullopt;
      e.text_length = *length;
    }
    if (at >= line.size()) return std::nullopt;
    if (line[at] == '}') break;
    if (line[at] != ',') return std::nullopt;
    ++at;
  }
  if (at + 1 != line.size() || (seen & 15) != 15) return std::nullopt;
  return e;
}

}  // namespace klovi::voice::internal
