#include "klovi/menubar/helper_state.h"

#include <algorithm>
#include <cstdio>

namespace klovi::menubar {

HelperState HelperState::resolve(bool recordingLive,
                                 const std::function<std::optional<std::string>()>& pipelinePhase,
                                 const std::function<std::optional<CaptureActivity>()>& activity) {
  if (recordingLive) return {Recording{}};
  if (auto phase = pipelinePhase(); phase && !phase->empty()) return {Pipeline{std::move(*phase)}};
  if (auto capture = activity()) return {Capture{*capture}};
  return {Idle{}};
}

std::string pipelineTitle(std::string_view phase, std::optional<int> percent,
                          std::optional<std::string_view> stage) {
  const auto transcribing = [&] {
    if (!percent) return std::string("Transcribing…");
    return "Transcribing " + std::to_string(std::clamp(*percent, 0, 100)) + "%";
  };
  if (stage == "transcribing") {
    return phase == "downloading-model" ? "Downloading speech model…" : transcribing();
  }
  if (stage == "summarizing") return "Summarizing…";
  if (phase == "transcribing" || phase == "model-preparing") return transcribing();
  if (phase == "summarizing" || phase == "downloading-model") return "Summarizing…";
  return "Processing…";
}

std::string formatElapsed(std::chrono::system_clock::time_point since,
                          std::chrono::system_clock::time_point now) {
  const long long total =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%02lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::string activityTitle(CaptureActivityKind kind, std::optional<std::string_view> elapsed) {
  if (kind == CaptureActivityKind::dictation) return "Dictating…";
  if (!elapsed) return "Quick note";
  return "Quick note · " + std::string(*elapsed);
}

}  // namespace klovi::menubar
