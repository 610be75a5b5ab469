// Where the speech library's own log lines go. whisper.cpp writes its
// loading and decoding chatter to one log hook for the whole process; the
// engine's standard error, where the application reads the engine's own
// lines and takes the last unknown one for a failure's reason, gets them
// only when KLOVI_DEBUG asks for diagnostics.
//
// Thread-safe; the latest call decides for the whole process.
#pragma once

#include "klovi/platform/environment.h"

namespace klovi::engine::internal {

// Installs the hook (once) and lets it write to standard error exactly when
// KLOVI_DEBUG of `env` is set and not empty.
void routeSpeechLibraryLog(platform::Environment& env);

}  // namespace klovi::engine::internal
