// app::readPipelineStatus and app::readMeetingStarting: the readers of the
// two status files the bundle's scripts keep in the state folder while a
// meeting recording starts (meeting-starting) and while its pipeline runs
// (pipeline-status); the application never writes them (FORMAT.md of
// library/ and app-core/). The record bar shows them, and the floors
// between recording/ and it (meeting detection, the walkthrough's test
// capture, the destinations model, the template preview) ask them whether
// a recording is under way.
//
// Threading: pure readers through the given file system; any thread.
#pragma once

#include <optional>
#include <string>

#include "klovi/library/speech_model_wait.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

// What pipeline-status says while its writer lives.
struct PipelineStatusSnapshot {
  std::string phase;
  std::optional<int> percent;
  std::optional<std::string> stage;
  std::optional<library::SpeechModelWait> modelWait = std::nullopt;

  friend bool operator==(const PipelineStatusSnapshot&, const PipelineStatusSnapshot&) = default;
};

// <stateDir>/pipeline-status while its pid is alive and its phase is not
// empty; none otherwise.
[[nodiscard]] std::optional<PipelineStatusSnapshot> readPipelineStatus(platform::FileSystem& fs,
                                                                       const std::string& stateDir);

// Whether <stateDir>/meeting-starting names a live pid and a start
// (started_at, else the file's modification time) within `ceiling` seconds
// of `now` (seconds since 1970), either way.
[[nodiscard]] bool readMeetingStarting(platform::FileSystem& fs, const std::string& stateDir,
                                       double now, double ceiling);

}  // namespace klovi::app
