// app::MeetingDetector: notices that a call has started on this computer
// and invites the user to record it. It listens to the sound server (the
// default input, the inputs, and the record streams of other applications);
// a settle time after the last event of a burst it takes one observation of
// microphone use, reads the recording and quick-note state files, asks the
// classifier for a verdict and keeps the prompt latches. A verdict that
// names an application starts klovi-recorder with the meeting prompt's
// arguments; a prompt still on screen is withdrawn once its application has
// let go of the microphone and been forgotten by the latches. Every
// decision is one line of meeting-detect.log. The detector never records:
// a recording begins when the user clicks the prompt.
//
// A lost sound server is looked for again every few seconds; once it is
// back detection goes on as before.
//
// Threading: main thread only (a QCoreApplication must exist). Sound-server
// events are posted to the main thread; nothing calls back into a detector
// that has been destroyed. The owner calls stop() before destroying a
// running detector.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/meeting/meeting_audio_observer.h"
#include "klovi/app/meeting/meeting_detect_log.h"
#include "klovi/app/meeting/meeting_input_observation.h"
#include "klovi/app/meeting/meeting_mic_session.h"
#include "klovi/app/meeting/meeting_timers.h"
#include "klovi/platform/audio_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"

namespace klovi::app {

// What a MeetingDetector is built from. Every function left empty gets its
// default: post and withdraw start the recorder of the environment through
// the detector's launch (withdraw answers whether it was handed the
// request); the observers read the sound server, the process table and,
// when frontApp is given, the window in front.
struct MeetingDetectorOptions {
  double settle = 2.0;  // seconds from the last event of a burst to the look
  std::function<void()> post;
  std::function<bool()> withdraw;
  std::function<RunningApps()> observeApps;
  std::function<MeetingInputObservation()> observeInput;
  // The display's window in front, for the default observeApps; must
  // outlive the detector. None: no application is ever in front.
  platform::x11::FrontApp* frontApp = nullptr;
};

class MeetingDetector {
 public:
  // The settle time MeetingDetectorOptions starts from.
  static constexpr double kDefaultSettle = 2.0;
  // How long a lost sound server is left alone before it is looked for again.
  static constexpr double kReconnectAfter = 5.0;

  // Starts a program at a path with arguments, detached; waits for nothing
  // (NotesDrainNotifier::launcher makes one).
  using Launch = std::function<void(const std::string&, const std::vector<std::string>&)>;

  using Options = MeetingDetectorOptions;

  // Every reference must outlive the detector. Construction installs
  // nothing and logs nothing.
  MeetingDetector(const AppEnvironment& env, platform::FileSystem& fs, platform::AudioSystem& audio,
                  platform::ProcessTable& processes, MeetingTimers& timers, Launch launch,
                  Options options = {});
  ~MeetingDetector();
  MeetingDetector(const MeetingDetector&) = delete;
  MeetingDetector& operator=(const MeetingDetector&) = delete;

  // Arms detection: listens, latches what already holds the microphone (a
  // call under way gets no prompt) and logs "armed". Does nothing while
  // running.
  void start();
  // Disarms: logs "disarmed" (when running), withdraws a prompt still on
  // screen, cancels the timers and stops listening. Safe when stopped.
  void stop();
  bool running() const { return running_; }

  // Whether a quick-note capture holds the microphone: <stateDir>/
  // quicknote.lock names a live process (one of another user counts), or
  // cannot be read (a lock that cannot be read is taken to be held).
  static bool quickNoteCaptureIsLive(platform::FileSystem& fs, const std::string& stateDir);

 private:
  struct Situation;

  void onAudioEvent(const platform::AudioEvent& event);
  void attachWatch();
  void scheduleEvaluation();
  void evaluate();
  Situation observe();
  void armDeferral(double now);
  void applyPromptLifetime(const std::optional<AppIdSet>& observed,
                           const std::optional<AppIdSet>& within);
  void armWithdrawal();
  void withdrawalFired(std::uint64_t generation);
  void armReconnect();
  void reconnectFired();
  void record(const std::string& verdict, const std::optional<MicAttribution>& holders,
              const std::vector<std::uint32_t>& devices);

  std::string stateDir_;
  std::string recorderApp_;
  platform::FileSystem* fs_;
  platform::AudioSystem* audio_;
  MeetingTimers* timers_;
  Launch launch_;
  MeetingAudioObserver observer_;
  double settle_;
  std::function<void()> post_;
  std::function<bool()> withdraw_;
  std::function<RunningApps()> observeApps_;
  std::function<MeetingInputObservation()> observeInput_;
  // A given observeApps may name a frontmost application; the default one
  // only with a display's window in front to read.
  bool appsMayNameFrontmost_ = false;

  bool running_ = false;
  std::unique_ptr<platform::AudioWatch> watch_;
  // The server went away since the watch was installed (attribution off
  // until it is back).
  bool serverLost_ = false;
  std::vector<std::uint32_t> lastRunningDevices_;
  MeetingMicSession session_;
  MeetingDetectLog log_;
  std::unique_ptr<MeetingTimers::Timer> pending_;
  std::unique_ptr<MeetingTimers::Timer> deferred_;
  std::unique_ptr<MeetingTimers::Timer> withdrawal_;
  std::unique_ptr<MeetingTimers::Timer> reconnect_;
  std::uint64_t withdrawalGeneration_ = 0;
  std::optional<std::string> outstandingPrompt_;
  // Shared with the event handler on the sound server's thread, which posts
  // to the main thread only while it is true.
  std::shared_ptr<bool> alive_;
};

}  // namespace klovi::app
