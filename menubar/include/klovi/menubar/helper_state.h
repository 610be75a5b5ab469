// menubar::HelperState: which of four things the status item shows: a live
// meeting recording, the processing pipeline at work, a quick note or
// dictation being captured, or nothing. When several hold at once the
// recording wins over everything and the pipeline over a capture.
//
// Also the texts the item shows for them: the pipeline's title, the elapsed
// time, the capture's title.
//
// Threading: pure values and functions.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "klovi/menubar/capture_activity.h"

namespace klovi::menubar {

struct HelperState {
  struct Recording {
    friend bool operator==(const Recording&, const Recording&) = default;
  };
  struct Pipeline {
    std::string phase;
    friend bool operator==(const Pipeline&, const Pipeline&) = default;
  };
  struct Capture {
    CaptureActivity activity;
    friend bool operator==(const Capture&, const Capture&) = default;
  };
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  std::variant<Recording, Pipeline, Capture, Idle> value = Idle{};
  friend bool operator==(const HelperState&, const HelperState&) = default;

  // First match wins: a live recording (nothing else asked); a phase that
  // is present and not empty; an activity; idle. The producers run only
  // when the state before them did not decide.
  static HelperState resolve(bool recordingLive,
                             const std::function<std::optional<std::string>()>& pipelinePhase,
                             const std::function<std::optional<CaptureActivity>()>& activity);
};

// The title of a pipeline at `phase` with its record's percent and stage:
// "Downloading speech model…", "Transcribing N%", "Transcribing…",
// "Summarizing…" or "Processing…". A listed stage decides before the phase,
// except that "downloading-model" while transcribing downloads; the percent
// is held to 0-100.
std::string pipelineTitle(std::string_view phase, std::optional<int> percent,
                          std::optional<std::string_view> stage);

// The time from `since` to `now`, whole seconds toward zero (0 when `since`
// lies ahead): "MM:SS" below an hour, else "H:MM:SS".
std::string formatElapsed(std::chrono::system_clock::time_point since,
                          std::chrono::system_clock::time_point now);

// "Dictating…" (whatever the time), "Quick note · " + `elapsed`, or
// "Quick note" without one.
std::string activityTitle(CaptureActivityKind kind, std::optional<std::string_view> elapsed);

}  // namespace klovi::menubar
