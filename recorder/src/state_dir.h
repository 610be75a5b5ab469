// The recorder's owner-only state folder: ".local/state/klovi" under the
// user's home folder (HOME, else the user database; KLOVI_STATE_DIR does not
// move it), where the notification journal, the permission word and the
// desktop's notification lists live.
//
// Every failure is silent: later writes into the folder report their own.
// Thread-safe as the FileSystem given.
#pragma once

#include <string>

#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::recorder {

// The user's home folder (HOME, else the user database); empty when none
// is known.
std::string homeDir(platform::Environment& env);

// The folder; empty when no home folder is known.
std::string notifyStateDir(platform::Environment& env);

// Creates `dir` with its missing parents, then tightens it.
void secureStateDir(platform::FileSystem& fs, const std::string& dir);

// Clears the group and other bits of the folder `path` points to (links
// resolved); a folder already owner-only and every non-folder stay as they
// are.
void tightenDirectoryPermissions(platform::FileSystem& fs, const std::string& path);

}  // namespace klovi::recorder
