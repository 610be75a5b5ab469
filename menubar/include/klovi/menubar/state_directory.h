// menubar::StateDirectory: where the state directory is (the status files
// of the other programs, the transcription log), found anew at every call so
// that a change of the settings file or the environment counts at once, and
// how it is made safe before the helper creates anything in it.
//
// Threading: any thread; every call reads the environment and the file
// system afresh.
#pragma once

#include <string>
#include <string_view>

#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::menubar {

struct StateDirectory {
  // The home folder the helper goes by: HOME when the environment sets it,
  // else the user database's; empty when neither knows one.
  static std::string home(platform::Environment& env);

  // `path` with a leading "~" (the home folder) or "~name" (that user's
  // home folder, from the user database) expanded; a user it does not know,
  // and every other path, unchanged.
  static std::string expandTilde(std::string_view path, platform::Environment& env);

  // The first that is set and not empty: KLOVI_STATE_DIR of the
  // environment (tilde expanded); KLOVI_STATE_DIR of the settings file
  // <home>/.config/klovi/env (library::EnvFileReader's grammar, as it
  // stands); XDG_STATE_HOME of the environment
  // (tilde expanded) + "/klovi"; "~/.local/state/klovi" expanded. Neither
  // checked nor created. Never fails.
  static std::string resolve(platform::Environment& env, platform::FileSystem& fs);

  // Creates `path` with its missing parents (errors ignored: an existing
  // folder is the usual case), then tighten(). Never fails.
  static void secure(const std::string& path, platform::FileSystem& fs);

  // Removes group and other permission bits from the folder `path` names
  // (links resolved), keeping the owner, set-id and sticky bits; nothing
  // when it is no folder or anything fails.
  static void tighten(const std::string& path, platform::FileSystem& fs);
};

}  // namespace klovi::menubar
