/*
 * Decides whether a cleaned-up text still says what the raw text said. The candidate is first
 * stripped of wrappers, then passes through checks on length, protected words, connective order
 * and aligned content, and the first one that fails supplies the rejection. The protected-word and
 * order checks allow no tolerance; the length and content checks do. An accepted decision carries
 * the normalised text, not the candidate as it was passed in. The functions share no state and
 * work only on their arguments and the token helpers.
 */
#include "klovi/voice/quick_notes/cleanup_guard.h"

#include <cmath>
#include <ostream>

#include "klovi/platform/unicode.h"
#include "quick_notes/cleanup_guard_normalize.h"
#include "quick_notes/cleanup_guard_tokens.h"

namespace klovi::voice {
namespace {

namespace unicode = platform::unicode;
using internal::Tokens;
using R = CleanupRejection;

CleanupDecision reject(auto reason) { return CleanupDecision::rejected(R{std::move(reason)}); }

// A quarter of the tokens beyond the tolerance-free ones, rounded down.
std::size_t tolerance(std::size_t tokens, double share) {
  // This return also guards the unsigned subtraction below, which would wrap round for fewer
  // tokens.
  if (tokens <= CleanupGuard::kToleranceFreeTokens) return 0;
  return static_cast<std::size_t>(
      std::floor(static_cast<double>(tokens - CleanupGuard::kToleranceFreeTokens) * share));
}

// Long texts are held to a ratio in both directions. Short ones get a fixed number of extra words
// and no lower limit, so words lost from them are left to the later checks.
std::optional<R> wordCountRejection(std::size_t raw, std::size_t cleaned) {
  const double rawWords = static_cast<double>(raw);
  const double cleanedWords = static_cast<double>(cleaned);
  if (raw >= CleanupGuard::kShortInputWordCount) {
    if (cleanedWords < rawWords * CleanupGuard::kMinWordRatio) return R{R::TooShort{cleaned, raw}};
    if (cleanedWords > rawWords * CleanupGuard::kMaxWordRatio) return R{R::TooLong{cleaned, raw}};
    return std::nullopt;
  }
  if (cleaned > raw + CleanupGuard::kShortInputWordSlack) return R{R::TooLong{cleaned, raw}};
  return std::nullopt;
}

// Walks the union of both key sets, so a token found on one side only is compared with zero: "not"
// once in the raw text and nowhere in the cleaned one gives MeaningChanged{not, 1, 0}. The set is
// sorted, so the reported token is the first mismatch in byte order, not in the text.
std::optional<R> countRejection(const std::map<std::string, std::size_t>& raw,
                                const std::map<std::string, std::size_t>& cleaned) {
  std::set<std::string> keys;
  for (const auto& [key, count] : raw) keys.insert(key);
  for (const auto& [key, count] : cleaned) keys.insert(key);
  for (const std::string& key : keys) {
    const auto inRaw = raw.find(key);
    const auto inCleaned = cleaned.find(key);
    const std::size_t rawCount = inRaw == raw.end() ? 0 : inRaw->second;
    const std::size_t cleanedCount = inCleaned == cleaned.end() ? 0 : inCleaned->second;
    if (rawCount != cleanedCount) return R{R::MeaningChanged{key, rawCount, cleanedCount}};
  }
  return std::nullopt;
}

// Names the raw connective at the first differing position: x y against y x gives x. When one list
// is the start of the other, it falls back to a front element. At least one list must be
// non-empty, which holds in evaluate because two empty lists count as preserving.
std::string displacedConnective(const Tokens& raw, const Tokens& cleaned) {
  for (std::size_t i = 0; i < raw.size() && i < cleaned.size(); ++i) {
    if (raw[i] != cleaned[i]) return raw[i];
  }
  return raw.empty() ? cleaned.front() : raw.front();
}

// A raw text of only fillers and punctuation has no content to align, so
// every word of it counts, fillers included.
CleanupDecision fillerRule(std::string_view raw, std::string normalized) {
  // Only the raw side collapses stutters, so cleaning may reduce a repeated filler to one but may
  // not add a repeat.
  const Tokens rawTokens = internal::allTokens(raw, true);
  const Tokens cleanedTokens = internal::allTokens(normalized, false);
  if (rawTokens.empty() && cleanedTokens.empty()) {
    // With no tokens on either side there is nothing to align, so only the same text, up to
    // Unicode canonical equivalence, is accepted. The zeros in the rejection mean that no token
    // could be counted.
    if (unicode::canonicallyEquivalent(normalized, raw)) {
      return CleanupDecision::accepted(std::move(normalized));
    }
    return reject(R::ContentInvented{0, 0});
  }
  const internal::Alignment alignment = internal::align(rawTokens, cleanedTokens);
  if (rawTokens.size() > alignment.length) {
    return reject(R::ContentDropped{rawTokens.size() - alignment.length, 0});
  }
  if (cleanedTokens.size() > alignment.length) {
    return reject(R::ContentInvented{cleanedTokens.size() - alignment.length, 0});
  }
  return CleanupDecision::accepted(std::move(normalized));
}

// The first counted token of `sequence` that found no partner.
std::optional<std::string> unmatchedCounted(const Tokens& sequence,
                                            const std::set<std::size_t>& matched) {
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    if (!matched.contains(i) && internal::isCounted(sequence[i])) return sequence[i];
  }
  return std::nullopt;
}

}  // namespace

