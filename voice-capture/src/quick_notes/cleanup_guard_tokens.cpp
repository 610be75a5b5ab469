/*
 * Turns text into comparable word tokens and aligns two token lists. Text is split at white space,
 * and each word goes through the contraction table or through normalizedToken and
 * comparisonTokens, so one word can give no token, one or several. The content sequence, protected
 * counts and connective order are different selections from that same token stream, steered by the
 * shared word lists in CleanupGuardWords. The alignment is a longest common subsequence and
 * reports which positions found a partner on each side.
 */
#include "quick_notes/cleanup_guard_tokens.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "klovi/platform/unicode.h"
#include "quick_notes/cleanup_guard_words.h"

namespace klovi::voice::internal {
namespace {

namespace unicode = platform::unicode;

// One user-perceived character and the scalar that classifies it.
struct Glyph {
  // A view into the string that was split, so that string must outlive the glyphs; the callers
  // here keep their folded copy in a local.
  std::string_view text;
  char32_t first = 0;
};

std::vector<Glyph> glyphs(std::string_view text) {
  std::vector<Glyph> out;
  for (std::string_view piece : unicode::graphemes(text)) {
    std::int32_t offset = 0;
    UChar32 scalar = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(piece.data()), offset,
            static_cast<std::int32_t>(piece.size()), scalar);
    // Malformed bytes are classified as U+FFFD, so the property lookups do not receive a negative
    // value.
    out.push_back({piece, scalar < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(scalar)});
  }
  return out;
}

bool isLetter(const Glyph& g) { return u_hasBinaryProperty(g.first, UCHAR_ALPHABETIC); }
// Wider than the decimal digits: a character such as ½ has a numeric type too.
bool isNumber(const Glyph& g) {
  return u_getIntPropertyValue(g.first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isLetterOrNumber(const Glyph& g) { return isLetter(g) || isNumber(g); }
bool isAlphanumeric(const Glyph& g) {
  return isLetterOrNumber(g) || (U_GET_GC_MASK(g.first) & U_GC_M_MASK) != 0;
}
bool isSymbol(const Glyph& g) {
  return (U_GET_GC_MASK(g.first) & (U_GC_SM_MASK | U_GC_SC_MASK | U_GC_SK_MASK | U_GC_SO_MASK)) !=
         0;
}
// Takes in the Unicode space separators, the no-break space among them, but not a line feed.
bool isSpaceOrTab(char32_t scalar) {
  return scalar == U'\t' || u_charType(scalar) == U_SPACE_SEPARATOR;
}

// Signs and currency a number keeps in front of it.
bool isKeptLead(std::string_view text) {
  return text == "-" || text == "+" || text == "$" || text == "\u00A3" || text == "\u20AC" ||
         text == "\u00A5";
}

// Word lists and token comparisons work on exact bytes, so case and composed or decomposed accents
// must be evened out first.
std::string folded(std::string_view word) { return unicode::nfc(unicode::lowercase(word)); }

std::string joined(const std::vector<Glyph>& gs, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) out += gs[i].text;
  return out;
}

bool hasNumber(std::string_view token) {
  const std::vector<Glyph> gs = glyphs(token);
  return std::any_of(gs.begin(), gs.end(), isNumber);
}

template <typename Cell>
Alignment alignWith(const Tokens& a, const Tokens& b) {
  const std::size_t rows = a.size() + 1;
  const std::size_t cols = b.size() + 1;
  // Cell (i, j) holds the longest common subsequence of the first i tokens of a and the first j of
  // b. Row and column zero stay 0 and stand for an empty prefix, hence the extra row and column.
  std::vector<Cell> table(rows * cols, 0);
  auto at = [&](std::size_t i, std::size_t j) -> Cell& { return table[i * cols + j]; };
  for (std::size_t i = 1; i < rows; ++i) {
    for (std::size_t j = 1; j < cols; ++j) {
      at(i, j) = a[i - 1] == b[j - 1] ? static_cast<Cell>(at(i - 1, j - 1) + 1)
                                      : std::max(at(i - 1, j), at(i, j - 1));
    }
  }
  Alignment result;
  result.length = at(rows - 1, cols - 1);
  std::size_t i = a.size();
  std::size_t j = b.size();
  // Walks back from the last cell to recover the pairs. On a tie the token of a is skipped: for a
  // = x y and b = y x, both neighbours hold 1, so y in a is passed over and x pairs up, giving
  // matchedA {0} and matchedB {1}.
  while (i > 0 && j > 0) {
    if (a[i - 1] == b[j - 1]) {
      result.matchedA.insert(i - 1);
      result.matchedB.insert(j - 1);
      --i;
      --j;
    } else if (at(i - 1, j) < at(i, j - 1)) {
      --j;
    } else {
      --i;
    }
  }
  return result;
}

}  // namespace

std::vector<std::string_view> guardWords(std::string_view text) {
  return unicode::splitAtWhiteSpace(text);
}

// Decodes one scalar at a time from each end, since a space separator can take several bytes.
// Malformed UTF-8 stops the trimming, and the second loop does not go back past `begin`, so text
// of only spaces gives an empty view.
std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 scalar = 0;
    U8_NEXT(bytes, next, length, scalar);
    if (scalar < 0 || !isSpaceOrTab(static_cast<char32_t>(scalar))) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 scalar = 0;
    U8_PREV(bytes, begin, previous, scalar);
    if (scalar < 0 || !isSpaceOrTab(static_cast<char32_t>(scalar))) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Gives the key for the contraction table: folded, curly apostrophes made straight, outer
// punctuation removed. "Don’t," becomes don't. A word whose apostrophes are all on the outside,
// such as 'hello', gives nullopt, which is why the apostrophe is looked for again after trimming.
std::optional<std::string> apostropheForm(std::string_view word) {
  constexpr std::string_view kRightQuote = "\u2019";
  const std::string folding = folded(word);
  std::string lower;
  for (std::size_t at = 0; at < folding.size();) {
    if (std::string_view(folding).substr(at).starts_with(kRightQuote)) {
      lower += '\'';
      at += kRightQuote.size();
    } else {
      // Copying byte by byte is sound because the UTF-8 sequence of the curly mark cannot begin in
      // the middle of another character.
      lower += folding[at++];
    }
  }
  if (lower.find('\'') == std::string::npos) return std::nullopt;
  const std::vector<Glyph> gs = glyphs(lower);
  std::size_t begin = 0;
  std::size_t end = gs.size();
  while (begin < end && !isLetterOrNumber(gs[begin])) ++begin;
  while (end > begin && !isLetterOrNumber(gs[end - 1])) --end;
  std::string form = joined(gs, begin, end);
  if (form.find('\'') == std::string::npos) return std::nullopt;
  return form;
}

std::string normalizedToken(std::string_view word) {
  const std::string lower = folded(word);
  const std::vector<Glyph> gs = glyphs(lower);
  if (std::none_of(gs.begin(), gs.end(), isLetterOrNumber)) {
    // A word made of symbols, such as €, stays a token so that adding or losing it is noticed;
    // plain punctuation gives an empty string and disappears.
    if (std::any_of(gs.begin(), gs.end(), isSymbol)) return std::string(trimSpacesAndTabs(lower));
    return {};
  }
  // The trim stops at a sign or currency mark in front and at a percent sign behind, so "(-5%),"
  // becomes -5%.
  std::size_t begin = 0;
  std::size_t end = gs.size();
  while (begin < end && !isLetterOrNumber(gs[begin]) && !isKeptLead(gs[begin].text)) ++begin;
  while (end > begin && !isLetterOrNumber(gs[end - 1]) && gs[end - 1].text != "%") --end;
  const auto first = gs.begin() + static_cast<std::ptrdiff_t>(begin);
  const auto last = gs.begin() + static_cast<std::ptrdiff_t>(end);
  if (std::none_of(first, last, isLetterOrNumber)) return {};
  // A token with a number keeps its inner punctuation, since dropping it would turn 3.5 into 35.
  // Other words lose theirs apart from hyphens, so "e.g." becomes eg.
  if (std::any_of(first, last, isNumber)) return joined(gs, begin, end);
  std::string kept;
  for (auto g = first; g != last; ++g) {
    if (isAlphanumeric(*g) || g->text == "-") kept += g->text;
  }
  return kept;
}

// Brings different spellings of one meaning to the same tokens. A negated modal becomes the modal
// plus "not", a listed negation becomes "not", and a hyphenated word without numbers is split, so
// well-known equals well known. Something like 2-3 stays whole, as does a word with a single part
// beside its hyphen.
Tokens comparisonTokens(const std::string& token) {
  const CleanupGuardWords& words = CleanupGuardWords::get();
  if (auto modal = words.negatedModals.find(token); modal != words.negatedModals.end()) {
    return {modal->second, "not"};
  }
  if (words.negations.contains(token)) return {"not"};
  if (token.find('-') != std::string::npos && !hasNumber(token)) {
    Tokens parts;
    std::size_t start = 0;
    while (start <= token.size()) {
      std::size_t dash = token.find('-', start);
      if (dash == std::string::npos) dash = token.size();
      if (dash > start) parts.push_back(token.substr(start, dash - start));
      start = dash + 1;
    }
    if (parts.size() >= 2) return parts;
  }
  return {token};
}

Tokens wordTokens(std::string_view word) {
  const CleanupGuardWords& words = CleanupGuardWords::get();
  // The table must be asked before normalizedToken, which drops inner apostrophes and would make
  // it's the same as its.
  if (std::optional<std::string> form = apostropheForm(word)) {
    if (auto entry = words.apostropheContractions.find(*form);
        entry != words.apostropheContractions.end()) {
      return entry->second;
    }
  }
  std::string token = normalizedToken(word);
  if (token.empty()) return {};
  return comparisonTokens(token);
}

// Marks tokens for which each occurrence matters: they are not collapsed as stutters, and evaluate
// rejects a text in which one of them finds no partner.
bool isCounted(std::string_view token) {
  const CleanupGuardWords& words = CleanupGuardWords::get();
  return hasNumber(token) || words.numberWords.contains(token) || words.negations.contains(token) ||
         words.conditionals.contains(token) || words.directionals.contains(token) ||
         words.negatedModals.contains(token);
}

// Accepts one leading sign, then a number, then numbers and separators: 10:30 and -3.5 pass, 5kg,
// $5 and -5% do not. Those still count through hasNumber, so the alignment watches them even
// though protectedCounts does not.
bool isNumeric(std::string_view token) {
  if (token.starts_with('-') || token.starts_with('+')) token.remove_prefix(1);
  const std::vector<Glyph> gs = glyphs(token);
  if (gs.empty() || !isNumber(gs.front())) return false;
  return std::all_of(gs.begin(), gs.end(), [](const Glyph& g) {
    return isNumber(g) || g.text == "." || g.text == "," || g.text == ":" || g.text == "/" ||
           g.text == "-";
  });
}

Tokens allTokens(std::string_view text, bool collapsingStutters) {
  Tokens out;
  for (std::string_view word : guardWords(text)) {
    for (std::string& token : wordTokens(word)) {
      // The comparison is with the last token kept, so a run of any length shrinks to one.
      if (collapsingStutters && !out.empty() && token == out.back() && !isCounted(token)) {
        continue;
      }
      out.push_back(std::move(token));
    }
  }
  return out;
}

Tokens contentSequence(std::string_view text, bool collapsingStutters) {
  const CleanupGuardWords& words = CleanupGuardWords::get();
  Tokens out;
  // Stutters are collapsed here and not in allTokens, because dropping an ignored word can bring
  // two equal words together: with an ignored filler between them, "go, filler, go" becomes a
  // single go.
  for (std::string& token : allTokens(text, false)) {
    if (words.ignored.contains(token)) continue;
    if (collapsingStutters && !out.empty() && token == out.back() && !isCounted(token)) continue;
    out.push_back(std::move(token));
  }
  return out;
}

std::map<std::string, std::size_t> protectedCounts(std::string_view text) {
  const CleanupGuardWords& words = CleanupGuardWords::get();
  std::map<std::string, std::size_t> counts;
  std::optional<std::string> previous;
  for (std::string& token : allTokens(text, false)) {
    // Uncounted repeats are skipped, but counted ones are not: "5 5" gives a count of two.
    const bool repeats = previous == token;
    previous = token;
    if (repeats && !isCounted(token)) continue;
    if (token == "not" || words.negations.contains(token)) {
      ++counts["not"];
    } else if (auto pronoun = words.pronounContractions.find(token);
               pronoun != words.pronounContractions.end()) {
      // Set to one instead of added up, so pronouns, modals and connectives are compared by
      // presence only and cleaning may drop their repeats. A contraction is filed under its mapped
      // pronoun and so matches the form written out.
      counts[pronoun->second] = 1;
    } else if (words.modals.contains(token) || words.pronouns.contains(token) ||
               words.connectives.contains(token)) {
      counts[token] = 1;
    } else if (isNumeric(token) || words.numberWords.contains(token) ||
               words.conditionals.contains(token)) {
      ++counts[token];
    }
  }
  return counts;
}

Tokens connectiveOrder(std::string_view text) {
  const CleanupGuardWords& words = CleanupGuardWords::get();
  Tokens out;
  for (std::string& token : allTokens(text, false)) {
    if (words.connectives.contains(token)) out.push_back(std::move(token));
  }
  return out;
}

// The cleaned connectives must be a subsequence of the raw ones: repeats may go, but nothing may
// be added or reordered. With raw x y x, cleaned y x passes, while y y fails because no second y
// follows the first.
bool isConnectivePreserving(const Tokens& raw, const Tokens& cleaned) {
  const std::set<std::string> rawSet(raw.begin(), raw.end());
  for (const std::string& token : cleaned) {
    if (!rawSet.contains(token)) return false;
  }
  std::size_t next = 0;
  for (const std::string& token : cleaned) {
    while (next < raw.size() && raw[next] != token) ++next;
    if (next == raw.size()) return false;
    ++next;
  }
  return true;
}

Alignment align(const Tokens& a, const Tokens& b) {
  // With one side empty, length 0 and no matches make every token of the other side count as
  // missing or added.
  if (a.empty() || b.empty()) return {};
  // No entry exceeds the shorter length, so narrow cells halve the table
  // for every text the guard's size limits let through.
  if (std::min(a.size(), b.size()) < 0xFFFF) return alignWith<std::uint16_t>(a, b);
  return alignWith<std::uint32_t>(a, b);
}

}  // namespace klovi::voice::internal
