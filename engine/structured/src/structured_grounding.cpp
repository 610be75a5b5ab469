/*
 * Finds a quote in a transcript and decides whether it may count as evidence. The constructor
 * splits the transcript into characters, normalizes it and records line starts and header
 * positions once; ground() then searches the normalized text and hands occurrences to
 * acceptOccurrence(), which maps them back to raw positions and tests them. isAtBoundary() asks
 * whether the quote opens a sentence or a line's text, staysInOneBlock() whether it keeps to one
 * turn, and attribution() who spoke. For the last two, a block index in the context replaces the
 * headers found in the text.
 */
#include "klovi/structured/structured_grounding.h"

#include <algorithm>
#include <string>
#include <utility>

#include "klovi/platform/unicode.h"
#include "structured_limits.h"
#include "transcript_normalization.h"

namespace klovi::structured {
namespace {

namespace unicode = platform::unicode;

// Marks that may stand between the start of a sentence and its first word:
// Markdown emphasis, list, heading and quote marks, brackets, dashes and
// quotation marks.
constexpr std::u32string_view kBoundaryNeutral =
    U"*_~`#>-\u2013\u2014[]()|\"'\u201C\u201D\u2018\u2019\u00AB\u00BB";
// Ties the count to the list: 14 ASCII marks and 8 others, so an edit that changes the list's
// length must change 22 as well.
static_assert(kBoundaryNeutral.size() == 22);

bool isBoundaryNeutral(std::string_view character) {
  const std::u32string scalars = unicode::scalars(character);
  return scalars.size() == 1 && kBoundaryNeutral.find(scalars.front()) != std::u32string_view::npos;
}

// A character is white space when every scalar of it is (a carriage return
// plus line feed is one white-space character).
bool isWhiteSpace(std::string_view character) {
  const std::u32string scalars = unicode::scalars(character);
  // all_of is true for an empty range, so without this an empty character would pass as white
  // space.
  if (scalars.empty()) return false;
  return std::all_of(scalars.begin(), scalars.end(),
                     [](char32_t s) { return unicode::isWhiteSpace(s); });
}

bool isPassable(std::string_view character) {
  return isWhiteSpace(character) || isBoundaryNeutral(character);
}

bool isSentenceEnd(std::string_view character) {
  return character == "." || character == "!" || character == "?";
}

}  // namespace

StructuredGrounding::StructuredGrounding(std::string_view transcript,
                                         TranscriptGroundingContext context)
    : raw_(TranscriptNormalization::characters(transcript)),
      normalized_(TranscriptNormalization::normalize(raw_)),
      context_(std::move(context)) {
  lineStarts_.push_back(0);
  for (std::size_t p = 0; p < raw_.size(); ++p) {
    if (raw_[p] == "\n") lineStarts_.push_back(static_cast<std::int64_t>(p) + 1);
  }
  const auto size = static_cast<std::int64_t>(raw_.size());
  lineHeads_.reserve(lineStarts_.size());
  std::int64_t lastHeaderLine = -1;
  for (std::size_t i = 0; i < lineStarts_.size(); ++i) {
    const std::int64_t lineEnd = i + 1 < lineStarts_.size() ? lineStarts_[i + 1] - 1 : size;
    auto skip = [&](std::int64_t b) {
      while (b < lineEnd && (raw_[static_cast<std::size_t>(b)] == " " ||
                             raw_[static_cast<std::size_t>(b)] == "\t")) {
        ++b;
      }
      return b;
    };
    LineHead head;
    head.afterSpaces = skip(lineStarts_[i]);
    head.labelEnd = TranscriptBlockHeader::labelEnd(raw_, head.afterSpaces, lineEnd);
    head.afterLabel = head.labelEnd ? skip(*head.labelEnd) : head.afterSpaces;
    head.stampAfterLabel = TranscriptBlockHeader::stampEnd(raw_, head.afterLabel, lineEnd);
    head.afterStampAfterLabel =
        head.stampAfterLabel ? skip(*head.stampAfterLabel) : head.afterLabel;
    head.stampAtStart = TranscriptBlockHeader::stampEnd(raw_, head.afterSpaces, lineEnd);
    head.afterStampAtStart = head.stampAtStart ? skip(*head.stampAtStart) : head.afterSpaces;
    SpeakerStamp parsed = TranscriptBlockHeader::parse(raw_, lineStarts_[i]);
    if (parsed.speaker || parsed.stamp) {
      head.header = std::move(parsed);
      lastHeaderLine = static_cast<std::int64_t>(i);
    }
    head.lastHeaderLine = lastHeaderLine;
    lineHeads_.push_back(std::move(head));
  }
}

std::expected<GroundedQuote, GroundingRejection> StructuredGrounding::ground(
    std::string_view quote) const {
  const std::vector<std::string> quoteCharacters = TranscriptNormalization::characters(quote);
  // The upper limit counts the quote as given and the lower one its normalized form, so characters
  // that normalization removes do not help a short quote reach the minimum.
  if (static_cast<std::int64_t>(quoteCharacters.size()) > StructuredLimits::maxQuoteCharacters) {
    return std::unexpected(GroundingRejection::tooLong);
  }
  const NormalizedText pattern = TranscriptNormalization::normalize(quoteCharacters);
  const auto length = static_cast<std::int64_t>(pattern.characters.size());
  if (length < StructuredLimits::minQuoteCharacters) {
    return std::unexpected(GroundingRejection::tooShort);
  }
  bool seen = false;
  bool passed = false;
  std::optional<GroundedQuote> found;
  TranscriptNormalization::forEachOccurrence(
      pattern.characters, normalized_.characters, [&](std::int64_t start) {
        seen = true;
        Examination examination = acceptOccurrence(start, length, quote);
        passed = passed || examination.passedBoundary;
        if (!examination.grounded) return false;
        found = std::move(examination.grounded);
        return true;
      });
  if (found) return *std::move(found);
  // The reason reported is that of the occurrence that got furthest: if one fails the boundary
  // test and another passes it but crosses into a new turn, the answer is spansBlocks.
  if (passed) return std::unexpected(GroundingRejection::spansBlocks);
  if (seen) return std::unexpected(GroundingRejection::boundary);
  return std::unexpected(GroundingRejection::notFound);
}

StructuredGrounding::Examination StructuredGrounding::acceptOccurrence(
    std::int64_t start, std::int64_t length, std::string_view quote) const {
  const auto size = static_cast<std::int64_t>(normalized_.characters.size());
  if (start < 0 || length < 1 || start + length > size) return {};
  // Ends are exclusive and belong to the last matched character: start 5 and length 20 read
  // rawStart[5] and rawEnd[24].
  const std::int64_t rawStart = normalized_.rawStart[static_cast<std::size_t>(start)];
  const std::int64_t rawEnd = normalized_.rawEnd[static_cast<std::size_t>(start + length - 1)];
  if (!isAtBoundary(rawStart)) return {};
  if (!staysInOneBlock(rawStart, rawEnd)) return {.grounded = std::nullopt, .passedBoundary = true};
  SpeakerStamp where = attribution(rawStart);
  return {.grounded = GroundedQuote{.quote = std::string(quote),
                                    .speaker = std::move(where.speaker),
                                    .stamp = std::move(where.stamp),
                                    .rawRange = {rawStart, rawEnd}},
          .passedBoundary = true};
}

std::int64_t StructuredGrounding::lineIndex(std::int64_t position) const {
  const auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), position);
  if (after == lineStarts_.begin()) return 0;
  return static_cast<std::int64_t>(std::distance(lineStarts_.begin(), after)) - 1;
}

