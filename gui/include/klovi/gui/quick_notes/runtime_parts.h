// gui::quick_notes::RuntimeParts: what the quick-note and dictation runtimes
// of klovi-app are mounted over: the one capture controller, where the
// settings and the state live, the output ducker both share, the import
// hook for kept recordings, the hotkey registrar of the runtime and the
// process's hotkey suspension, and the seams the settings are read through.
//
// Threading: a plain value, made and used on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/app/settings/settings_scheduler.h"
#include "klovi/gui/quick_notes/quick_note_hud_presenter.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"
#include "klovi/voice/capture/output_ducker.h"
#include "klovi/voice/capture/quick_note_session_machine.h"
#include "klovi/voice/capture/session_deps_params.h"
#include "klovi/voice/capture/voice_capture_controller.h"
#include "klovi/voice/dictation/hotkey_registrar.h"
#include "klovi/voice/dictation/hotkey_suspension.h"

namespace klovi::gui::quick_notes {

struct RuntimeParts {
  // Required; shared with the stack.
  std::shared_ptr<klovi::voice::VoiceCaptureController> controller;
  std::string configEnvPath;
  std::string stateDir;
  std::map<std::string, std::string> processEnv;
  // None: nothing is lowered.
  std::shared_ptr<klovi::voice::OutputDucker> outputDucker;
  // Main thread; true when the import took the file.
  std::function<bool(const std::string& path)> importAudio;
  // Required: the runtime's own registrar (one hotkey each).
  std::shared_ptr<klovi::voice::HotkeyRegistrar> registrar;
  // None: the hotkey is not enrolled (nothing takes it down).
  klovi::voice::HotkeySuspension* suspension = nullptr;
  // Each must outlive the runtime.
  platform::Services* sys = nullptr;
  library::RefusalLog* refusals = nullptr;
  klovi::app::KeptQuickNoteAudio::Registry* keptAudio = nullptr;
  // The session machine's timers; none: the main queue.
  klovi::app::SettingsScheduler* scheduler = nullptr;
};

// The session machine's dependency parameters these parts give.
klovi::voice::SessionDepsParams sessionDepsParams(const RuntimeParts& parts);

// The session machine's timers: the parts' scheduler, else the main queue.
klovi::app::SettingsScheduler& sessionScheduler(const RuntimeParts& parts);

// Shows `machine` through `presenter`: close and Import go to the machine,
// every state is drawn, and each toast is logged once through `log` (what
// the user was told, for a report). Both must outlive the wiring.
void presentThrough(klovi::voice::QuickNoteSessionMachine& machine,
                    QuickNoteHUDPresenter& presenter, std::function<void(const std::string&)> log);

}  // namespace klovi::gui::quick_notes
