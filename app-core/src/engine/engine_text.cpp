/*
 * Trims and tidies text by whole Unicode scalars, so a multi-byte character is never split.
 * trimBlanks() returns a view into the caller's bytes, which must outlive it, while tame() builds
 * a new string.
 */
#include "engine/engine_text.h"

#include "klovi/platform/unicode.h"

namespace klovi::app::internal {
namespace {

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

bool isBlank(char32_t c) { return platform::unicode::isWhiteSpace(c) && !isLineBreak(c); }

// The scalar that starts at `bytes[i]` and its length; none for ill-formed
// bytes.
std::size_t scalarLength(std::string_view bytes, std::size_t i) {
  const unsigned char lead = static_cast<unsigned char>(bytes[i]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // Continuation bytes and the leads C0 and C1 cannot start a valid scalar. The 0 makes
  // trimBlanks() stop there and keep the bytes.
  if (lead >= 0x80 && lead < 0xC2) return 0;
  if (i + length > bytes.size() || !platform::unicode::isValidUtf8(bytes.substr(i, length)))
    return 0;
  return length;
}

}  // namespace

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = scalarLength(text, 0);
    if (length == 0 || !isBlank(platform::unicode::scalars(text.substr(0, length))[0])) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Step back over continuation bytes to the last scalar's start.
    std::size_t start = text.size() - 1;
    // A scalar has at most four bytes, so three steps back are enough, even in a long run of stray
    // continuation bytes.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           text.size() - start < 4) {
      --start;
    }
    std::size_t length = scalarLength(text, start);
    // The scalar must end exactly at the end of the text. For "a" followed by a stray 80 byte, the
    // start is "a" with length 1 but two bytes remain, so trimming stops.
    if (length != text.size() - start ||
        !isBlank(platform::unicode::scalars(text.substr(start))[0])) {
      break;
    }
    text.remove_suffix(length);
  }
  return text;
}

std::string tame(std::string_view text, std::size_t limit) {
  std::u32string kept = platform::unicode::scalars(platform::unicode::firstGraphemes(text, limit));
  for (char32_t& c : kept) {
    if (platform::unicode::isControlOrFormat(c) || c == 0x2028 || c == 0x2029) c = U' ';
  }
  return platform::unicode::utf8(kept);
}

}  // namespace klovi::app::internal
