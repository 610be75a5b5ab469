/*
 * Takes off the wrappers around a candidate text by running three strippers, for fence, meta lines
 * and quotes, over it repeatedly. Each stripper hands the text back unchanged when its conditions
 * are not met, so a pass without effect ends the loop. The raw text is consulted throughout, so
 * that what the speaker's own text contains is not mistaken for a wrapper.
 */
#include "quick_notes/cleanup_guard_normalize.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

#include "klovi/platform/unicode.h"
#include "quick_notes/cleanup_guard_tokens.h"

namespace klovi::voice::internal {
namespace {

namespace unicode = platform::unicode;

constexpr std::string_view kFence = "```";
constexpr std::size_t kMaxInfoStringCharacters = 20;

// There is at least one element even for empty text, so front() and back() are valid for the
// callers. A trailing line feed yields a last empty line. The views point into `text`, which must
// outlive them.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
}

std::string joinLines(const std::vector<std::string_view>& parts, std::size_t begin,
                      std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) out += '\n';
    out += parts[i];
  }
  return out;
}

std::string trimmed(std::string_view text) { return std::string(unicode::trimWhiteSpace(text)); }

// Only the first scalar of the character is classified, and malformed UTF-8 decodes to a negative
// value and fails. "c++" passes whole, while "h264" fails at its first digit.
bool isInfoCharacter(std::string_view character) {
  if (character == "+" || character == "#") return true;
  std::int32_t offset = 0;
  UChar32 scalar = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(character.data()), offset,
          static_cast<std::int32_t>(character.size()), scalar);
  return scalar >= 0 && u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC);
}

struct QuotePair {
  std::string_view open;
  std::string_view close;
};

// More than one character is required because a lone straight quote both starts and ends with the
// mark, and the length of the inner text would then wrap below zero.
bool isWrappedIn(std::string_view text, const QuotePair& pair) {
  return unicode::graphemeCount(text) > 1 && text.starts_with(pair.open) &&
         text.ends_with(pair.close);
}

// One pass of the three strippers.
std::string normalizePass(std::string_view text, std::string_view raw,
                          const ContentSet& rawContent) {
  const std::string unfenced = strippingCodeFence(text, raw);
  const std::string unannounced = strippingMetaLines(unfenced, rawContent);
  return trimmed(strippingWrappingQuotes(unannounced, raw));
}

}  // namespace

std::string normalize(std::string_view candidate, std::string_view raw,
                      const ContentSet& rawContent) {
  constexpr int kMaxPasses = 3;
  std::string text = trimmed(candidate);
  // Removing one wrapper can bare another: curly quotes inside straight ones lose the straight
  // pair in the first pass and the curly pair in the second, and the third finds nothing to
  // change.
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    std::string next = normalizePass(text, raw, rawContent);
    if (next == text) break;
    text = std::move(next);
  }
  return text;
}

bool isFenceOpener(std::string_view line) {
  std::string_view rest = trimSpacesAndTabs(line);
  if (!rest.starts_with(kFence)) return false;
  // An opener may have more than three backticks, and one with nothing after them has an empty
  // info string, which passes. The closing line must have exactly three.
  const std::size_t afterTicks = rest.find_first_not_of('`');
  rest = afterTicks == std::string_view::npos ? std::string_view() : rest.substr(afterTicks);
  const std::vector<std::string_view> info = unicode::graphemes(rest);
  if (info.size() > kMaxInfoStringCharacters) return false;
  for (std::string_view character : info) {
    if (!isInfoCharacter(character)) return false;
  }
  return true;
}

bool isWholeOutputFenced(std::string_view text) {
  const std::vector<std::string_view> parts = lines(unicode::trimWhiteSpace(text));
  return parts.size() >= 2 && isFenceOpener(parts.front()) &&
         trimSpacesAndTabs(parts.back()) == kFence;
}

std::string strippingCodeFence(std::string_view text, std::string_view raw) {
  if (isWholeOutputFenced(raw)) return std::string(text);
  const std::vector<std::string_view> parts = lines(text);
  if (parts.size() < 2 || !isFenceOpener(parts.front()) ||
      trimSpacesAndTabs(parts.back()) != kFence) {
    return std::string(text);
  }
  // A fence with no lines inside gives an empty string, which evaluate then rejects as Empty.
  return trimmed(joinLines(parts, 1, parts.size() - 1));
}

bool isChatter(std::string_view line, const ContentSet& rawContent, std::string_view remainder) {
  if (trimSpacesAndTabs(line).empty()) return true;
  const Tokens lineTokens = contentSequence(line, true);
  const ContentSet tokens(lineTokens.begin(), lineTokens.end());
  // A line of only ignored words or punctuation gives no evidence either way, so it is kept.
  if (tokens.empty()) return false;
  const Tokens rest = contentSequence(remainder, true);
  const ContentSet restTokens(rest.begin(), rest.end());
  std::size_t shared = 0;
  for (const std::string& token : tokens) {
    if (!rawContent.contains(token)) continue;
    // A line that alone carries some of the raw words is never chatter.
    if (!restTokens.contains(token)) return false;
    ++shared;
  }
  // Distinct tokens are counted, and a tie keeps the line: one shared and three new is chatter,
  // two and two is not.
  return shared < tokens.size() - shared;
}

std::string strippingMetaLines(std::string_view text, const ContentSet& rawContent) {
  std::vector<std::string_view> parts = lines(text);
  // With no raw content, every word would look new and ordinary lines would be dropped.
  if (rawContent.empty() || parts.size() < 2) return std::string(text);
  if (isChatter(parts.front(), rawContent, joinLines(parts, 1, parts.size()))) {
    parts.erase(parts.begin());
  }
  // The size is tested again because removing the first line may have left just one, which must
  // not be judged against an empty remainder.
  if (parts.size() >= 2 &&
      isChatter(parts.back(), rawContent, joinLines(parts, 0, parts.size() - 1))) {
    parts.pop_back();
  }
  std::string result = trimmed(joinLines(parts, 0, parts.size()));
  if (result.empty()) return std::string(text);
  return result;
}

std::string strippingWrappingQuotes(std::string_view text, std::string_view raw) {
  static constexpr QuotePair kPairs[] = {{"\"", "\""}, {"\u201C", "\u201D"}};
  const std::string_view rawTrimmed = unicode::trimWhiteSpace(raw);
  for (const QuotePair& pair : kPairs) {
    if (!isWrappedIn(text, pair) || isWrappedIn(rawTrimmed, pair)) continue;
    const std::string_view inner =
        text.substr(pair.open.size(), text.size() - pair.open.size() - pair.close.size());
    // Text such as "a" and "b" starts and ends with a quote without being one quotation; taking
    // the outer marks off would leave the inner ones unpaired.
    if (inner.find(pair.open) != std::string_view::npos ||
        inner.find(pair.close) != std::string_view::npos) {
      continue;
    }
    return trimmed(inner);
  }
  return std::string(text);
}

}  // namespace klovi::voice::internal
