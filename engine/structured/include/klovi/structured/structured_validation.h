// StructuredValidation: turns a model's untrusted structured answer into a
// StructuredInsights record. Only decisions and action items with at least
// one evidence quote found in the transcript survive; every text becomes one
// clean line of bounded length; a quote's speaker and stamp come from where
// it was found, never from the model; owners and due texts stay only when
// the item's own quotes support them; everything removed is counted.
//
// Thread-safe: pure and reentrant; no I/O, no logging, no shared mutable
// state beyond constants built once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "klovi/structured/grounded_quote.h"
#include "klovi/structured/raw_insights.h"
#include "klovi/structured/structured_grounding.h"
#include "klovi/structured/structured_insights.h"
#include "klovi/structured/transcript_grounding_context.h"

namespace klovi::structured::StructuredValidation {

// One evidence entry that was found in the transcript. Only `stored` goes
// into the insights.
struct AcceptedEvidence {
  StructuredEvidence stored;  // cleaned quote, transcript speaker and stamp
  RawRange rawRange;          // matched span of the raw transcript

  friend bool operator==(const AcceptedEvidence&, const AcceptedEvidence&) = default;
};

struct AcceptedEvidenceList {
  std::vector<AcceptedEvidence> accepted;
  std::int64_t pastThird = 0;  // entries past the three that are examined
};

// The insights of a model's answer `modelOutput` about `transcript`: v 1,
// `provider` and `model` cleaned to one line of at most 40 and 120 scalars,
// the kept decisions and action items in answer order, and the dropped
// counts. Nothing when the answer is undecodable (RawInsights::decode());
// every other defect is dropped, removed or cut, and counted where the
// record's counts say so. A decodable answer of which nothing survives
// gives empty lists and its drop counts.
std::optional<StructuredInsights> validate(std::string_view modelOutput,
                                           std::string_view transcript,
                                           const TranscriptGroundingContext& context,
                                           std::string_view provider, std::string_view model);

// The accepted entries among the first three of `evidence` (absent reads as
// empty), in order, and the number of entries past the third. An entry is
// skipped, uncounted, when it has no quote, its cleaned quote is empty,
// longer than 240 characters or below 20 normalized characters, or no
// occurrence in the transcript passes `grounding`'s boundary and one-block
// tests. The same quote given twice is accepted twice.
AcceptedEvidenceList acceptEvidence(
    const std::optional<std::vector<RawInsights::Evidence>>& evidence,
    const StructuredGrounding& grounding);

}  // namespace klovi::structured::StructuredValidation
