// The fields a quick-note and a dictation session's dependency sets share;
// each set then fills in its own start, finish and activation mode.
#pragma once

#include <string_view>

#include "klovi/voice/capture/quick_note_session_machine.h"
#include "klovi/voice/capture/session_deps_params.h"

namespace klovi::voice::internal {

// Every field but start, finish and activationMode. `logPrefix` prefixes
// the standard-error lines when `params.log` is empty.
QuickNoteSessionMachine::Deps commonSessionDeps(const SessionDepsParams& params,
                                                std::string_view logPrefix);

}  // namespace klovi::voice::internal
