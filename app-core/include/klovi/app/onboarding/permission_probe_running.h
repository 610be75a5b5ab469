// app::PermissionProbeRunning and PermissionProbeError: one test recording
// for the permission step, and why it could not be made. The real runner is
// RecorderPermissionProbe; a scripted one that hands back a prepared log
// stands in for it in the step's tests.
//
// Threading: runProbe() blocks its thread (never the main thread) for the
// whole capture.
#pragma once

#include <expected>
#include <stop_token>
#include <string>

namespace klovi::app {

struct PermissionProbeError {
  enum class Kind {
    recorderMissing,      // detail: the recorder's path
    launchFailed,         // detail: the system's reason
    neverWrotePid,        // detail: the log's tail, or "(no log)"
    recordingInProgress,  // a meeting recording is starting or holds the capture lock
    quickNoteInProgress,  // a quick note holds the microphone
    folderFailed,         // detail: the file system's text for the test folder
    cancelled,            // the caller's stop request
  };

  Kind kind;
  std::string detail;

  // The sentence the user reads.
  std::string userText() const;

  friend bool operator==(const PermissionProbeError&, const PermissionProbeError&) = default;
};

class PermissionProbeRunning {
 public:
  virtual ~PermissionProbeRunning() = default;

  // Makes one test recording and answers the full path of its capture log;
  // the folder holding the log is the caller's to remove.
  [[nodiscard]] virtual std::expected<std::string, PermissionProbeError> runProbe(
      std::stop_token stop) = 0;
};

}  // namespace klovi::app
