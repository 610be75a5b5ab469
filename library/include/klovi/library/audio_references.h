// library::AudioReferences: the references to a recording's audio file in
// a saved note (the "_Audio:" line under the transcript heading, and the
// file's absolute path wherever it was written), and their removal, so a
// search without audio paths shows the audio's location neither in hits
// nor in snippets.
//
// Threading: pure functions; call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/library/note_text.h"
#include "klovi/library/recording_row.h"

namespace klovi::library {

class AudioReferences {
 public:
  AudioReferences() = delete;

  // The row's audio, then the note's audio path unless it equals the row's,
  // each only when it begins with "/".
  static std::vector<std::string> paths(const std::optional<RecordingRow>& row,
                                        const std::optional<NoteText>& note);

  // `text` without every line that, after leading spaces and tabs, begins
  // with "_Audio:", or that holds one of the non-empty `paths` anywhere.
  // A text that needs no change comes back unchanged.
  static std::string redact(std::string_view text, const std::vector<std::string>& paths);

  // Whether `text` holds "_Audio:" or any non-empty needle anywhere.
  static bool mayHold(std::string_view text, const std::vector<std::string>& needles);
};

}  // namespace klovi::library
