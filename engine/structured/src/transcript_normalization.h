// TranscriptNormalization: maps any text to the canonical form in which
// evidence quotes are looked for in a transcript (see NormalizedText), and
// the small text tests that quote grounding and validation share: the
// occurrence search, the clock-stamp test and the word-run test.
//
// A "list of characters" is a text split into user-perceived characters
// (extended grapheme clusters), one UTF-8 string each; characters() makes
// one. A carriage return followed by a line feed is one character.
//
// Thread-safe: pure functions without shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/structured/normalized_text.h"

namespace klovi::structured::TranscriptNormalization {

// The user-perceived characters of `text`, in order. An ill-formed UTF-8
// sequence is a character of its own and keeps its bytes.
std::vector<std::string> characters(std::string_view text);

// The normalized form of `raw`; raw indices in the result are positions in
// `raw`. A character that is one ASCII scalar maps to itself lower-cased
// when it is a letter or digit and is a separator otherwise; any other
// character goes through compatibility normalization (NFKC) and full
// lower-casing, and each resulting character that is a letter (Alphabetic)
// or a number (any numeric type) is kept, every other one is a separator.
// Runs of separators become one space between kept characters and vanish at
// both ends. Never fails.
NormalizedText normalize(const std::vector<std::string>& raw);

// normalize() of the characters of `text`.
NormalizedText normalize(std::string_view text);

// Calls `visitor` with the start index of every occurrence of `pattern` in
// `text` (overlapping ones included), in increasing order, until it returns
// true. An empty pattern, or a text shorter than the pattern, gives no
// call. Characters compare by their exact bytes, which for two normalized
// texts is canonical equivalence. Linear in the two lengths.
void forEachOccurrence(const std::vector<std::string>& pattern,
                       const std::vector<std::string>& text,
                       const std::function<bool(std::int64_t)>& visitor);

// True for "MM:SS" (two ASCII digits each, both below 60) and for
// "H…H:MM:SS" (two or more ASCII hour digits, then minutes and seconds as
// before); false for anything else, other digits included.
bool isClockStamp(std::string_view text);

// The normalized characters joined and split at spaces, empty pieces
// omitted.
std::vector<std::string> words(const std::vector<std::string>& normalized);

// True when `needle` is not empty and occurs in `haystack` as a contiguous
// run of equal texts. Texts compare by canonical equivalence.
bool containsWordRun(const std::vector<std::string>& needle,
                     const std::vector<std::string>& haystack);

}  // namespace klovi::structured::TranscriptNormalization
