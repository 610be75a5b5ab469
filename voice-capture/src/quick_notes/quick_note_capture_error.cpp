/*
 * Turns the kind of a capture error into readable text. Each kind draws on its own few fields,
 * such as path and message, status, logTail or keptDir, so the code that builds an error must set
 * those or the sentence comes out with a gap.
 */
#include "klovi/voice/quick_notes/quick_note_capture_error.h"

namespace klovi::voice {

// The switch has no default, so a compiler's enum warnings can point out a kind without a text.
// The empty string is what a value outside the cases gets.
std::string QuickNoteCaptureError::description() const {
  switch (kind) {
    case Kind::stateDirUnavailable:
      return "The Klovi state folder at " + path + " couldn't be created (" + message +
             ") \u2014 fix its permissions and try again.";
    case Kind::lockUnavailable:
      return "The quick-note lock at " + path + " couldn't be created (" + message +
             ") \u2014 check the state folder's permissions and free disk space.";
    case Kind::recorderMissing:
      return "The recorder app is missing at " + path +
             ". This install may be damaged. Reinstall Klovi (or rebuild klovi-recorder-src in "
             "dev).";
    // The status is that of the second attempt; the first one's is only in the capture log.
    case Kind::launchFailed:
      return "Couldn't launch the recorder (open exited " + std::to_string(status) +
             ", even after re-registering the app). Reinstall Klovi \u2014 or in dev, rebuild "
             "klovi-recorder-src/Klovi.app via build.sh.";
    case Kind::staleCaptureLogUndeletable:
      return "A previous capture's log at " + path +
             " couldn't be removed \u2014 fix its permissions (or delete it) and try again.";
    // logTail is not always log text: releaseUnusable puts its own explanation there when an armed
    // recorder will not go away.
    case Kind::recorderNeverReady:
      return "The recorder never became ready. Log tail:\n" + logTail;
    case Kind::finalizeFailed:
      return "The recorder failed to finalize the audio file. The partial capture was kept at " +
             keptDir + " (a .sb-* file there may hold the complete audio). Log tail:\n" + logTail;
    case Kind::finalizeTimeout:
      return "The recorder didn't finish writing the audio file in time. The partial capture "
             "was kept at " +
             keptDir + " (a .sb-* file there may hold the complete audio).";
    // Also the answer when the lock vanished or names someone else by the time the recorder is
    // ready.
    case Kind::meetingInProgress:
      return "A meeting recording is in progress \u2014 stop it before taking a quick note.";
    case Kind::quickNoteInProgress:
      return "Another quick note capture is already running.";
    case Kind::alreadyCapturing:
      return "A quick note capture is already in progress.";
    case Kind::notCapturing:
      return "No quick note capture is running.";
    case Kind::cancelledDuringLaunch:
      return "The quick note was cancelled while the recorder was starting.";
  }
  return {};
}

}  // namespace klovi::voice
