/*
 * Checks text for UTF-8 validity, or copies it with U+FFFD in place of each ill-formed piece.
 */
#include "klovi/json/utf8.h"

#include <simdjson.h>

#include "utf8_sequence.h"

namespace klovi::json {

bool isValidUtf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string repairedUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t at = 0;
  while (at < bytes.size()) {
    const int n = internal::sequenceAt(bytes, at);
    if (n > 0) {
      out.append(bytes.substr(at, static_cast<size_t>(n)));
      at += static_cast<size_t>(n);
    } else {
      out.append(internal::kReplacement);
      // A negative n is minus the bad length, so the loop still advances.
      at += static_cast<size_t>(-n);
    }
  }
  return out;
}

}  // namespace klovi::json
