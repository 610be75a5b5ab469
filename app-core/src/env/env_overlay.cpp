/*
 * Builds a child process's environment from a base and the settings file. childEnvironment parses
 * the file, apply lays the permitted values over the base, and the state folder is set last.
 */
#include "klovi/app/env/env_overlay.h"

#include "klovi/library/env_file_deny_list.h"
#include "klovi/library/env_file_reader.h"

namespace klovi::app {

const std::set<std::string>& EnvOverlay::protectedKeys() {
  // These keep their base values, so a settings file cannot change where the child looks for
  // programs, its home or temporary files.
  static const std::set<std::string> keys{"PATH", "HOME", "TMPDIR"};
  return keys;
}

EnvOverlay::Env EnvOverlay::apply(const Env& overlay, Env base) {
  for (const auto& [key, value] : overlay) {
    // The reader already refuses deny-listed names; an overlay from any other
    // source must not bring them in either.
    if (library::EnvFileDenyList::isDenied(key) || protectedKeys().contains(key)) continue;
    // The overlay wins: a base of LANG=C with an overlay of LANG=de gives de.
    base[key] = value;
  }
  return base;
}

EnvOverlay::Env EnvOverlay::childEnvironment(platform::FileSystem& fs,
                                             platform::Environment& system,
                                             library::RefusalLog& refusals,
                                             const std::string& configEnvPath,
                                             const std::string& stateDir, Env base) {
  const auto home = library::EnvFileReader::defaultHome(system.variables(), system);
  auto env =
      apply(library::EnvFileReader::parse(fs, configEnvPath, home, refusals), std::move(base));
  // Set after the merge so that a value in the file cannot replace it.
  env["KLOVI_STATE_DIR"] = stateDir;
  return env;
}

}  // namespace klovi::app
