// Scalar-level helpers of the Apple Notes renderer and splice: reading one
// scalar of UTF-8 text at an offset, and the character classes the Markdown
// and emphasis rules ask about.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace klovi::delivery::notes {

// The scalar at byte offset `at` (U+FFFD for an ill-formed sequence) and the
// offset just after it. Requires: at < text.size().
char32_t scalarAt(std::string_view text, size_t at, size_t* next);
// The scalar that ends just before `at` (U+FFFD for ill-formed bytes), or 0
// with `start` = 0 when `at` is 0. `start` gets its first byte.
char32_t scalarBefore(std::string_view text, size_t at, size_t* start);

// The number of scalars of `text`.
size_t scalarsIn(std::string_view text);

// Space separators (Zs) and the tab.
bool isHorizontalSpace(char32_t c);
// The White_Space property.
bool isWhiteSpace(char32_t c);
// NUL, Unicode punctuation (P*) or symbol (S*).
bool isPunctuationOrSymbol(char32_t c);
// General category N* (any Unicode number).
bool isNumber(char32_t c);

// `text` without horizontal space at both ends.
std::string_view trimHorizontal(std::string_view text);
// `text` without White_Space at both ends.
std::string_view trimWhite(std::string_view text);

// "&", "<" and ">" as entities; quotes are left.
std::string escapeText(std::string_view text);
// Every occurrence of `from` replaced by `to`.
std::string replaced(std::string_view text, std::string_view from, std::string_view to);

}  // namespace klovi::delivery::notes
