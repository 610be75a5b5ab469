/*
 * Ranks settings index rows against a typed query. The query and the text of every row pass
 * through the same folding, so case, accents and full-width forms don't affect a match. The folded
 * query is split at white space, and a row is kept only when each token matches somewhere in it.
 * Each token earns a tier by where it matched, the tiers are added up, and the lowest sums come
 * first.
 */
#include "klovi/app/settings/settings_search.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

constexpr std::array<char32_t, 22> kWordBreaks = {
    U' ', U'\t', U'\n', U'-', U'\u2013', U'\u2014', U'/',      U'&', U'(', U')',  U'[',
    U']', U',',  U'.',  U':', U';',      U'\u00B7', U'\u203A', U'_', U'"', U'\'', U'\u2019'};

bool isWordBreak(char32_t c) { return std::ranges::find(kWordBreaks, c) != kWordBreaks.end(); }

// The scalar that ends just before byte `at` of valid UTF-8 `text`.
char32_t scalarBefore(std::string_view text, std::size_t at) {
  // Needs at > 0, since 0 would wrap around; hasWordStart tests for a match at 0 before it calls
  // this. The loop below then backs over UTF-8 continuation bytes (10xxxxxx) to the lead byte.
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const std::u32string scalars = platform::unicode::scalars(text.substr(start, at - start));
  return scalars.empty() ? U'\0' : scalars.front();
}

// The full-width ASCII forms and the ideographic space, as the ordinary
// characters they stand for.
UChar32 narrowed(UChar32 c) {
  // The two ranges run in parallel, so one offset serves them all: U+FF21 becomes 0xFF21 - 0xFF01
  // + 0x21 = 0x41, "A".
  if (c >= 0xFF01 && c <= 0xFF5E) return c - 0xFF01 + 0x21;
  if (c == 0x3000) return 0x20;
  return c;
}

// One row's searchable text, already folded. Tokens are folded too, so plain byte comparison is
// enough from here on.
struct Haystack {
  std::string label;
  std::vector<std::string> synonyms;
  std::string section;
  std::string segment;
  std::string hint;
};

bool startsOrBeginsWord(std::string_view haystack, std::string_view token) {
  return haystack.starts_with(token) || SettingsSearch::hasWordStart(haystack, token);
}

bool containsText(std::string_view haystack, std::string_view token) {
  return haystack.find(token) != std::string_view::npos;
}

// The token's tier for one row, or -1 when it matches nowhere.
int tierOf(const Haystack& h, std::string_view token) {
  // The tests run from strongest to weakest and the first hit wins, so their order is the ranking.
  // Word starts in the label, synonyms, section and segment all beat a match in the middle of a
  // word, and the hint counts last.
  if (h.label.starts_with(token)) return 0;
  if (SettingsSearch::hasWordStart(h.label, token)) return 1;
  for (const std::string& synonym : h.synonyms) {
    if (startsOrBeginsWord(synonym, token)) return 2;
  }
  if (startsOrBeginsWord(h.section, token) || startsOrBeginsWord(h.segment, token)) return 3;
  if (containsText(h.label, token)) return 4;
  for (const std::string& synonym : h.synonyms) {
    if (containsText(synonym, token)) return 5;
  }
  if (containsText(h.section, token) || containsText(h.segment, token)) return 5;
  if (!h.hint.empty() && containsText(h.hint, token)) return 6;
  return -1;
}

}  // namespace

// Decomposing splits "é" into "e" and a combining accent, and dropping the non-spacing marks then
// leaves "e". Case folding comes after that, and recomposing joins whatever is still split, such
// as Hangul syllables.
std::string SettingsSearch::fold(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // Normalizer2 instances are shared, immutable and thread-safe.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // Without the normalizers only case is evened out; accents and full-width forms then stay as
  // they are.
  if (U_FAILURE(status)) return platform::unicode::lowercase(text);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::UnicodeString narrow;
  // Steps by code point, so a surrogate pair is never cut in two.
  for (std::int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1)) {
    narrow.append(narrowed(source.char32At(i)));
  }
  const icu::UnicodeString decomposed = nfd->normalize(narrow, status);
  icu::UnicodeString bare;
  for (std::int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
  }
  bare.foldCase(U_FOLD_CASE_DEFAULT);
  const icu::UnicodeString composed = nfc->normalize(bare, status);
  if (U_FAILURE(status)) return platform::unicode::lowercase(text);
  std::string out;
  composed.toUTF8String(out);
  return out;
}

std::vector<std::string> SettingsSearch::tokenize(std::string_view query) {
  const std::string folded = fold(query);
  std::vector<std::string> tokens;
  for (std::string_view piece : platform::unicode::splitAtWhiteSpace(folded)) {
    tokens.emplace_back(piece);
  }
  return tokens;
}

bool SettingsSearch::hasWordStart(std::string_view haystack, std::string_view needle) {
  if (needle.empty() || haystack.empty()) return false;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = haystack.find(needle, from);
    if (at == std::string_view::npos) return false;
    // A hit inside a word doesn't end the search: for "art" in "smart art" the first hit follows
    // "m", and the second follows a space and counts.
    if (at == 0 || isWordBreak(scalarBefore(haystack, at))) return true;
    // On past the first scalar of this occurrence.
    from = at + 1;
    while (from < haystack.size() && (static_cast<unsigned char>(haystack[from]) & 0xC0) == 0x80)
      ++from;
  }
}

std::vector<SettingsIndexEntry> SettingsSearch::results(
    std::string_view query, const std::vector<SettingsIndexEntry>& entries, int limit) {
  const std::vector<std::string> tokens = tokenize(query);
  if (tokens.empty() || limit < 1) return {};
  struct Scored {
    const SettingsIndexEntry* entry;
    int score;
  };
  std::vector<Scored> matches;
  // The row is folded once here and reused for every token.
  for (const SettingsIndexEntry& entry : entries) {
    Haystack h{
        fold(entry.label), {}, fold(entry.section), fold(title(entry.segment)), fold(entry.hint)};
    for (const std::string& synonym : entry.synonyms) h.synonyms.push_back(fold(synonym));
    int score = 0;
    bool matched = true;
    for (const std::string& token : tokens) {
      const int tier = tierOf(h, token);
      if (tier < 0) {
        matched = false;
        break;
      }
      // For the label "Dark mode", the query "dark mode" scores 0 for "dark" and 1 for "mode", 1
      // in all.
      score += tier;
    }
    if (matched) matches.push_back({&entry, score});
  }
  // Stable, so rows with equal scores keep the order they have in the index.
  std::ranges::stable_sort(matches, {}, &Scored::score);
  std::vector<SettingsIndexEntry> out;
  for (const Scored& match : matches) {
    if (out.size() >= static_cast<std::size_t>(limit)) break;
    out.push_back(*match.entry);
  }
  return out;
}

}  // namespace klovi::app
