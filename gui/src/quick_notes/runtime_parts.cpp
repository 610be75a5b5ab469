/*
 * Connects a quick-note session machine to its surroundings: it copies the runtime parts into the
 * session's parameters, picks the scheduler, and ties the machine to the HUD presenter in both
 * directions.
 */
#include "klovi/gui/quick_notes/runtime_parts.h"

#include <utility>

namespace klovi::gui::quick_notes {

klovi::voice::SessionDepsParams sessionDepsParams(const RuntimeParts& parts) {
  platform::Services& sys = *parts.sys;
  klovi::voice::SessionDepsParams params;
  params.controller = parts.controller;
  params.configEnvPath = parts.configEnvPath;
  params.stateDir = parts.stateDir;
  params.processEnv = parts.processEnv;
  params.outputDucker = parts.outputDucker;
  params.importAudio = parts.importAudio;
  params.keptAudio = parts.keptAudio;
  params.fs = &sys.fs;
  params.system = &sys.env;
  params.refusals = parts.refusals;
  params.clock = &sys.clock;
  return params;
}

klovi::app::SettingsScheduler& sessionScheduler(const RuntimeParts& parts) {
  // Without a scheduler in the parts, the main queue's is used.
  return parts.scheduler ? *parts.scheduler : klovi::app::SettingsScheduler::mainQueue();
}

void presentThrough(klovi::voice::QuickNoteSessionMachine& machine,
                    QuickNoteHUDPresenter& presenter, std::function<void(const std::string&)> log) {
  // Machine and presenter hold references to each other through these callbacks, so neither may be
  // called after the other is gone.
  presenter.onDismiss = [&machine] { machine.dismissToast(); };
  presenter.onImport = [&machine](const std::string& path) { machine.importKeptAudio(path); };
  machine.setOnHUDState([&presenter, log = std::move(log), lastToast = std::string()](
                            const std::optional<klovi::voice::HUDViewState>& state) mutable {
    presenter.render(state);
    const bool toast = state && state->indicator == klovi::voice::HUDViewState::Indicator::none;
    // A repeated toast is logged once in a row: "Saved", "Saved", no state, "Saved" gives two
    // lines, as the state between clears `lastToast`.
    if (toast && state->text != lastToast) log("toast: " + state->text);
    lastToast = toast ? state->text : std::string();
  });
}

}  // namespace klovi::gui::quick_notes
