#include "klovi/transcription/bleed_removal.h"

#include <algorithm>
#include <cmath>

#include "klovi/transcription/environment_values.h"
#include "unicode_text.h"

namespace klovi::engine {
namespace {

bool isTokenTrim(UChar32 c) {
  switch (c) {
    case '.':
    case ',':
    case '!':
    case '?':
    case ';':
    case ':':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case 0x2026:
    case 0x2014:
    case 0x2013:
    case '"':
    case '\'':
      return true;
    default:
      return false;
  }
}

struct Reference {
  double start;
  std::optional<double> end;
  std::string text;
};

// Whether [start, end] and the reference's span share some time. A span
// whose end is not known cannot be told apart in time, so it is taken to
// share it: the start window alone decides then.
bool overlapsInTime(double start, std::optional<double> end, const Reference& ref) {
  if (!end || !ref.end) return true;
  return std::max(start, ref.start) < std::min(*end, *ref.end);
}

}  // namespace

TokenSet dedupTokens(std::string_view text) {
  icu::UnicodeString lower = unicode::lowercasedNFC(text);
  TokenSet tokens;
  int32_t i = 0;
  const int32_t n = lower.length();
  while (i < n) {
    while (i < n && unicode::isWhiteSpace(lower.char32At(i))) i += U16_LENGTH(lower.char32At(i));
    int32_t begin = i;
    while (i < n && !unicode::isWhiteSpace(lower.char32At(i))) i += U16_LENGTH(lower.char32At(i));
    if (i == begin) break;
    icu::UnicodeString piece =
        unicode::trimmed(icu::UnicodeString(lower, begin, i - begin), isTokenTrim);
    if (!piece.isEmpty()) tokens.insert(unicode::toUtf8(piece));
  }
  return tokens;
}

double tokenSimilarity(const TokenSet& a, const TokenSet& b, std::size_t minimumTokens) {
  if (a.size() < minimumTokens || b.size() < minimumTokens) return 0;
  if (a.empty() || b.empty()) return 0;
  const TokenSet& small = a.size() <= b.size() ? a : b;
  const TokenSet& large = a.size() <= b.size() ? b : a;
  std::size_t common = 0;
  for (const std::string& t : small) common += large.contains(t) ? 1 : 0;
  return static_cast<double>(common) / static_cast<double>(small.size());
}

double jaccardSimilarity(const TokenSet& a, const TokenSet& b) {
  if (a.empty() || b.empty()) return 0;
  std::size_t common = 0;
  for (const std::string& t : a) common += b.contains(t) ? 1 : 0;
  return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

std::vector<Segment> crossTrackDedup(const std::vector<Segment>& segments,
                                     std::optional<double> similarityThreshold,
                                     std::optional<double> timeWindow, platform::Environment& env) {
  if (segments.empty()) return {};
  // Read only when not given: a caller's value leaves the environment alone.
  const double threshold =
      similarityThreshold
          ? *similarityThreshold
          : environmentDouble("KLOVI_DEDUP_SIMILARITY_THRESHOLD", kDedupSimilarityThreshold, env);
  const double window = timeWindow
                            ? *timeWindow
                            : environmentDouble("KLOVI_DEDUP_TIME_WINDOW", kDedupTimeWindow, env);

  std::vector<Reference> references;
  for (const Segment& s : segments) {
    if (s.speaker() == "others") {
      references.push_back({s.start().value_or(0), s.end(), s.text().value_or("")});
    }
  }

  std::vector<Segment> kept;
  kept.reserve(segments.size());
  for (const Segment& s : segments) {
    if (s.speaker() != "me") {
      kept.push_back(s);
      continue;
    }
    const double start = s.start().value_or(0);
    const std::optional<double> end = s.end();
    std::optional<TokenSet> mine;  // built only once a reference is near
    bool drop = false;
    for (const Reference& ref : references) {
      // A difference that is not a number (an infinite start on both sides)
      // is never within the window.
      const double distance = std::fabs(ref.start - start);
      if (!(distance <= window)) continue;
      // Bleed is the loudspeaker heard at the same moment; the other side
      // repeating the user's words afterwards (agreement) is not bleed.
      if (!overlapsInTime(start, end, ref)) continue;
      if (!mine) mine = dedupTokens(s.text().value_or(""));
      double similarity = tokenSimilarity(*mine, dedupTokens(ref.text), kDedupMinimumTokens);
      if (threshold <= similarity) {
        drop = true;
        break;
      }
    }
    if (!drop) kept.push_back(s);
  }
  return kept;
}

}  // namespace klovi::engine
