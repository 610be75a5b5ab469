/*
 * Makes text fit for a warning by turning control and format characters into question marks and
 * capping its length.
 */
#include "klovi/voice/engines/config_warning_text.h"

#include "klovi/platform/unicode.h"

namespace klovi::voice::ConfigWarningText {

std::string sanitized(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t written = 0;
  for (char32_t scalar : platform::unicode::scalars(text)) {
    // With limit 3, "abcd" becomes "abc…", while "abc" stays whole.
    if (written >= limit) {
      out += "\u2026";
      return out;
    }
    platform::unicode::appendUtf8(out,
                                  platform::unicode::isControlOrFormat(scalar) ? U'?' : scalar);
    ++written;
  }
  return out;
}

}  // namespace klovi::voice::ConfigWarningText
