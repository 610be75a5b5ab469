// TranscriptBlockIndex: where the speaker turns of a transcript begin, with
// each turn's speaker and time stamp, as the writer of the transcript knew
// them. Quote grounding uses it to attribute a quote and to refuse a quote
// that runs from one turn into the next.
//
// Positions count user-perceived characters (extended grapheme clusters) of
// the transcript text, from 0.
//
// A plain value: safe to copy and to read from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace klovi::structured {

class TranscriptBlockIndex {
 public:
  struct Block {
    std::int64_t offset = 0;             // position of the block's first character
    std::optional<std::string> speaker;  // as written in the transcript
    std::optional<std::string> stamp;    // as written in the transcript

    friend bool operator==(const Block&, const Block&) = default;
  };

  TranscriptBlockIndex() = default;

  // The blocks sorted by offset, ascending; blocks with equal offsets keep
  // the order in which they were given.
  explicit TranscriptBlockIndex(std::vector<Block> blocks);

  const std::vector<Block>& blocks() const { return blocks_; }

  // The last block whose offset is at most `position` (of several with that
  // offset, the last in the list); nothing when every block starts after it
  // or there are none. Logarithmic.
  std::optional<Block> block(std::int64_t position) const;

  // The smallest offset strictly greater than `position`; nothing when
  // there is none. Logarithmic.
  std::optional<std::int64_t> firstOffset(std::int64_t position) const;

  friend bool operator==(const TranscriptBlockIndex&, const TranscriptBlockIndex&) = default;

 private:
  std::vector<Block> blocks_;
};

}  // namespace klovi::structured
