// voice::QuickNoteTranscriptionFailure, voice::QuickNoteDeliveryFailure and
// voice::VoiceCaptureFailure: what starting or finishing a voice capture
// fails with. The two failures are the finish's once the recording exists:
// the audio was kept, and their sentence tells the user where and how to
// import it. Their text is the product's wording.
//
// Threading: plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "klovi/voice/quick_notes/quick_note_capture_error.h"

namespace klovi::voice {

// Transcription failed or ran past its deadline.
struct QuickNoteTranscriptionFailure {
  std::string audioPath;
  // The description of the underlying error.
  std::string reason;

  std::string errorDescription() const;
  friend bool operator==(const QuickNoteTranscriptionFailure&,
                         const QuickNoteTranscriptionFailure&) = default;
};

// The in-app store could not take the text.
struct QuickNoteDeliveryFailure {
  std::string audioPath;
  std::string reason;

  std::string errorDescription() const;
  friend bool operator==(const QuickNoteDeliveryFailure&,
                         const QuickNoteDeliveryFailure&) = default;
};

// Any other failure of a capture step, with the sentence to show.
struct VoiceCaptureOtherError {
  std::string description;
  friend bool operator==(const VoiceCaptureOtherError&, const VoiceCaptureOtherError&) = default;
};

// What a capture's start, stop or finish fails with: the recorder control's
// error unchanged, one of the two kept-audio failures, or something else.
using VoiceCaptureFailure = std::variant<QuickNoteCaptureError, QuickNoteTranscriptionFailure,
                                         QuickNoteDeliveryFailure, VoiceCaptureOtherError>;

// The failure's sentence: the same text every caller shows and logs.
std::string describe(const VoiceCaptureFailure& failure);

// Where the audio of a failed capture was kept, for the four failures that
// keep it: the two failures' audio file, and the capture folder of a
// recorder that could not finalise (in time). None for every other failure.
class QuickNoteKeptAudio {
 public:
  QuickNoteKeptAudio() = delete;

  static std::optional<std::string> path(const VoiceCaptureFailure& failure);
  // True exactly when path() is the capture's folder, not an audio file.
  static bool isDirectory(const VoiceCaptureFailure& failure);
};

}  // namespace klovi::voice
