/*
 * Walks a folder tree and records each visited entry as a tagged string, so a file holding "d"
 * ("f:d") never equals a folder ("d").
 */
#include "tree_state.h"

#include <filesystem>
#include <system_error>

#include "klovi/testing/file_contents.h"

namespace klovi::bundle::testing {

TreeState treeState(const std::string& folder) {
  namespace fs = std::filesystem;
  TreeState state;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    const std::string relative = fs::relative(entry, folder).string();
    // Tested before is_directory(), which follows links: a link to a folder would otherwise be
    // recorded as "d".
    if (it->is_symlink()) {
      state[relative] = "l:" + fs::read_symlink(entry).string();
    } else if (it->is_directory()) {
      state[relative] = "d";
    } else {
      state[relative] = "f:" + klovi::testing::readFile(entry.string());
    }
  }
  return state;
}

}  // namespace klovi::bundle::testing
