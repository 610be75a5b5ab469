// voice::CleanupGuard: whether a language model's tidied version of a quick
// note may replace the transcript it was made from, decided without any
// model. The candidate is first freed of the wrappers models add (a code
// fence, a preamble or sign-off line of their own words, surrounding double
// quotes); then sizes, word counts, the counts of meaning-bearing words
// (negations, numbers, conditionals, pronouns, modals, and/or), the order of
// and/or and an alignment of the content words must all hold. The first
// measure that fails names the rejection; the caller then keeps the raw
// text. The word lists are English.
//
// Threading: pure functions over constant tables; any thread, at once.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

namespace klovi::voice {

// Why a candidate was refused. Each case carries the figures that decided.
struct CleanupRejection {
  // Fewer than half the raw words.
  struct TooShort {
    std::size_t cleanedWords = 0;
    std::size_t rawWords = 0;
    bool operator==(const TooShort&) const = default;
  };
  // Too many words more than the raw text.
  struct TooLong {
    std::size_t cleanedWords = 0;
    std::size_t rawWords = 0;
    bool operator==(const TooLong&) const = default;
  };
  // Too many raw content words without a counterpart.
  struct ContentDropped {
    std::size_t missing = 0;
    std::size_t allowed = 0;
    bool operator==(const ContentDropped&) const = default;
  };
  // Too many candidate content words without a counterpart.
  struct ContentInvented {
    std::size_t added = 0;
    std::size_t allowed = 0;
    bool operator==(const ContentInvented&) const = default;
  };
  // A protected word occurs a different number of times.
  struct MeaningChanged {
    std::string token;
    std::size_t rawCount = 0;
    std::size_t cleanedCount = 0;
    bool operator==(const MeaningChanged&) const = default;
  };
  // The candidate or the raw text is over its byte limit.
  struct OversizedCandidate {
    std::size_t bytes = 0;
    std::size_t limit = 0;
    bool operator==(const OversizedCandidate&) const = default;
  };
  // and/or reordered or added, or a counted word out of alignment.
  struct MeaningDisplaced {
    std::string token;
    bool operator==(const MeaningDisplaced&) const = default;
  };
  // Nothing is left of the candidate once its wrappers are gone.
  struct Empty {
    bool operator==(const Empty&) const = default;
  };

  std::variant<TooShort, TooLong, ContentDropped, ContentInvented, MeaningChanged,
               OversizedCandidate, MeaningDisplaced, Empty>
      reason;

  // The case's fixed short name for log lines: "too-short", "too-long",
  // "content-dropped", "content-invented", "meaning-changed",
  // "oversized-candidate", "meaning-displaced" or "empty".
  std::string_view category() const;

  bool operator==(const CleanupRejection&) const = default;
};

// What the guard decided: the normalised candidate to use, or why not.
struct CleanupDecision {
  std::variant<std::string, CleanupRejection> value;

  static CleanupDecision accepted(std::string text) { return {std::move(text)}; }
  static CleanupDecision rejected(CleanupRejection why) { return {std::move(why)}; }

  // The text to use in place of the raw one; null when rejected.
  const std::string* acceptedText() const { return std::get_if<std::string>(&value); }
  // Why the candidate was refused; null when accepted.
  const CleanupRejection* rejection() const { return std::get_if<CleanupRejection>(&value); }

  bool operator==(const CleanupDecision&) const = default;
};

// For people and test failures; the form may change.
std::ostream& operator<<(std::ostream& out, const CleanupRejection& rejection);
std::ostream& operator<<(std::ostream& out, const CleanupDecision& decision);

class CleanupGuard {
 public:
  CleanupGuard() = delete;

  static constexpr std::size_t kMaxCandidateBytes = 8000;
  // The raw transcript's limit, the cleaner's input limit.
  static constexpr std::size_t kMaxRawBytes = 2000;
  static constexpr double kMinWordRatio = 0.5;
  static constexpr double kMaxWordRatio = 1.5;
  // Raw texts with fewer words may grow by kShortInputWordSlack words
  // instead of the ratios, and are never too short.
  static constexpr std::size_t kShortInputWordCount = 4;
  static constexpr std::size_t kShortInputWordSlack = 3;
  static constexpr double kMinContentRetention = 0.75;
  static constexpr double kMaxContentNovelty = 0.25;
  // The first content words of a text that get no tolerance.
  static constexpr std::size_t kToleranceFreeTokens = 8;

  // Decides whether `cleaned` may replace `raw` (both any UTF-8 text;
  // ill-formed bytes read as U+FFFD). Accepted carries the candidate with
  // its wrappers stripped and its ends trimmed of white space. Never fails;
  // the size limits are checked before any other work.
  static CleanupDecision evaluate(std::string_view raw, std::string_view cleaned);
};

}  // namespace klovi::voice
