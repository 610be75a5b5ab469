/*
 * Compares file versions by their status fields, and opens folder handles through the POSIX file
 * system.
 */
#include "klovi/platform/folder_handle.h"

#include "klovi/platform/file_system.h"

namespace klovi::platform {

// Any differing field, including the change time, makes it another version, even when size and
// modification time match.
bool LeafStatus::sameVersion(const LeafStatus& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modifiedSec == other.modifiedSec && modifiedNsec == other.modifiedNsec &&
         changedSec == other.changedSec && changedNsec == other.changedNsec;
}

std::expected<std::unique_ptr<FolderHandle>, Error> FolderHandle::open(const std::string& path) {
  return FileSystem::posix().openFolder(path);
}

}  // namespace klovi::platform
