#include "klovi/structured/transcript_block_index.h"

#include <algorithm>
#include <utility>

namespace klovi::structured {

TranscriptBlockIndex::TranscriptBlockIndex(std::vector<Block> blocks) : blocks_(std::move(blocks)) {
  std::stable_sort(blocks_.begin(), blocks_.end(),
                   [](const Block& a, const Block& b) { return a.offset < b.offset; });
}

std::optional<TranscriptBlockIndex::Block> TranscriptBlockIndex::block(
    std::int64_t position) const {
  // The first block after `position`; the one before it is the last of any
  // run of equal offsets at or before the position.
  const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), position,
                                      [](std::int64_t p, const Block& b) { return p < b.offset; });
  if (after == blocks_.begin()) return std::nullopt;
  return *std::prev(after);
}

std::optional<std::int64_t> TranscriptBlockIndex::firstOffset(std::int64_t position) const {
  const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), position,
                                      [](std::int64_t p, const Block& b) { return p < b.offset; });
  if (after == blocks_.end()) return std::nullopt;
  return after->offset;
}

}  // namespace klovi::structured
