#include "files/marker_hunt.h"

#include <algorithm>

#include "klovi/delivery/core/obsidian_note_text.h"
#include "klovi/platform/file_util.h"

namespace klovi::delivery {
namespace {

constexpr size_t kChunkBytes = 1 << 20;

bool isExcluded(std::string_view name) {
  return std::find(huntExcludedDirectories.begin(), huntExcludedDirectories.end(), name) !=
         huntExcludedDirectories.end();
}

// Whether the regular file at `path` holds `needle`. Read in chunks that
// overlap by the needle's length less one, so a long note never has to sit
// in memory whole and a match across a chunk border is still seen. A file
// that cannot be opened or read counts as no match.
bool fileContains(platform::FileSystem& fs, const std::string& path, std::string_view needle) {
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return false;
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) return false;
  std::string window;
  uint64_t offset = 0;
  while (true) {
    auto chunk = (*file)->readAt(offset, kChunkBytes);
    if (!chunk) return false;
    if (chunk->empty()) return false;
    offset += chunk->size();
    window += *chunk;
    if (window.find(needle) != std::string::npos) return true;
    if (window.size() >= needle.size()) window.erase(0, window.size() - (needle.size() - 1));
  }
}

}  // namespace

MarkerHuntResult huntMarker(platform::FileSystem& fs, std::string_view markerId,
                            const std::string& vaultPath) {
  const std::string needle = ObsidianNoteText::marker(markerId);
  std::vector<std::string> found;
  auto walked = platform::walkTree(fs, vaultPath, [&](const platform::WalkEntry& entry) {
    switch (entry.type) {
      case platform::FileType::symlink:
        return platform::WalkAction::next;  // never followed, never searched
      case platform::FileType::directory:
        return isExcluded(entry.name) ? platform::WalkAction::skipSubtree
                                      : platform::WalkAction::next;
      case platform::FileType::regular:
        if (!entry.name.ends_with(".md")) return platform::WalkAction::next;
        if (!fileContains(fs, entry.path, needle)) return platform::WalkAction::next;
        found.push_back(entry.path);
        return found.size() >= 2 ? platform::WalkAction::stop : platform::WalkAction::next;
      default:
        return platform::WalkAction::next;
    }
  });
  if (!walked) return MarkerHuntResult::notFound();
  if (found.size() >= 2) return MarkerHuntResult::ambiguous(found[0], found[1]);
  if (found.size() == 1) return MarkerHuntResult::resolved(found[0]);
  return MarkerHuntResult::notFound();
}

}  // namespace klovi::delivery
