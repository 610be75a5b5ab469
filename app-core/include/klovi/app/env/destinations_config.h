// app::DestinationsConfig: the environment with which every part of the
// application locates and loads destinations.json, and the file's path for
// such an environment.
//
// Threading: pure functions of their arguments and the files they read;
// any thread.
#pragma once

#include <map>
#include <string>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class DestinationsConfig {
 public:
  using Env = std::map<std::string, std::string>;

  DestinationsConfig() = delete;

  // `processEnv` with HOME set to `home` and KLOVI_NOTES_DIR decided: a
  // non-blank process value stands (the settings file is then not read);
  // else the settings file's non-empty KLOVI_NOTES_DIR (a leading "~/"
  // expanded with the running process's own home, not `home`); else the
  // key is removed. No other key of the settings file is taken. Refused
  // settings-file keys go to `refusals`. Never fails; a missing or
  // unreadable settings file counts as empty.
  static Env loaderEnv(platform::FileSystem& fs, platform::Environment& system,
                       library::RefusalLog& refusals, const std::string& home,
                       const std::string& configEnvPath, Env processEnv);

  // The path of destinations.json for `env`: KLOVI_DESTINATIONS_FILE trimmed
  // when not blank, else HOME trimmed (the system's home when blank) +
  // "/.config/klovi/destinations.json".
  static std::string storePath(const Env& env, platform::Environment& system);
};

}  // namespace klovi::app
