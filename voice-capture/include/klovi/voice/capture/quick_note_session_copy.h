// voice::QuickNoteSessionCopy: the wording set of one capture session
// machine (quick note or dictation): the twelve texts its display, toasts
// and quit handling show. The two features' sets are quickNote() and
// dictation() (also DictationSession::copy()); the machine names this type
// QuickNoteSessionMachine::Copy.
//
// Plain value; any thread.
#pragma once

#include <string>

namespace klovi::voice {

struct QuickNoteSessionCopy {
  // What one capture is called in sentences, e.g. "dictation".
  std::string noun;
  std::string failedTitle;
  // Another capture is starting or finishing.
  std::string busyTitle;
  std::string busyDetail;
  // Why no capture starts while a meeting is recorded.
  std::string meetingRefusalDetail;
  // A meeting recording took the microphone mid-capture.
  std::string cancelledTitle;
  std::string cancelledDetail;
  std::string finishingForQuitLabel;
  std::string deliveringLabel;
  std::string deliveringQuitDetail;
  // The audio was kept because transcription, or delivery, did not happen.
  std::string keptNotTranscribedTitle;
  std::string keptNotSavedTitle;

  // The presets; built once, live for the whole process.
  static const QuickNoteSessionCopy& quickNote();
  static const QuickNoteSessionCopy& dictation();

  friend bool operator==(const QuickNoteSessionCopy&, const QuickNoteSessionCopy&) = default;
};

}  // namespace klovi::voice
