/*
 * Works out where the sidecar file for a failed summary belongs and prepares its folder; writing
 * the file is left to the caller.
 */
#include "klovi/engine/import_failure_sidecar.h"

#include "klovi/engine/usage_ledger.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::engine::ImportFailureSidecar {

std::optional<std::string> path(std::string_view rawMarker, platform::Environment& env) {
  const std::string_view marker = platform::unicode::trimWhiteSpace(rawMarker);
  // The marker becomes part of a single file name, so one with a slash, which would add folder
  // levels, gives no path.
  if (marker.empty() || marker.find('/') != std::string_view::npos || marker == "." ||
      marker == "..") {
    return std::nullopt;
  }
  return platform::joinPath(platform::joinPath(usageStateDirectory(env), directoryName),
                            std::string(marker) + ".summary.failed");
}

Action action(bool summaryFailed, std::string_view marker, platform::Environment& env) {
  // Without a failure the action is empty, whatever the marker.
  if (!summaryFailed) return {};
  return Action{path(marker, env)};
}

void prepareDirectory(platform::FileSystem& fs, const std::string& sidecarPath) {
  // A bare file name has no folder to prepare.
  if (sidecarPath.find('/') == std::string::npos) return;
  const std::string folder = platform::parentPath(sidecarPath);
  // A folder that cannot be made shows up as the write's own failure.
  (void)fs.createDirectories(folder, 0700);
  // Runs even if the folder already existed, when the mode given above would not change it.
  restrictToOwner(fs, folder);
}

}  // namespace klovi::engine::ImportFailureSidecar
