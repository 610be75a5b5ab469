/*
 * Moves two byte offsets inward past spaces and tabs; a text of nothing else gives an empty view.
 */
#include "core/naming_unicode.h"

namespace klovi::delivery::unicode {

std::string_view trimSpacesAndTabs(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

}  // namespace klovi::delivery::unicode
