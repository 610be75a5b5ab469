// app::EnvOverlay: the environment of every child process the application
// starts: a base environment (the application's own) overlaid with the
// settings file's keys, never letting the file change PATH, HOME, TMPDIR or
// a shell-sensitive name, and always carrying the caller's state folder.
//
// Threading: pure functions over their arguments (the settings file is read
// afresh on every call); any thread.
#pragma once

#include <map>
#include <set>
#include <string>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class EnvOverlay {
 public:
  EnvOverlay() = delete;

  using Env = std::map<std::string, std::string>;

  // The keys a settings-file value never reaches a child for: "PATH",
  // "HOME", "TMPDIR".
  static const std::set<std::string>& protectedKeys();

  // `base` with every key of `overlay` set to its value, except names on the
  // deny list (EnvFileDenyList) and protectedKeys(), which keep the base's
  // value or stay absent.
  static Env apply(const Env& overlay, Env base);

  // `base` overlaid with the settings file at `configEnvPath` (its `~/`
  // values expanded against HOME of `system`'s own environment, else the
  // user's home folder), then KLOVI_STATE_DIR set to `stateDir`. Never
  // fails: a missing or unreadable file contributes nothing. Refused keys
  // go to `refusals`.
  static Env childEnvironment(platform::FileSystem& fs, platform::Environment& system,
                              library::RefusalLog& refusals, const std::string& configEnvPath,
                              const std::string& stateDir, Env base);
};

}  // namespace klovi::app
