/*
 * Asks a provider to extract decisions and action items from a transcript and turns whatever comes
 * back into one StructuredEnvelope. run makes a single provider call, then tests the outcome in a
 * fixed order: lock held elsewhere, nothing returned, undecodable, nothing left after validation,
 * success. Each of these exits logs one line and passes on the below-floor flag of the model
 * resolution, so callers read failures from the envelope.
 */
#include "klovi/summarize/structured_extraction.h"

#include <fmt/format.h>

#include "klovi/platform/unicode.h"
#include "klovi/structured/structured_output_budget.h"
#include "klovi/structured/structured_prompt.h"
#include "klovi/structured/structured_validation.h"
#include "klovi/templates/template_limits.h"

namespace klovi::summarize {
namespace {

using structured::StructuredEnvelope;
using structured::StructuredFailureReason;
using structured::StructuredSkipReason;

// A model id comes from the environment or the model choice; the log shows
// it on one line and bounded, as every id shown to people.
constexpr int kShownModelLimit = 64;

std::string extractingLine(const StructuredExtraction::Input& input, std::int64_t budget) {
  std::string line = "[structured] extracting (provider=" + input.providerName;
  // The model part is left out when the resolution names no model.
  if (auto model = input.resolution.modelId()) {
    line += ", model=" + templates::TemplateLimits::displaySafe(*model, kShownModelLimit);
  }
  line += fmt::format(", max_tokens={})", budget);
  return line;
}

void log(const StructuredExtraction::Input& input, std::string_view line) {
  // The sink is optional; without one the line is dropped.
  if (input.log) input.log(line);
}

}  // namespace

structured::TranscriptGroundingContext StructuredExtraction::groundingContext(bool importedKind) {
  return importedKind ? structured::TranscriptGroundingContext::importedTranscript()
                      : structured::TranscriptGroundingContext::engineTranscript();
}

StructuredEnvelope StructuredExtraction::run(const Input& input) {
  const bool belowFloor = input.resolution.belowFloor();
  // The same number is logged and sent as the request's limit, so the log line shows what was
  // really asked for.
  const std::int64_t budget = structured::StructuredOutputBudget::tokens(input.transcript);
  log(input, extractingLine(input, budget));

  SummarizeOptions options;
  // The provider must get the resolved model, since belowFloor describes that one.
  options.modelId = input.resolution.modelId();
  options.lockTimeout = input.request.lockTimeout;
  options.requestDeadline = input.request.requestDeadline;
  SummarizeOutcome outcome = input.provider.summarize(
      input.transcript, structured::StructuredPrompt::system, budget, input.env, options);

  // A held lock says nothing about the model's answer: it decides before
  // anything else the outcome carries.
  if (outcome.failureDetail &&
      outcome.failureDetail->kind() == FailureDetail::Kind::lockContended) {
    log(input, "[structured] skipped \u2014 the on-device model lock is held elsewhere");
    return StructuredEnvelope::skipped(StructuredSkipReason::lockContended, belowFloor);
  }
  // An answer of white space alone counts as nothing, so it is reported as a provider failure and
  // not as a parse failure.
  if (!outcome.summary || platform::unicode::trimWhiteSpace(*outcome.summary).empty()) {
    std::string_view errorClass = outcome.errorClass ? rawValue(*outcome.errorClass) : "none";
    log(input, fmt::format("[structured] failed \u2014 the provider returned nothing (class={})",
                           errorClass));
    return StructuredEnvelope::failed(StructuredFailureReason::provider, belowFloor);
  }
  // Validation gets the transcript as well as the answer, and the model name the outcome reports,
  // not the one requested. No value means the answer could not be decoded; discarded items are
  // only counted in dropped.
  std::optional<structured::StructuredInsights> insights =
      structured::StructuredValidation::validate(*outcome.summary, input.transcript,
                                                 input.request.context, input.providerName,
                                                 outcome.model);
  if (!insights) {
    log(input, "[structured] failed \u2014 the model's output was not decodable JSON");
    return StructuredEnvelope::failed(StructuredFailureReason::parse, belowFloor);
  }
  const std::int64_t dropped = insights->dropped.total();
  // Not a failure: the JSON was decoded. The count tells the cases apart: dropped=0 means nothing
  // was discarded, dropped=3 that three items were and none remained.
  if (insights->isEmpty()) {
    log(input, fmt::format("[structured] empty \u2014 no items survived (dropped={})", dropped));
    return StructuredEnvelope::empty(dropped, belowFloor);
  }
  log(input, fmt::format("[structured] ok \u2014 {} decision(s), {} action item(s), {} dropped",
                         insights->decisions.size(), insights->actionItems.size(), dropped));
  // The move comes last because the log line above still reads the item counts from insights.
  return StructuredEnvelope::fromInsights(std::move(*insights), belowFloor);
}

}  // namespace klovi::summarize
