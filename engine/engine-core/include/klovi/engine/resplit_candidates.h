// ResplitCandidates: where a long recording could be cut into pieces. It
// proposes a cut at every long pause between neighbouring transcript
// segments and at every segment whose words sound like the end of a
// conversation or a change of topic, then keeps at most one proposal per
// ten-second stretch, the better scored one.
//
// Pure: segments in, a sorted list out. The sign-off patterns are compiled
// once per process on first use (safe under concurrent first use) and are
// read-only afterwards; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "klovi/json/json_value.h"
#include "klovi/transcription/segment.h"

namespace klovi::engine {

struct ResplitCandidate {
  double t = 0;        // proposed cut, seconds from the recording's start
  std::string reason;  // "silence_gap_<whole seconds>s" or "dialogue:'<label>'"
  double score = 0;    // 0.55 to 0.95 for pauses, the phrase's weight

  // {"t": number, "reason": string, "score": number}.
  json::JSONValue::Object jsonObject() const;

  friend bool operator==(const ResplitCandidate&, const ResplitCandidate&) = default;
};

class ResplitCandidates {
 public:
  ResplitCandidates() = delete;

  // The shortest pause, in seconds, that makes a candidate.
  static constexpr double minimumGapSeconds = 30;
  // Candidates closer than this to the last kept one compete with it.
  static constexpr double mergeWindowSeconds = 10;

  // One sign-off phrase: an ICU pattern matched against the lower-cased
  // text of a segment, its weight and the label its reason names.
  struct SignOff {
    std::string_view pattern;
    double weight;
    std::string_view label;
  };
  // The 19 phrases in the order they are tried.
  static const std::vector<SignOff>& signOffPatterns();

  // The candidates of `segments` (transcript order), sorted by time. Only
  // "start", "end" (int or double, finite, not negative) and "text" (a
  // string) are read; other values count as absent. Never fails: no
  // segments or nothing usable gives an empty list.
  static std::vector<ResplitCandidate> candidates(const std::vector<Segment>& segments);
};

}  // namespace klovi::engine
