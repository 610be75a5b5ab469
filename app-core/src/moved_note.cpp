/*
 * Finds the note that mentions a given audio path by walking a folder tree and searching the text
 * of its Markdown files. It succeeds only on a single match, and a second one ends the walk as
 * ambiguous. A stop request, an exceeded limit or an unreadable folder ends it as not found even
 * after a match, since the rest might hold another.
 */
#include "klovi/app/moved_note.h"

#include <vector>

namespace klovi::app {
namespace {

// Applies at any depth below the root; the root's own name is not tested.
bool skippedFolder(const std::string& name) {
  return name == ".trash" || name == ".obsidian" || name == ".recordings";
}

}  // namespace

MovedNote::Result MovedNote::search(platform::FileSystem& fs, const std::string& audio,
                                    const std::string& root, std::size_t maxFiles,
                                    std::size_t maxEntries, std::uint64_t maxTotalBytes,
                                    std::stop_token stop) {
  const Result none = Result::missing(Miss::notFound);
  if (audio.empty() || audio.size() > kMaxAudioPathBytes) return none;
  auto rootStatus = fs.lstat(root);
  if (!rootStatus || !rootStatus->isDirectory()) return none;

  std::vector<std::string> folders = {root};
  std::size_t files = 0;
  std::size_t entries = 0;
  std::uint64_t bytes = 0;
  std::optional<std::string> found;
  while (!folders.empty()) {
    if (stop.stop_requested()) return none;
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    auto listed = fs.listDirectory(folder);
    // An unreadable folder inside the walk means the walk is not whole.
    if (!listed) return none;
    for (const platform::DirEntry& entry : *listed) {
      if (entry.name == "." || entry.name == "..") continue;
      // Counts folders and files of other kinds too, so a tree with few notes is still bounded.
      if (++entries > maxEntries) return none;
      const std::string path = folder == "/" ? "/" + entry.name : folder + "/" + entry.name;
      if (entry.type == platform::FileType::directory) {
        if (!skippedFolder(entry.name)) folders.push_back(path);
        continue;
      }
      if (entry.type != platform::FileType::regular || !entry.name.ends_with(".md")) continue;
      if (++files > maxFiles) return none;
      // The entry may have changed since it was listed, so links are refused, a pipe cannot block,
      // and the type is checked again on the open file.
      auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
      if (!file) continue;
      auto status = (*file)->stat();
      if (!status || !status->isRegular()) continue;
      const std::uint64_t take = std::min<std::uint64_t>(status->size, kMaxNoteBytes);
      // Tested before reading, with the size to be read: at a limit of 100 with 90 spent, a
      // 20-byte note ends the search.
      if (bytes + take > maxTotalBytes) return none;
      auto text = (*file)->readAll(take);
      if (!text) continue;
      bytes += text->size();
      if (text->find(audio) == std::string::npos) continue;
      if (found) return Result::missing(Miss::several);
      found = path;
    }
  }
  if (stop.stop_requested() || !found) return none;
  return Result::foundAt(*found);
}

}  // namespace klovi::app
