// The recorder's owner-only state folder: ".local/state/klovi" under the
// user's home folder (HOME, else the user database; KLOVI_STATE_DIR does not
// move it), where the notification journal, the permission word and the
// desktop's notification lists live.
//
// Every failure is silent: later writes into the folder report their own.
// Thread-safe as the FileSystem given.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "klovi/platform/clock.h"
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

// How a lock of the state folder is polled.
struct PolledLock {
  int attempts;
  std::chrono::milliseconds pause;
  // Whether a failure other than a holder (wouldBlock) is retried as well;
  // otherwise the body runs at once, unguarded.
  bool retryEveryFailure;
};

// Runs `body` holding an exclusive lock on the file `lockName` in `dir`
// (made owner-only; the file is created 0600). A lock file that cannot be
// opened runs the body unguarded. Answers false, without running the body,
// when every attempt found the lock held. Blocks for at most the attempts'
// pauses.
bool withPolledLock(platform::FileSystem& fs, platform::Clock& clock, const std::string& dir,
                    const std::string& lockName, const PolledLock& rule,
                    const std::function<void()>& body);

}  // namespace klovi::recorder
