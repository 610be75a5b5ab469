/*
 * Recognises a line that opens with an optional bold label and a clock stamp, as in "**Me**
 * _[00:01:23]_ hello". parse() finds the end of the line, then asks labelEnd() and stampEnd() in
 * turn; each returns the position just past its part, or nothing, so that the next step can go on
 * from there. Positions count entries of the character list, not bytes.
 */
#include "klovi/structured/transcript_block_header.h"

#include <algorithm>
#include <string>

#include "transcript_normalization.h"

namespace klovi::structured::TranscriptBlockHeader {
namespace {

using Characters = std::vector<std::string>;

// A limit past the text is read as the text's end, so that no position
// outside the list is ever read.
std::int64_t clampedLimit(const Characters& chars, std::int64_t limit) {
  return std::min(limit, static_cast<std::int64_t>(chars.size()));
}

// Reads without a bounds check, so callers must keep the position inside the list.
bool is(const Characters& chars, std::int64_t position, std::string_view what) {
  return chars[static_cast<std::size_t>(position)] == what;
}

std::string join(const Characters& chars, std::int64_t from, std::int64_t to) {
  std::string out;
  for (std::int64_t i = from; i < to; ++i) out += chars[static_cast<std::size_t>(i)];
  return out;
}

std::int64_t skipSpacesAndTabs(const Characters& chars, std::int64_t from, std::int64_t limit) {
  while (from < limit && (is(chars, from, " ") || is(chars, from, "\t"))) ++from;
  return from;
}

}  // namespace

std::optional<std::int64_t> labelEnd(const Characters& chars, std::int64_t start,
                                     std::int64_t limit) {
  limit = clampedLimit(chars, limit);
  if (start < 0 || start + 3 >= limit) return std::nullopt;
  if (!is(chars, start, "*") || !is(chars, start + 1, "*")) return std::nullopt;
  // The shortest label is "****", closed at start + 4. In "***x**" the first closing pair ends at
  // start + 6, which makes the label "*x".
  for (std::int64_t end = start + 4; end <= limit; ++end) {
    if (is(chars, end - 2, "*") && is(chars, end - 1, "*")) return end;
    if (is(chars, end - 2, "\n")) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::int64_t> stampEnd(const Characters& chars, std::int64_t start,
                                     std::int64_t limit) {
  limit = clampedLimit(chars, limit);
  if (start < 0 || start + 3 >= limit) return std::nullopt;
  if (!is(chars, start, "_") || !is(chars, start + 1, "[")) return std::nullopt;
  std::int64_t close = start + 2;
  while (close < limit && !is(chars, close, "]")) {
    if (is(chars, close, "\n")) return std::nullopt;
    ++close;
  }
  // The limit is tested before the underscore is read, since the loop may have stopped at the
  // limit without meeting a bracket.
  if (close + 1 >= limit || !is(chars, close + 1, "_")) return std::nullopt;
  if (!TranscriptNormalization::isClockStamp(join(chars, start + 2, close))) return std::nullopt;
  return close + 2;
}

SpeakerStamp parse(const Characters& chars, std::int64_t lineStart) {
  const auto size = static_cast<std::int64_t>(chars.size());
  // A start equal to the size is allowed and reads as an empty line.
  if (lineStart < 0 || lineStart > size) return {};
  std::int64_t lineEnd = lineStart;
  while (lineEnd < size && !is(chars, lineEnd, "\n")) ++lineEnd;
  std::int64_t at = skipSpacesAndTabs(chars, lineStart, lineEnd);
  std::optional<std::string> speaker;
  if (const std::optional<std::int64_t> end = labelEnd(chars, at, lineEnd)) {
    speaker = join(chars, at + 2, *end - 2);
    at = skipSpacesAndTabs(chars, *end, lineEnd);
  }
  const std::optional<std::int64_t> end = stampEnd(chars, at, lineEnd);
  // The stamp decides: a label without one gives an empty result, and the speaker found above is
  // dropped.
  if (!end) return {};
  return SpeakerStamp{std::move(speaker), join(chars, at + 2, *end - 2)};
}

}  // namespace klovi::structured::TranscriptBlockHeader
