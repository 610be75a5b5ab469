// TemplatedSummarize::FallbackReason: why the standard prompt's summary
// stands in for a note template's, and the italic notice a note carries
// when it does.
//
// Thread-safe: constants and pure functions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::summarize::TemplatedSummarize {

enum class FallbackReason {
  validation,              // "validation": the template's output broke its shape
  falseSentinel,           // "false_sentinel": no-content answer for a transcript with speech
  providerRejectedPrompt,  // "provider_rejected_prompt": a failure the prompt may have caused
  modelTooSmall,           // "model_too_small": the template was never tried
};

inline constexpr std::array<FallbackReason, 4> allFallbackReasons = {
    FallbackReason::validation, FallbackReason::falseSentinel,
    FallbackReason::providerRejectedPrompt, FallbackReason::modelTooSmall};

// The wire word of `reason`.
std::string_view rawValue(FallbackReason reason);

// The reason whose wire word is exactly `word` (no trimming, no case
// folding); none for any other text.
std::optional<FallbackReason> fallbackReasonFromRawValue(std::string_view word);

// The notice placed under a summary the standard prompt wrote in place of
// the template named `templateName` (inserted unchanged: callers pass the
// Markdown-escaped display name). None for modelTooSmall, whose template was
// never tried.
std::optional<std::string> fallbackNote(std::string_view templateName, FallbackReason reason);

}  // namespace klovi::summarize::TemplatedSummarize
