// Text helpers of the engine's note verbs over UTF-8 bytes. The shared
// primitives (validity, repair, user-perceived characters, scalars) come from
// klovi/platform/unicode.h and are named here too; this header adds word
// counting and the letter filters of the usage-ledger line.
//
// Invalid UTF-8 is read as U+FFFD throughout. Pure functions, safe on any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "klovi/platform/unicode.h"

namespace klovi::engine::text {

using platform::unicode::firstGraphemes;
using platform::unicode::firstScalars;
using platform::unicode::graphemeCount;
using platform::unicode::isValidUtf8;
using platform::unicode::repairedUtf8;
using platform::unicode::scalarCount;

// `s` without the code points of the White_Space property (line breaks
// included) at both ends. The view points into `s`.
inline std::string_view trimmed(std::string_view s) { return platform::unicode::trimWhiteSpace(s); }

// The number of non-empty pieces of `s` between White_Space code points.
std::size_t wordCount(std::string_view s);

// Full lowercase mapping (root locale), then only the characters whose first
// code point is a letter (general category L*) are kept. With
// `keepNumbersAndHyphen`, number characters (N*) and "-" are kept as well.
std::string lettersLowercased(std::string_view s, bool keepNumbersAndHyphen = false);

// `s` in double quotes as the system prints a string literal: quote and
// backslash escaped with a backslash, \n \r \t, NUL as \0, other control
// characters and DEL as \u{hex} (lower case, no leading zeros); every other
// byte as it is.
std::string quotedLiteral(std::string_view s);

}  // namespace klovi::engine::text
