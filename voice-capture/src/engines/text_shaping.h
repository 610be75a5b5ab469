// Text helpers the engines share: the blanks of a settings value and the
// taming of a text for a one-line log or note.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace klovi::voice::internal {

// Tab or a Unicode space separator (general category Zs).
bool isSpaceSeparator(char32_t scalar);

// `text` without tabs and space separators at both ends (line breaks stay).
std::string trimSpaceSeparators(std::string_view text);

// The first `max` user-perceived characters of `text`, each line or
// paragraph separator, control or format scalar made one space, then
// trimmed of tabs and space separators.
std::string tameForLog(std::string_view text, std::size_t max);

}  // namespace klovi::voice::internal
