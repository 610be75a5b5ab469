/*
 * Turns a run's phase word, with an optional stage word and percent, into the short text shown for
 * it. The label is built on the resolved stage, and the percent matters only once that stage is
 * transcribing.
 */
#include "klovi/library/pipeline_phase.h"

#include <fmt/format.h>

#include <algorithm>

#include "bounded_file.h"

namespace klovi::library {

std::optional<PipelineStage> parsePipelineStage(std::string_view text) {
  if (text == "transcribing") return PipelineStage::transcribing;
  if (text == "summarizing") return PipelineStage::summarizing;
  return std::nullopt;
}

std::string_view rawValue(PipelineStage stage) {
  return stage == PipelineStage::transcribing ? "transcribing" : "summarizing";
}

std::string PipelinePhase::label(std::string_view phase, std::optional<int> percent,
                                 std::optional<std::string_view> stageText) {
  // Tested before the stage is resolved: the stage word would give transcribing and hide that a
  // model is being fetched.
  if (phase == "downloading-model" && stageText == "transcribing") {
    return std::string(kSpeechModelDownloadLabel);
  }
  const auto resolved = stage(phase, stageText);
  if (resolved == PipelineStage::summarizing) return "Summarizing\u2026";
  if (!resolved) return phase == kQueued ? "Queued" : "Working\u2026";
  if (!percent) return "Transcribing\u2026";
  // Out-of-range input is clamped here, so 130 reads "Transcribing 100%".
  return fmt::format("Transcribing {}%", std::clamp(*percent, 0, 100));
}

std::optional<PipelineStage> PipelinePhase::stage(std::string_view phase,
                                                  std::optional<std::string_view> stageText) {
  // A known stage word wins over the phase; an unknown one falls through to the phase's own
  // mapping.
  if (stageText) {
    if (auto named = parsePipelineStage(*stageText)) return named;
  }
  if (phase == "transcribing" || phase == "model-preparing" || phase == "finishing") {
    return PipelineStage::transcribing;
  }
  if (phase == "summarizing" || phase == "downloading-model") return PipelineStage::summarizing;
  return std::nullopt;
}

std::optional<int> PipelinePhase::unsignedPercent(std::string_view text) {
  const auto value = internal::parseDigits(text, 3);
  // Refuses rather than clamps: "101" gives none.
  if (!value || *value > 100) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace klovi::library
