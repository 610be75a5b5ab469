// voice::SessionToasts: the texts a capture session turns its results into:
// the toast of an outcome, the detail of a delivery issue and of a refused
// insertion, the toast of a failure that kept the audio, and the one
// sentence of any failure. The texts are the product's wording.
//
// Threading: pure functions; any thread.
#pragma once

#include <string>

#include "klovi/voice/capture/quick_note_session_copy.h"
#include "klovi/voice/capture/session_outcome.h"
#include "klovi/voice/capture/session_toast.h"
#include "klovi/voice/capture/voice_capture_failure.h"

namespace klovi::voice {

class SessionToasts {
 public:
  SessionToasts() = delete;

  // Not an error, not persistent, no kept path: "Saved to Quick Notes"
  // (with the issue's detail when there is one), "Saved to " + the place,
  // "Inserted into " + the application, "Nothing heard"; a refused
  // insertion is "Saved to " + savedTo with refusalDetail(). A note that
  // went into a month file holding bytes that are not UTF-8 adds
  // noticeDetail() to the detail, and its toast stays until dismissed.
  static Toast toast(const SessionOutcome& outcome);

  // Which file holds bytes that are not UTF-8, where the first one is, and
  // that the note went in after them with the file otherwise untouched.
  static std::string noticeDetail(const MonthFileNotice& notice);

  // The sentence under "Saved to Quick Notes" for each reason a note fell
  // back to the store; each ends "Kept in the in-app inbox." but Notion's,
  // which ends "Kept in Klovi." and leaves the connector's message out.
  static std::string issueDetail(const QuickNoteDeliveryIssue& issue);

  // Why the text was not inserted, ending with `savedTo` + " instead.".
  static std::string refusalDetail(const DictationRefusal& refusal, const std::string& savedTo);

  // An error, persistent toast naming `keptPath`: the transcription and
  // delivery failures under `copy`'s kept titles with an import offer,
  // any other failure (a recorder that kept a folder) without one.
  static Toast keptAudioToast(const VoiceCaptureFailure& failure, const std::string& keptPath,
                              const QuickNoteSessionCopy& copy, bool recorded);

  // The failure's one sentence (describe()); never empty.
  static std::string message(const VoiceCaptureFailure& failure);
};

}  // namespace klovi::voice
