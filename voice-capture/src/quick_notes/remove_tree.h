// Removing a capture folder with everything in it, through the platform
// seam: what the controller does with spent audio and the sweeper with old
// kept audio.
#pragma once

#include <expected>
#include <string>

#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"

namespace klovi::voice::internal {

// Removes `path`: a file or link itself (a link is never followed), a
// folder after its entries, depth first. The first failure ends the walk
// and is returned; what was removed before it stays removed.
[[nodiscard]] std::expected<void, platform::Error> removeTree(platform::FileSystem& fs,
                                                              const std::string& path);

}  // namespace klovi::voice::internal
