/*
 * Converts fallback reasons to words and back, and builds the note shown to the reader when the
 * standard summary replaces a templated one. The words and the note texts are separate, so a new
 * reason needs a case in both switches.
 */
#include "klovi/summarize/fallback_reason.h"

namespace klovi::summarize::TemplatedSummarize {

std::string_view rawValue(FallbackReason reason) {
  switch (reason) {
    case FallbackReason::validation:
      return "validation";
    case FallbackReason::falseSentinel:
      return "false_sentinel";
    case FallbackReason::providerRejectedPrompt:
      return "provider_rejected_prompt";
    case FallbackReason::modelTooSmall:
      return "model_too_small";
  }
  return "validation";
}

// The match is exact, including case; an unknown word gives none rather than a default reason.
std::optional<FallbackReason> fallbackReasonFromRawValue(std::string_view word) {
  for (FallbackReason candidate : allFallbackReasons) {
    if (rawValue(candidate) == word) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> fallbackNote(std::string_view templateName, FallbackReason reason) {
  // Each tail begins with the quote that closes the template name, as in _Template "Standup"
  // produced no summary; standard summary shown._
  std::string_view tail;
  switch (reason) {
    case FallbackReason::validation:
      tail = "\" output failed validation; standard summary shown._";
      break;
    case FallbackReason::falseSentinel:
      tail = "\" produced no summary; standard summary shown._";
      break;
    case FallbackReason::providerRejectedPrompt:
      tail = "\" was rejected by the provider; standard summary shown._";
      break;
    case FallbackReason::modelTooSmall:
      // This reason has no note, so callers must handle none.
      return std::nullopt;
  }
  std::string note = "_Template \"";
  note.append(templateName);
  note.append(tail);
  return note;
}

}  // namespace klovi::summarize::TemplatedSummarize
