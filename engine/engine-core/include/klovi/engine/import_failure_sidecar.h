// ImportFailureSidecar: where the summary-failure sidecar of an import goes.
// A recorded meeting keeps its sidecar beside its audio; an import usually
// has no audio of its own, so its sidecar lives in the state folder, under
// "import-failures", named after the run's marker:
// <state>/import-failures/<marker>.summary.failed. The file's bytes are the
// shared sidecar's (engine/summarize/FORMAT.md).
//
// Any thread; prepareDirectory() blocks on the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine::ImportFailureSidecar {

inline constexpr std::string_view directoryName = "import-failures";

// The sidecar path of `marker` (trimmed of white space) in the state folder
// of `env` (usage_ledger.h: KLOVI_STATE_DIR, else ~/.local/state/klovi).
// None when the trimmed marker is empty, holds "/", or is "." or "..".
std::optional<std::string> path(std::string_view marker, platform::Environment& env);

// What the apply flow does about the sidecar: write it at a path, or not.
struct Action {
  std::optional<std::string> writePath;  // none: no sidecar
  friend bool operator==(const Action&, const Action&) = default;
};
// Writes at path(marker) when the summary failed and there is a path.
Action action(bool summaryFailed, std::string_view marker, platform::Environment& env);

// Creates the sidecar's folder (with its parents) and takes the group and
// other permission bits off it. A folder that cannot be created is left to
// the write to report; the restriction is tried in any case. Does nothing
// for a path without a folder part.
void prepareDirectory(platform::FileSystem& fs, const std::string& sidecarPath);

}  // namespace klovi::engine::ImportFailureSidecar
