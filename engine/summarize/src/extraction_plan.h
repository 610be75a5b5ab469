// TemplatedSummarize::ExtractionPlan: what the summary block assembly needs
// to decide on and run the structured extraction (decisions and action
// items) of one templated run: the caller's request, passed through
// unchanged, and the extraction model floor resolved for the run.
//
// A plain value. Thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "klovi/structured/structured_reason.h"
#include "klovi/summarize/env_map.h"
#include "klovi/summarize/structured_extraction.h"
#include "klovi/summarize/structured_model_floor.h"

namespace klovi::summarize::TemplatedSummarize {

struct ExtractionPlan {
  // None when no structured notes are wanted.
  std::optional<StructuredExtraction::Request> request;
  // providerDefault whenever `request` is none.
  StructuredModelFloor::Resolution resolution = StructuredModelFloor::Resolution::providerDefault();

  // Why extraction must not run for `summary` (the model's text after
  // placeholder removal) of `transcript`, first match wins:
  // SUMMARIZE_ENABLED (taken as "1" when missing) exactly "0":
  // summarizeDisabled; a blank transcript: emptyTranscript; a summary that
  // is the no-content sentinel once trimmed: sentinel; a tooSmall
  // resolution: modelTooSmall. None when extraction runs. Does not look at
  // `request`.
  std::optional<structured::StructuredSkipReason> skipReason(std::string_view summary,
                                                             std::string_view transcript,
                                                             const EnvMap& env) const;
};

}  // namespace klovi::summarize::TemplatedSummarize
