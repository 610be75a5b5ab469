// Whether other audio is lowered while capturing: the settings file's
// KLOVI_QUICKNOTE_DUCK_OUTPUT, read afresh on every call.
//
// Threading: any thread; blocks on the file system.
#pragma once

#include <string>

#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::voice {

// The settings screen's rule (app::OutputDuckingSetting): a missing
// settings file gives true, one that exists but cannot be read as text (a
// folder, no permission, not UTF-8, too large) false; otherwise the key
// decides: absent true, "0" false, anything else true. The settings reader
// takes its home folder from `system`. Never fails.
bool outputDuckingEnabled(const std::string& configEnvPath, platform::FileSystem& fs,
                          platform::Environment& system);

}  // namespace klovi::voice
