// GroundingRejection: why an evidence quote was not grounded in the
// transcript. The kinds are ordered by how far the quote got.
//
// Thread-safe: a value type and a pure function.
#pragma once

#include <string_view>

namespace klovi::structured {

enum class GroundingRejection {
  tooLong,      // more than StructuredLimits::maxQuoteCharacters characters
  tooShort,     // normalized form below StructuredLimits::minQuoteCharacters
  notFound,     // normalized form does not occur in the normalized transcript
  boundary,     // occurs, but nowhere at the start of a sentence or turn
  spansBlocks,  // occurs at such a start, but always crosses into another block
};

// "tooLong", "tooShort", "notFound", "boundary" or "spansBlocks".
std::string_view rawValue(GroundingRejection rejection);

}  // namespace klovi::structured
