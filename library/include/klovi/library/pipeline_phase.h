// library::PipelinePhase and PipelineStage: the user-facing label of a
// pipeline phase ("Summarizing…", "Transcribing 42%"), the stage a phase
// belongs to, and the strict percent parser, shared by every view that
// shows a run's progress.
//
// Threading: pure functions; call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::library {

enum class PipelineStage { transcribing, summarizing };

// "transcribing" / "summarizing"; any other text gives none.
std::optional<PipelineStage> parsePipelineStage(std::string_view text);
std::string_view rawValue(PipelineStage stage);

class PipelinePhase {
 public:
  PipelinePhase() = delete;

  static constexpr std::string_view kQueued = "queued";
  static constexpr std::string_view kSpeechModelDownloadLabel = "Downloading speech model\u2026";

  // The label of a run in `phase` with its optional percent (clamped to
  // 0-100) and the writer's stage text: "Downloading speech model…",
  // "Summarizing…", "Queued", "Working…", "Transcribing…" or
  // "Transcribing N%".
  static std::string label(std::string_view phase, std::optional<int> percent,
                           std::optional<std::string_view> stage);

  // The stage a stage text of exactly "transcribing" or "summarizing" names;
  // otherwise the phase's: transcribing, model-preparing and finishing are
  // transcribing, summarizing and downloading-model summarizing, any other
  // phase none.
  static std::optional<PipelineStage> stage(std::string_view phase,
                                            std::optional<std::string_view> stage);

  // 1 to 3 ASCII digits of value at most 100 (leading zeros allowed);
  // anything else gives none.
  static std::optional<int> unsignedPercent(std::string_view text);
};

}  // namespace klovi::library