std::string_view CleanupRejection::category() const {
  // std::visit needs a call for each alternative, so a new reason does not compile until it is
  // handled here and in Figures below.
  struct Names {
    std::string_view operator()(const TooShort&) const { return "too-short"; }
    std::string_view operator()(const TooLong&) const { return "too-long"; }
    std::string_view operator()(const ContentDropped&) const { return "content-dropped"; }
    std::string_view operator()(const ContentInvented&) const { return "content-invented"; }
    std::string_view operator()(const MeaningChanged&) const { return "meaning-changed"; }
    std::string_view operator()(const OversizedCandidate&) const { return "oversized-candidate"; }
    std::string_view operator()(const MeaningDisplaced&) const { return "meaning-displaced"; }
    std::string_view operator()(const Empty&) const { return "empty"; }
  };
  return std::visit(Names{}, reason);
}

// Prints the category followed by its figures, such as "content-dropped(3, 1)" for three missing
// where one was allowed; an empty result prints the category alone.
std::ostream& operator<<(std::ostream& out, const CleanupRejection& rejection) {
  out << rejection.category();
  struct Figures {
    std::ostream& out;
    void operator()(const R::TooShort& r) const { two(r.cleanedWords, r.rawWords); }
    void operator()(const R::TooLong& r) const { two(r.cleanedWords, r.rawWords); }
    void operator()(const R::ContentDropped& r) const { two(r.missing, r.allowed); }
    void operator()(const R::ContentInvented& r) const { two(r.added, r.allowed); }
    void operator()(const R::MeaningChanged& r) const {
      out << "(" << r.token << ", " << r.rawCount << ", " << r.cleanedCount << ")";
    }
    void operator()(const R::OversizedCandidate& r) const { two(r.bytes, r.limit); }
    void operator()(const R::MeaningDisplaced& r) const { out << "(" << r.token << ")"; }
    void operator()(const R::Empty&) const {}
    void two(std::size_t a, std::size_t b) const { out << "(" << a << ", " << b << ")"; }
  };
  std::visit(Figures{out}, rejection.reason);
  return out;
}

std::ostream& operator<<(std::ostream& out, const CleanupDecision& decision) {
  if (const std::string* text = decision.acceptedText())
    return out << "accepted \"" << *text << "\"";
  return out << "rejected " << *decision.rejection();
}

CleanupDecision CleanupGuard::evaluate(std::string_view raw, std::string_view cleaned) {
  // Both sizes are checked before any other work, because the alignment table grows with the
  // product of the two token counts.
  if (cleaned.size() > kMaxCandidateBytes) {
    return reject(R::OversizedCandidate{cleaned.size(), kMaxCandidateBytes});
  }
  if (raw.size() > kMaxRawBytes) return reject(R::OversizedCandidate{raw.size(), kMaxRawBytes});

  const std::string_view rawText = unicode::trimWhiteSpace(raw);
  const Tokens rawSequence = internal::contentSequence(rawText, true);
  const internal::ContentSet rawContent(rawSequence.begin(), rawSequence.end());

  std::string normalized = internal::normalize(cleaned, rawText, rawContent);
  if (normalized.empty()) return reject(R::Empty{});

  // These are plain words split at white space, so fillers and stutters in the raw text count here
  // although the content sequence leaves them out.
  if (auto why = wordCountRejection(internal::guardWords(rawText).size(),
                                    internal::guardWords(normalized).size())) {
    return CleanupDecision::rejected(std::move(*why));
  }

  const auto rawCounts = internal::protectedCounts(rawText);
  if (auto why = countRejection(rawCounts, internal::protectedCounts(normalized))) {
    return CleanupDecision::rejected(std::move(*why));
  }

  // Both must be empty: the content sequence drops ignored words, while the protected counts do
  // not, so a raw text of ignored yet protected words still takes the normal path.
  if (rawSequence.empty() && rawCounts.empty()) return fillerRule(rawText, std::move(normalized));

  // The counts record a connective only as present or absent, so its order and repeats need a
  // check of their own.
  const Tokens rawConnectives = internal::connectiveOrder(rawText);
  const Tokens cleanedConnectives = internal::connectiveOrder(normalized);
  if (!internal::isConnectivePreserving(rawConnectives, cleanedConnectives)) {
    return reject(R::MeaningDisplaced{displacedConnective(rawConnectives, cleanedConnectives)});
  }

  const Tokens cleanedSequence = internal::contentSequence(normalized, false);
  const internal::Alignment alignment = internal::align(rawSequence, cleanedSequence);
  // Equal counts do not show order. Swapping 3 and 5 keeps both counts at one, but a common
  // subsequence can hold only one of them, so the other turns up here as displaced.
  if (auto token = unmatchedCounted(rawSequence, alignment.matchedA)) {
    return reject(R::MeaningDisplaced{std::move(*token)});
  }
  if (auto token = unmatchedCounted(cleanedSequence, alignment.matchedB)) {
    return reject(R::MeaningDisplaced{std::move(*token)});
  }

  // From here only uncounted tokens can be unmatched, and some loss is tolerated. Missing tokens
  // are measured against the raw length, added ones against the cleaned length.
  const std::size_t missing = rawSequence.size() - alignment.length;
  if (const std::size_t allowed = tolerance(rawSequence.size(), 1 - kMinContentRetention);
      missing > allowed) {
    return reject(R::ContentDropped{missing, allowed});
  }
  if (!cleanedSequence.empty()) {
    const std::size_t added = cleanedSequence.size() - alignment.length;
    if (const std::size_t allowed = tolerance(cleanedSequence.size(), kMaxContentNovelty);
        added > allowed) {
      return reject(R::ContentInvented{added, allowed});
    }
  }
  return CleanupDecision::accepted(std::move(normalized));
}

}  // namespace klovi::voice
