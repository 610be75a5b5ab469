// library::StateDirectory: where the per-user state folder is, the one place
// where every Klovi process meets (ledgers, receipts, status files, logs).
//
// Threading: stateless; call from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::library {

class StateDirectory {
 public:
  StateDirectory() = delete;

  // The state folder, first match wins: KLOVI_STATE_DIR of `env` when
  // non-empty (as written); KLOVI_STATE_DIR of the settings file
  // <home>/.config/klovi/env when non-empty (home-expanded by the reader);
  // $XDG_STATE_HOME/klovi when XDG_STATE_HOME is non-empty; else
  // <home>/.local/state/klovi. The home folder is `home` when given, else
  // HOME of `env` when present (even empty), else the one `system` reports.
  // Paths are joined as plain text, never normalised. Creates nothing and
  // never fails; refused settings-file keys go to `refusals`.
  static std::string resolve(const std::map<std::string, std::string>& env,
                             const std::optional<std::string>& home, platform::FileSystem& fs,
                             platform::Environment& system, RefusalLog& refusals);
};

}  // namespace klovi::library
