// StructuredGrounding: finds the model's evidence quotes in the transcript.
// A quote is matched on the normalized forms of both texts (so case,
// punctuation, spacing and compatibility forms may differ), must start where
// a sentence or a turn's text starts, must not run from one speaker turn
// into the next, and comes back with its span in the raw transcript and the
// speaker and stamp of its turn. Built once per validation call from the
// transcript and its TranscriptGroundingContext; the transcript is
// normalized once, and each quote costs one linear search.
//
// Positions count user-perceived characters (extended grapheme clusters) of
// the transcript, from 0; a line begins at 0 and after every line-feed
// character (a carriage return plus line feed is one character and is no
// line feed).
//
// Immutable after construction: may be read from several threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/structured/grounded_quote.h"
#include "klovi/structured/grounding_rejection.h"
#include "klovi/structured/normalized_text.h"
#include "klovi/structured/transcript_block_header.h"
#include "klovi/structured/transcript_grounding_context.h"

namespace klovi::structured {

class StructuredGrounding {
 public:
  // What the examination of one occurrence came to: the grounded quote, or
  // none together with whether the occurrence passed the start-boundary
  // test (false: the boundary failed; true: the one-block test failed).
  struct Examination {
    std::optional<GroundedQuote> grounded;
    bool passedBoundary = false;
  };

  StructuredGrounding(std::string_view transcript, TranscriptGroundingContext context);

  // True when the normalized transcript has no characters.
  bool isEmpty() const { return normalized_.isEmpty(); }

  // The quote grounded at the first occurrence, in transcript order, that
  // starts at a boundary and stays in one block. Errors: tooLong (more than
  // 240 characters), tooShort (normalized form below 20 characters),
  // notFound, boundary, spansBlocks (the furthest test any occurrence
  // reached).
  [[nodiscard]] std::expected<GroundedQuote, GroundingRejection> ground(
      std::string_view quote) const;

  // Examines one occurrence found in the normalized transcript: `start` and
  // `length` in normalized characters; `quote` is the text to report.
  // Requires: 0 <= start, 1 <= length, start + length <= normalized size.
  Examination acceptOccurrence(std::int64_t start, std::int64_t length,
                               std::string_view quote) const;

  // The index of the last line start that is at most `position` (0 for
  // positions at or before 0).
  std::int64_t lineIndex(std::int64_t position) const;

  // True when a quote may start at the raw position: at the start of its
  // line's text (after any spaces, tabs, bold label and stamp), after only
  // white space and boundary-neutral marks, or after ".", "!" or "?"
  // followed by such characters.
  bool isAtBoundary(std::int64_t position) const;

  // True when no block begins strictly inside [start, end): by the block
  // index when the context has one, else by the header lines of the text.
  bool staysInOneBlock(std::int64_t start, std::int64_t end) const;

  // The speaker and stamp of the block holding the raw position; both
  // absent when no block starts at or before it.
  SpeakerStamp attribution(std::int64_t position) const;

  // True when the words of `text` (normalized) occur as a contiguous run in
  // the words of one of `quotes`; false when `text` has no words. Does not
  // depend on any transcript.
  static bool isSupported(std::string_view text, const std::vector<std::string>& quotes);

  const std::vector<std::string>& raw() const { return raw_; }
  const NormalizedText& normalized() const { return normalized_; }
  const TranscriptGroundingContext& context() const { return context_; }
  const std::vector<std::int64_t>& lineStarts() const { return lineStarts_; }

 private:
  // What the start of one line holds, read once at construction so that a
  // quote occurring many times on one long line costs no rescans of it.
  // Positions are where each piece ends when the line is read to its end.
  struct LineHead {
    std::int64_t afterSpaces = 0;                 // past leading spaces and tabs
    std::optional<std::int64_t> labelEnd;         // of a label at afterSpaces
    std::int64_t afterLabel = 0;                  // past the label and spaces
    std::optional<std::int64_t> stampAfterLabel;  // stamp at afterLabel
    std::int64_t afterStampAfterLabel = 0;
    std::optional<std::int64_t> stampAtStart;  // stamp at afterSpaces
    std::int64_t afterStampAtStart = 0;
    std::optional<SpeakerStamp> header;  // when the line is a block header
    std::int64_t lastHeaderLine = -1;    // this line or the nearest above that is one
  };

  std::vector<std::string> raw_;
  NormalizedText normalized_;
  TranscriptGroundingContext context_;
  std::vector<std::int64_t> lineStarts_;
  std::vector<LineHead> lineHeads_;  // one per entry of lineStarts_
};

}  // namespace klovi::structured
