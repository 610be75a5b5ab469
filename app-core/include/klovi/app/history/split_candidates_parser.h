// app::SplitCandidatesParser: reads the answer of the resplit script's
// `candidates` run: the cut points the engine proposes, the recording's
// length and, when asked for, the transcript's segments. The script prints
// progress lines first; the answer is the JSON object on its last line that
// is not blank.
//
// Threading: a pure function; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "klovi/app/history/split_plan.h"

namespace klovi::app {

struct SplitCandidatesResult {
  double durationSeconds = 0;  // 0 when the answer has none
  std::vector<SplitCandidate> candidates;
  std::optional<std::vector<SplitSegment>> segments;  // none: the answer carries none

  friend bool operator==(const SplitCandidatesResult&, const SplitCandidatesResult&) = default;
};

class SplitCandidatesParser {
 public:
  SplitCandidatesParser() = delete;

  // The answer in `stdout`: its last line that holds more than spaces and
  // tabs, read as strict JSON, must be an object with a "candidates" array;
  // none otherwise. Entries without a finite, not negative numeric "t" are
  // dropped; "reason" (text) and "score" (finite number) count when given.
  // "duration_seconds" counts when finite and not negative; "segments" when
  // it is an array (read as SplitTranscript::segments does).
  static std::optional<SplitCandidatesResult> parse(std::string_view stdout);
};

}  // namespace klovi::app
