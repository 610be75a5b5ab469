// Pieces shared by the two FileSystem implementations.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <string>

#include "klovi/platform/file.h"
#include "klovi/platform/file_system.h"

namespace klovi::platform::internal {

FileStatus toFileStatus(const struct stat& st);
// The same from statx(2), with the birth time when the file system reports
// one.
FileStatus toFileStatus(const struct statx& sx);

// mkdir -p over any FileSystem's createDirectory and stat.
[[nodiscard]] std::expected<void, Error> createDirectoriesVia(FileSystem& fs,
                                                              const std::string& path,
                                                              std::uint32_t mode);

}  // namespace klovi::platform::internal
