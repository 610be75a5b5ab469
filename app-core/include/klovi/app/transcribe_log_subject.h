// app::TranscribeLogSubject: whose lines the transcription log viewer shows
// from transcribe.log: a title, and the run's marker, audio and note paths
// and further keys to match lines by.
//
// Threading: a plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace klovi::app {

struct TranscribeLogSubject {
  std::string title;
  std::optional<std::string> marker;
  std::optional<std::string> audioPath;
  std::optional<std::string> targetPath;
  std::vector<std::string> extraKeys;

  friend bool operator==(const TranscribeLogSubject&, const TranscribeLogSubject&) = default;
};

}  // namespace klovi::app
