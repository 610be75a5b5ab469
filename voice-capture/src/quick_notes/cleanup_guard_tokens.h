// The cleanup guard's words and tokens: how a text becomes the tokens the
// guard compares (contractions, punctuation, signs of numbers, hyphens,
// negations), which tokens are protected or counted, the and/or order and
// the alignment of two token sequences.
//
// Character classes are Unicode's, judged per user-perceived character by
// its first scalar: a letter is Alphabetic, a number has a numeric type, a
// symbol is Sm, Sc, Sk or So. Tokens are lower-cased by the root locale's
// full mapping and composed (NFC), so canonically equivalent words give
// the same bytes.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::voice::internal {

using Tokens = std::vector<std::string>;

// The maximal runs of non-white-space characters.
std::vector<std::string_view> guardWords(std::string_view text);

// `text` without spaces (Zs) and tabs at both ends.
std::string_view trimSpacesAndTabs(std::string_view text);

// The word lower-cased, U+2019 read as an apostrophe, without leading and
// trailing characters that are neither letters nor numbers; none unless an
// apostrophe is left.
std::optional<std::string> apostropheForm(std::string_view word);

// The word as one comparable token ("" when it carries none): lower-cased;
// punctuation alone vanishes, a symbol alone stays; a leading - + $ £ € ¥
// and a trailing % are kept; a token with a number keeps its inner
// separators, any other keeps only alphanumerics and hyphens.
std::string normalizedToken(std::string_view word);

// A normalised token as the tokens it compares as: a negated modal gives
// the modal and "not", another negation "not", a hyphenated token without
// a number its parts.
Tokens comparisonTokens(const std::string& token);

// The tokens of one word.
Tokens wordTokens(std::string_view word);

// Holds a number, or is a number word, a negation, a conditional, a
// directional or a negated modal: never collapsed, always aligned.
bool isCounted(std::string_view token);

// An optional sign, then a number followed only by numbers and . , : / -
bool isNumeric(std::string_view token);

// The tokens of every word in order. With `collapsingStutters`, a token
// equal to the one last kept is dropped unless it is counted.
Tokens allTokens(std::string_view text, bool collapsingStutters);

// allTokens() without the ignored words.
Tokens contentSequence(std::string_view text, bool collapsingStutters);

// The protected tokens and their counts: negations as "not", numbers,
// number words and conditionals counted; pronouns (contracted ones too),
// modals and and/or as present (1). A token repeating the one before it
// is skipped unless counted.
std::map<std::string, std::size_t> protectedCounts(std::string_view text);

// The and/or tokens of the text, in order.
Tokens connectiveOrder(std::string_view text);

// No connective added, none reordered; dropping is allowed.
bool isConnectivePreserving(const Tokens& raw, const Tokens& cleaned);

struct Alignment {
  std::size_t length = 0;
  std::set<std::size_t> matchedA;
  std::set<std::size_t> matchedB;
  bool operator==(const Alignment&) const = default;
};

// The longest common subsequence of `a` and `b`, with the indices taking
// part on each side, walked back from the end preferring to step up.
Alignment align(const Tokens& a, const Tokens& b);

}  // namespace klovi::voice::internal
