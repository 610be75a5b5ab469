// Unicode helpers of the note-naming and note-text code: scalar iteration
// over UTF-8, character classes, canonical composition, grapheme clusters
// and lowercasing, all through ICU.
//
// Texts are UTF-8 std::strings. Invalid byte sequences read as U+FFFD, so
// every function accepts any bytes. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::delivery::unicode {

// The scalars of `text`, in order; each invalid sequence gives one U+FFFD.
std::vector<char32_t> scalars(std::string_view text);

// Whether `bytes` is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// `bytes` unchanged when it is valid UTF-8; otherwise each invalid sequence
// replaced by U+FFFD.
std::string toValidUtf8(std::string bytes);

// Appends the UTF-8 encoding of `scalar` to `out`.
void appendUtf8(std::string& out, char32_t scalar);

// The Unicode White_Space property, or U+2028 / U+2029.
bool isSpaceLike(char32_t scalar);
// General category Cc (control) or Cf (format).
bool isControlOrFormat(char32_t scalar);

// Canonical composition (NFC).
std::string nfc(std::string_view text);

// Full Unicode lowercasing in the root locale.
std::string lowercase(std::string_view text);

// Byte offsets at which user-perceived characters (extended grapheme
// clusters) end, in order; the last one is text.size(). Empty for "".
std::vector<size_t> graphemeEnds(std::string_view text);

// The first `count` user-perceived characters of `text` (all of it when it
// has fewer).
std::string firstGraphemes(std::string_view text, size_t count);

// `text` without its trailing white space (line breaks included).
std::string trimTrailingWhiteSpace(std::string_view text);

// `text` without spaces and tabs at both ends.
std::string_view trimSpacesAndTabs(std::string_view text);

}  // namespace klovi::delivery::unicode
