// voice::QuickNoteSessionMachine: the state machine behind a push-to-talk
// capture (a quick note or a dictation; they differ only in their wording
// and timing sets). It turns hotkey presses and releases into start, finish
// and cancel, drives the heads-up display while the recorder starts,
// records and is finished, and ends every run with a toast. On the way it
// lowers other applications' sound while the capture is active, stops a
// press-to-start capture after a stretch of silence, and holds a quit until
// the capture in flight is saved, within a bounded grace.
//
// Everything it does to the outside world goes through Deps; its timers go
// through the scheduler it is given.
//
// Threading: build, call and destroy the machine on the main thread (the
// QCoreApplication's), which also runs every Deps call but start, finish,
// recorderExit and cancel: those block, so the machine runs each call on a
// worker thread of its own and takes the result back to the main thread
// through the event loop. The destructor joins those workers. Every
// operation returns at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "klovi/app/settings/settings_scheduler.h"
#include "klovi/voice/capture/hud_view_state.h"
#include "klovi/voice/capture/quick_note_finish_stage.h"
#include "klovi/voice/capture/quick_note_model_prep.h"
#include "klovi/voice/capture/quick_note_session_copy.h"
#include "klovi/voice/capture/quick_note_session_timing.h"
#include "klovi/voice/capture/session_outcome.h"
#include "klovi/voice/capture/session_toast.h"
#include "klovi/voice/capture/silence_stop_policy.h"
#include "klovi/voice/capture/voice_capture_failure.h"
#include "klovi/voice/dictation/hotkey_spec.h"
#include "klovi/voice/quick_notes/quick_note_activation.h"
#include "klovi/voice/quick_notes/quick_note_capture.h"

namespace klovi::voice {

class QuickNoteSessionMachine {
 public:
  using Copy = QuickNoteSessionCopy;
  using Timing = QuickNoteSessionTiming;
  using Instant = std::chrono::system_clock::time_point;
  // Callable from any thread, until finish returns.
  using StageReporter = std::function<void(QuickNoteFinishStage)>;

  struct Deps {
    // Blocking, on a worker: launches the recorder and returns once it
    // records. A stop request (teardown) asks it to give up; a released
    // hold ends a launch through cancel.
    std::function<std::expected<void, VoiceCaptureFailure>(std::stop_token)> start;
    // Blocking, on a worker: stops the recorder, transcribes and delivers,
    // reporting its stages. A stop request (quit deadline, teardown) asks
    // it to give up; it then fails, naming the kept audio.
    std::function<std::expected<SessionOutcome, VoiceCaptureFailure>(StageReporter,
                                                                     std::stop_token)>
        finish;
    // The input level on the display scale (0...1), none when unknown.
    std::function<std::optional<double>()> readLevel;
    // Blocking, on a worker: none while the recorder lives.
    std::function<std::optional<QuickNoteRecorderExit>()> recorderExit;
    // The audio of the capture being finished, once it exists.
    std::function<std::optional<std::string>()> inFlightAudioPath;
    // Writes the durable record that audio was kept at `path` for
    // `reason`; true when it was written.
    std::function<bool(const std::string& path, const std::string& reason)> recordKeptAudio;
    // Blocking, on a worker: cancels a launching or recording capture;
    // safe when nothing runs.
    std::function<void()> cancel;
    // Read once per press.
    std::function<QuickNoteActivationMode()> activationMode;
    std::function<void()> duckOutput;
    std::function<void()> restoreOutput;
    // Read once per press-to-start capture; none: no silence stop.
    std::function<std::optional<SilenceStopPolicy>()> silenceStop;
    // Hands a kept recording to the application's import; true when taken.
    std::function<bool(const std::string& path)> importAudio;
    // One diagnostic line (no line feed). Empty: "[quicknote-hud] " + the
    // line on standard error.
    std::function<void(std::string_view)> log;
    // Every time the machine compares. Empty: the system clock.
    std::function<Instant()> now;
  };

