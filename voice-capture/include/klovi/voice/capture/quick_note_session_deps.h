// voice::QuickNoteSessionDeps: the dependency set of the quick-note
// hotkey's session machine. Start and finish run a quick-note capture
// through the shared controller; the level, the recorder's exit, the kept
// audio, the ducker, the silence stop and the activation mode
// (KLOVI_QUICKNOTE_ACTIVATION) are read through the same parts the
// dictation set uses, each setting afresh on every call.
//
// Threading: makeDeps() from any thread; the set's calls as the session
// machine makes them (its blocking calls off the main thread).
#pragma once

#include <string_view>

#include "klovi/voice/capture/quick_note_session_machine.h"
#include "klovi/voice/capture/session_deps_params.h"

namespace klovi::voice {

struct QuickNoteSessionDeps {
  static constexpr std::string_view kLogPrefix = "[quicknote-hud] ";

  // The quick-note dependency set: start is startQuickNote() of kind
  // quickNote, finish is finishQuickNote() (the outcome or the error
  // unchanged). Holds no state but what `params` shares.
  // Requires: params.controller and the readers and clock of `params` are set.
  static QuickNoteSessionMachine::Deps makeDeps(SessionDepsParams params);
};

}  // namespace klovi::voice
