/*
 * Decides whether structured extraction is skipped for a finished summary, testing the cheap text
 * conditions before the model floor.
 */
#include "extraction_plan.h"

#include "klovi/platform/unicode.h"
#include "klovi/templates/template_output_validator.h"

namespace klovi::summarize::TemplatedSummarize {

std::optional<structured::StructuredSkipReason> ExtractionPlan::skipReason(
    std::string_view summary, std::string_view transcript, const EnvMap& env) const {
  using structured::StructuredSkipReason;
  // Only the exact word "0" turns summaries off; "false" or "no" do not.
  const auto enabled = env.find("SUMMARIZE_ENABLED");
  if (enabled != env.end() && enabled->second == "0")
    return StructuredSkipReason::summarizeDisabled;
  if (platform::unicode::trimWhiteSpace(transcript).empty()) {
    return StructuredSkipReason::emptyTranscript;
  }
  // The whole trimmed summary must equal the sentinel; a longer text that merely contains it is
  // still extracted.
  if (platform::unicode::trimWhiteSpace(summary) ==
      templates::TemplateOutputValidator::noContentSentinel) {
    return StructuredSkipReason::sentinel;
  }
  // Tested last, so a blank transcript on a too small model is reported as emptyTranscript.
  if (!resolution.allowsExtraction()) return StructuredSkipReason::modelTooSmall;
  return std::nullopt;
}

}  // namespace klovi::summarize::TemplatedSummarize