  struct SessionState {
    enum class Kind { idle, starting, capturing, finishing, toast };

    Kind kind = Kind::idle;
    // capturing: when recording was confirmed.
    Instant startedAt{};
    // finishing: transcribing or delivering only.
    QuickNoteFinishStage stage = QuickNoteFinishStage::transcribing();
    // finishing: what the display says about the speech model.
    std::optional<QuickNoteModelPrep> modelPrep;
    // finishing, waitingForDownload: what the engine waits for, when it
    // said.
    std::optional<library::SpeechModelWait> modelWait;
    // toast: the toast shown.
    Toast toast;

    static SessionState idle() { return {}; }
    static SessionState starting() { return of(Kind::starting); }
    static SessionState capturing(Instant startedAt) {
      SessionState state = of(Kind::capturing);
      state.startedAt = startedAt;
      return state;
    }
    static SessionState finishing(QuickNoteFinishStage stage,
                                  std::optional<QuickNoteModelPrep> modelPrep,
                                  std::optional<library::SpeechModelWait> modelWait = {}) {
      SessionState state = of(Kind::finishing);
      state.stage = std::move(stage);
      state.modelPrep = modelPrep;
      state.modelWait = std::move(modelWait);
      return state;
    }
    static SessionState showing(Toast toast) {
      SessionState state = of(Kind::toast);
      state.toast = std::move(toast);
      return state;
    }

    // starting, capturing and finishing.
    bool isActive() const {
      return kind == Kind::starting || kind == Kind::capturing || kind == Kind::finishing;
    }
    friend bool operator==(const SessionState&, const SessionState&) = default;

   private:
    static SessionState of(Kind kind) {
      SessionState state;
      state.kind = kind;
      return state;
    }
  };

  enum class TerminationDecision { terminateNow, waitForCapture };

  // Starts idle. `copy` is Copy::quickNote() or Copy::dictation(), `timing`
  // Timing::quickNote() or Timing::dictation() (or an adjusted copy).
  // Requires: `scheduler` outlives the machine and runs its work on this
  // thread; Deps' blocking calls return (finish and start once their stop
  // is requested or cancel ran) so the destructor's join ends.
  QuickNoteSessionMachine(Deps deps, Timing timing, Copy copy, app::SettingsScheduler& scheduler);
  // Tears down (as teardown()), then waits for the machine's workers.
  ~QuickNoteSessionMachine();
  QuickNoteSessionMachine(const QuickNoteSessionMachine&) = delete;
  QuickNoteSessionMachine& operator=(const QuickNoteSessionMachine&) = delete;

  const SessionState& state() const;
  // A quit waits for this capture.
  bool quitPending() const;
  // What the display shows now; none: no display.
  std::optional<HUDViewState> hudState() const;
  // Called with hudState() after every change of state, when the starting
  // display falls due, after every level tick and when a quit starts to
  // wait.
  void setOnHUDState(std::function<void(const std::optional<HUDViewState>&)> sink);

  void handle(HotkeyEvent event);
  void hotkeyPressed();
  void hotkeyReleased();
  // The user closed the toast; while the display waits for the speech
  // model (waitingForDownload), the user stopped that wait: the finish is
  // given up and its audio kept, as after any failed transcription.
  void dismissToast();
  // The user chose Import on a toast offering `path`; anything else does
  // nothing.
  void importKeptAudio(const std::string& path);
  // terminateNow unless a capture records or is finished: then
  // waitForCapture, and `reply` is called once, on this thread, with true
  // (quit) or false (stay: a failure whose audio the user must act on), at
  // the latest quitGrace + quitCancelReserve seconds later. A second quit
  // while one waits answers the first true and is terminateNow itself.
  TerminationDecision prepareForTermination(std::function<void(bool)> reply);
  // The owner goes away: everything stops, a waiting quit is answered true,
  // an active capture is cancelled; later completions change nothing.
  void teardown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace klovi::voice