bool StructuredGrounding::isAtBoundary(std::int64_t position) const {
  const auto size = static_cast<std::int64_t>(raw_.size());
  if (position < 0 || position > size) return false;
  const auto line = static_cast<std::size_t>(lineIndex(position));
  const LineHead& head = lineHeads_[line];
  // The label and the stamp count only when they end at or before the
  // position; read to the line's end they end at the same places, so the
  // ends found at construction stand in for reads limited by the position.
  std::int64_t b = std::min(head.afterSpaces, position);
  bool labelled = false;
  if (head.labelEnd && *head.labelEnd <= position) {
    b = std::min(head.afterLabel, position);
    labelled = true;
  }
  const std::optional<std::int64_t>& stamp = labelled ? head.stampAfterLabel : head.stampAtStart;
  if (stamp && *stamp <= position) {
    b = std::min(labelled ? head.afterStampAfterLabel : head.afterStampAtStart, position);
  }
  // Walking back from the position: reaching b over white space and neutral
  // marks only means the quote opens the line's text; otherwise the first
  // other character decides. Stopping there keeps each examination short
  // however long the line is.
  for (std::int64_t p = position - 1; p >= b; --p) {
    const std::string& character = raw_[static_cast<std::size_t>(p)];
    if (isPassable(character)) continue;
    return isSentenceEnd(character);
  }
  return true;
}

bool StructuredGrounding::staysInOneBlock(std::int64_t start, std::int64_t end) const {
  if (context_.blockIndex) {
    const std::optional<std::int64_t> next = context_.blockIndex->firstOffset(start);
    // The end is exclusive, so a span from 20 to 60 may have the next block start at 60 but not at
    // 59.
    return !next || *next >= end;
  }
  // The search begins on the following line, as a header on the quote's own line opens the turn it
  // belongs to.
  for (auto i = static_cast<std::size_t>(lineIndex(start)) + 1;
       i < lineStarts_.size() && lineStarts_[i] < end; ++i) {
    if (lineHeads_[i].header) return false;
  }
  return true;
}

SpeakerStamp StructuredGrounding::attribution(std::int64_t position) const {
  if (context_.blockIndex) {
    std::optional<TranscriptBlockIndex::Block> block = context_.blockIndex->block(position);
    if (!block) return {};
    return {std::move(block->speaker), std::move(block->stamp)};
  }
  const std::int64_t line =
      lineHeads_[static_cast<std::size_t>(lineIndex(position))].lastHeaderLine;
  if (line < 0) return {};
  // The header is present here because lastHeaderLine only takes the number of a line whose header
  // was just stored.
  return *lineHeads_[static_cast<std::size_t>(line)].header;
}

bool StructuredGrounding::isSupported(std::string_view text,
                                      const std::vector<std::string>& quotes) {
  const std::vector<std::string> wanted =
      TranscriptNormalization::words(TranscriptNormalization::normalize(text).characters);
  if (wanted.empty()) return false;
  // Quotes are tested one at a time, so words spread over two of them form no run: "next" in one
  // and "Friday" in another do not support "next Friday".
  for (const std::string& quote : quotes) {
    const std::vector<std::string> quoteWords =
        TranscriptNormalization::words(TranscriptNormalization::normalize(quote).characters);
    if (TranscriptNormalization::containsWordRun(wanted, quoteWords)) return true;
  }
  return false;
}

}  // namespace klovi::structured
