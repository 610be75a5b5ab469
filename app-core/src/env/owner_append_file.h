// app::internal::openOwnerAppendFile: a shared log or ledger of the state
// folder opened for appending, as the import writes them: created with mode
// 0600 when missing, never through a symbolic link, and only when it is a
// regular file (a FIFO or device is refused without blocking).
#pragma once

#include <memory>
#include <string>

#include "klovi/platform/file.h"
#include "klovi/platform/file_system.h"

namespace klovi::app::internal {

// The open file, its mode tightened to 0600; null when it cannot be opened
// or is not a regular file.
inline std::unique_ptr<platform::File> openOwnerAppendFile(platform::FileSystem& fs,
                                                           const std::string& path) {
  auto file = fs.open(
      path, {.append = true, .create = true, .noFollow = true, .nonBlocking = true, .mode = 0600});
  if (!file) return nullptr;
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return nullptr;
  // An older writer may have made the file with looser bits; a file whose
  // mode cannot be changed is still written.
  if (status->mode != 0600) (void)fs.setMode(path, 0600);
  return std::move(*file);
}

}  // namespace klovi::app::internal
