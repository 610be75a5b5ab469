// The POSIX FolderHandle, which PosixFileSystem::openFolder hands out.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "klovi/platform/error.h"
#include "klovi/platform/folder_handle.h"

namespace klovi::platform::internal {

// open(2) of `path` read-only and non-blocking as a directory. Errors: those
// of open(2).
[[nodiscard]] std::expected<std::unique_ptr<FolderHandle>, Error> openPosixFolder(
    const std::string& path);

}  // namespace klovi::platform::internal
