// app::RecorderPermissionProbe: the permission step's test recording with
// the real klovi-recorder: refused while a meeting recording or a quick note
// is live (the test takes the same capture lock, <state>/recording.lock),
// the recorder started detached into a private folder
// <tmp>/klovi-permtest-<UUID> (test.m4a, capture.log, capture.pid) and asked
// to request the notification permission, its pid and its "ready" line
// awaited, a test sound played four times two seconds apart so the system
// side has something to hear, then the recorder stopped with SIGTERM (and
// SIGKILL after about 3 s) so it writes its closing statistics. Judging the
// log is the step's business.
//
// The test sound is the desktop's own "complete" sound of the freedesktop
// sound theme (complete.oga, which every desktop installs), played through
// the PulseAudio client paplay into the default output, whose monitor the
// recorder hears; without that file the capture runs just as long in
// silence. Signals reach only a process whose program names
// klovi-recorder, so a stale or foreign pid never stops another program.
//
// Threading: runProbe() blocks its thread; one run at a time is the
// caller's rule (a second run while the first one's recorder holds the lock
// is refused as a recording in progress).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/onboarding/permission_probe_running.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/random.h"

namespace klovi::app {

class RecorderPermissionProbe final : public PermissionProbeRunning {
 public:
  struct Params {
    // Seconds the recorder has, once its pid is known, to report ready.
    double readinessTimeout = 60;
    // Reads of the pid file, with `pause` after each unsuccessful one.
    int pidReads = 30;
    std::chrono::milliseconds pause{200};
    int soundPlays = 4;
    std::chrono::milliseconds soundInterval{2000};
    // Checks for the recorder's exit after SIGTERM before SIGKILL.
    int stopChecks = 15;
    // A meeting-starting file this many seconds old still counts.
    double meetingStartWindow = 600;
    // The sound player, a PulseAudio client.
    std::string player = "/usr/bin/paplay";
  };

  // Requires: the seams outlive the probe. `childEnvironment` is the whole
  // environment of the recorder and the sound player.
  RecorderPermissionProbe(AppEnvironment env, std::map<std::string, std::string> childEnvironment,
                          platform::FileSystem& fs, platform::Clock& clock,
                          platform::ProcessTable& processes, platform::Random& random,
                          Params params);

  // The test sound: <data>/sounds/freedesktop/stereo/complete.oga (or
  // .ogg, .wav) of the first data folder of the child environment that
  // holds one, XDG_DATA_HOME (else <HOME>/.local/share) first, then each of
  // XDG_DATA_DIRS (else /usr/local/share:/usr/share), the order the sound
  // theme's readers search them in. None when no folder holds one.
  std::optional<std::string> soundFile() const;

  // One test capture. Errors: recorderMissing (no folder made), the two
  // refusals (nothing made or started), folderFailed, launchFailed and
  // neverWrotePid (the test folder removed, nothing signalled), cancelled
  // (a recorder already started is stopped and the folder removed). A
  // recorder that exits early or reports the microphone refused is not an
  // error: its log is answered.
  [[nodiscard]] std::expected<std::string, PermissionProbeError> runProbe(
      std::stop_token stop) override;

  // Whether another holder has <stateDir>/recording.lock (created, 0644,
  // when missing; false when it cannot be opened). Never waits.
  static bool captureLockHeld(platform::FileSystem& fs, const std::string& stateDir);
  // Whether `pid`'s program path contains "klovi-recorder"; false when it
  // cannot be read.
  static bool looksLikeRecorder(platform::ProcessTable& processes, pid_t pid);

 private:
  // SIGTERM, up to stopChecks looks `pause` apart, then SIGKILL; nothing
  // for a pid whose program is not the recorder.
  void stopRecorder(pid_t pid);
  // The same for the recorder this run started, through its handle.
  void stopChild(platform::ChildProcessHandle& child);

  AppEnvironment env_;
  std::map<std::string, std::string> childEnvironment_;
  platform::FileSystem& fs_;
  platform::Clock& clock_;
  platform::ProcessTable& processes_;
  platform::Random& random_;
  Params params_;
};

}  // namespace klovi::app
