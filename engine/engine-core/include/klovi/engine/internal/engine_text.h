// Text helpers of the engine's note verbs over UTF-8 bytes: validity, white
// space trimming, word counting, user-perceived character counts and the
// letter filters of the usage-ledger line.
//
// Invalid UTF-8 is read as U+FFFD throughout. Pure functions, safe on any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace klovi::engine::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, no
// code points above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view bytes);

// `s` without the code points of the White_Space property (line breaks
// included) at both ends. The view points into `s`.
std::string_view trimmed(std::string_view s);

// The number of non-empty pieces of `s` between White_Space code points.
std::size_t wordCount(std::string_view s);

// The number of extended grapheme clusters of `s`.
std::size_t graphemeCount(std::string_view s);

// Full lowercase mapping (root locale), then only the characters whose first
// code point is a letter (general category L*) are kept. With
// `keepNumbersAndHyphen`, number characters (N*) and "-" are kept as well.
std::string lettersLowercased(std::string_view s, bool keepNumbersAndHyphen = false);

// The first `n` extended grapheme clusters of `s` (all of it when shorter).
std::string firstGraphemes(std::string_view s, std::size_t n);

// The number of Unicode scalars of `s`.
std::size_t scalarCount(std::string_view s);

// The first `n` Unicode scalars of `s` (all of it when shorter).
std::string_view firstScalars(std::string_view s, std::size_t n);

}  // namespace klovi::engine::text
