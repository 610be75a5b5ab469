#include "quick_notes/remove_tree.h"

#include "klovi/platform/file_util.h"

namespace klovi::voice::internal {

std::expected<void, platform::Error> removeTree(platform::FileSystem& fs, const std::string& path) {
  auto status = fs.lstat(path);
  if (!status) return std::unexpected(status.error());
  if (!status->isDirectory()) return fs.unlink(path);
  auto children = fs.listDirectory(path);
  if (!children) return std::unexpected(children.error());
  for (const platform::DirEntry& child : *children) {
    auto gone = removeTree(fs, platform::joinPath(path, child.name));
    if (!gone) return gone;
  }
  return fs.removeDirectory(path);
}

}  // namespace klovi::voice::internal
