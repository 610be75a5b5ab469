// voice::QuickNoteCaptureError: why a quick-note capture operation failed,
// with the sentence the user reads (description()). Code branches on kind;
// the sentence is the product's wording and may be shown as it stands.
#pragma once

#include <string>

namespace klovi::voice {

struct QuickNoteCaptureError {
  enum class Kind {
    stateDirUnavailable,         // path, message
    lockUnavailable,             // path, message
    recorderMissing,             // path
    launchFailed,                // status
    staleCaptureLogUndeletable,  // path
    recorderNeverReady,          // logTail
    finalizeFailed,              // logTail, keptDir
    finalizeTimeout,             // keptDir
    meetingInProgress,
    quickNoteInProgress,  // another owner holds the lock
    alreadyCapturing,     // this capture object runs one already
    notCapturing,
    cancelledDuringLaunch,
  };

  Kind kind = Kind::notCapturing;
  std::string path;
  std::string message;
  int status = 0;
  std::string logTail;
  std::string keptDir;

  static QuickNoteCaptureError of(Kind kind) {
    QuickNoteCaptureError error;
    error.kind = kind;
    return error;
  }
  static QuickNoteCaptureError lockUnavailable(std::string path, std::string message) {
    QuickNoteCaptureError error = of(Kind::lockUnavailable);
    error.path = std::move(path);
    error.message = std::move(message);
    return error;
  }
  static QuickNoteCaptureError stateDirUnavailable(std::string path, std::string message) {
    QuickNoteCaptureError error = of(Kind::stateDirUnavailable);
    error.path = std::move(path);
    error.message = std::move(message);
    return error;
  }

  bool operator==(const QuickNoteCaptureError&) const = default;
  std::string description() const;
};

}  // namespace klovi::voice
