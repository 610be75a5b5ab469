/*
 * Tests a text against the id alphabet and counts its characters, taking a byte-length shortcut
 * for plain ASCII and ICU's cluster breaks for the rest.
 */
#include "core/text_rules.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace klovi::delivery::internal {

bool isIdAlphabet(std::string_view text) {
  for (char c : text) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

size_t graphemeCount(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    // A carriage return leaves the shortcut because CR LF is one cluster: "a\r\n" is three bytes
    // but two characters.
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
      ascii = false;
      break;
    }
  }
  if (ascii) return text.size();

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status) || !breaks) {
    if (utext != nullptr) utext_close(utext);
    return text.size();  // no ICU data: bytes are an upper bound that still refuses
  }
  breaks->setText(utext, status);
  size_t count = 0;
  // Each step lands on the end of one cluster, so steps equal characters; empty text was already
  // answered with 0 above.
  for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++count;
  utext_close(utext);
  return count;
}

}  // namespace klovi::delivery::internal
