// GroundedQuote: an evidence quote that was found in the transcript, with
// where it lies there and the speaker and time stamp of the turn holding it.
//
// A plain value: safe to copy and to read from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace klovi::structured {

// A half-open range of positions (user-perceived characters) of the raw
// transcript: [lowerBound, upperBound).
struct RawRange {
  std::int64_t lowerBound = 0;
  std::int64_t upperBound = 0;

  friend bool operator==(const RawRange&, const RawRange&) = default;
};

struct GroundedQuote {
  std::string quote;                   // exactly as given to grounding
  std::optional<std::string> speaker;  // of the block holding the quote's start
  std::optional<std::string> stamp;    // of that block, as written
  RawRange rawRange;                   // first matched character to one past the last

  friend bool operator==(const GroundedQuote&, const GroundedQuote&) = default;
};

}  // namespace klovi::structured
