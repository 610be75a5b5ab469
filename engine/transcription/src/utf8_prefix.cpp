/*
 * Cuts a view by bytes; position 0 never makes substr throw.
 */
#include "utf8_prefix.h"

namespace klovi::engine {

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
  return text.substr(0, maxBytes);
}

}  // namespace klovi::engine
