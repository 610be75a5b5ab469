/*
 * Searches a folder tree for the one Markdown note that mentions a given audio file. The walk is
 * depth first and hands each Markdown file to a chunked text search for either of two anchors. It
 * answers only when it has seen everything it should: an unreadable folder or file, a limit passed
 * or a stop request all end in "not found", because a second match might lie in the part not seen.
 * Two matches end it at once as "several".
 */
#include "klovi/app/notes/moved_note.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <span>
#include <vector>

#include "klovi/delivery/core/obsidian_summary_block.h"

namespace klovi::app {
namespace {

constexpr std::size_t kChunk = 16384;

// Matched by exact name at any depth below the root. Skipping these does not make the walk
// incomplete.
bool skippedFolder(const std::string& name) {
  return name == ".trash" || name == ".obsidian" || name == ".recordings";
}

// Ignores case, so "a.MD" counts, and so does a file named just ".md".
bool isMarkdown(const std::string& name) {
  if (name.size() < 3) return false;
  const std::string_view ext = std::string_view(name).substr(name.size() - 3);
  return ext[0] == '.' && std::tolower(static_cast<unsigned char>(ext[1])) == 'm' &&
         std::tolower(static_cast<unsigned char>(ext[2])) == 'd';
}

// Whether the file carries one of `needles`; none when it cannot be read
// whole within the limits, or the search is stopped.
std::optional<bool> carries(platform::FileSystem& fs, std::span<const std::string> needles,
                            const std::string& path, std::int64_t& unread, std::stop_token stop) {
  // A symbolic link is not followed, and a pipe cannot block the open. The type is checked again
  // on the opened file, as it may have changed since the listing.
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return std::nullopt;
  auto status = (*file)->stat();
  if (!status || !status->isRegular() || status->size > MovedNote::kMaxNoteBytes) {
    return std::nullopt;
  }
  std::size_t longest = 0;
  for (const std::string& needle : needles) longest = std::max(longest, needle.size());
  // A needle split across two chunks is still seen.
  const std::size_t overlap = longest >= 2 ? longest - 1 : 0;
  std::string window;
  std::uint64_t total = 0;
  if (stop.stop_requested()) return std::nullopt;
  for (;;) {
    auto chunk = (*file)->read(kChunk);
    if (!chunk) return std::nullopt;
    // An empty chunk is the end of the file, so false is returned only after all of it has been
    // read.
    if (chunk->empty()) return false;
    total += chunk->size();
    // The budget is shared by all files of one search through the reference. It is signed so that
    // overspending shows as a negative value instead of wrapping.
    unread -= static_cast<std::int64_t>(chunk->size());
    // The size is tested again while reading, since the file can grow after stat.
    if (total > MovedNote::kMaxNoteBytes || unread < 0) return std::nullopt;
    window += *chunk;
    for (const std::string& needle : needles) {
      if (window.find(needle) != std::string::npos) return true;
    }
    // With a longest needle of 10 bytes the last 9 are kept: enough to complete a match in the
    // next chunk, and too few to hold that needle whole.
    if (window.size() > overlap) window.erase(0, window.size() - overlap);
    if (stop.stop_requested()) return std::nullopt;
  }
}

}  // namespace

std::string_view MovedNote::message(Miss miss) {
  return miss == Miss::several ? "More than one note matches, so nothing changed."
                               : "Couldn't find this note.";
}

MovedNote::Result MovedNote::search(platform::FileSystem& fs, const std::string& audio,
                                    const std::string& root, std::size_t maxFiles,
                                    std::size_t maxEntries, std::uint64_t maxTotalBytes,
                                    std::stop_token stop) {
  const Result none = Result::missing(Miss::notFound);
  if (audio.empty() || audio.size() > kMaxAudioPathBytes) return none;
  // lstat does not follow links, so a root that is itself a symbolic link is refused.
  auto rootStatus = fs.lstat(root);
  if (!rootStatus || !rootStatus->isDirectory()) return none;

  const std::array<std::string, 2> needles = delivery::ObsidianSummaryBlock::audioAnchors(audio);
  struct Folder {
    std::string path;
    int depth;
  };
  std::vector<Folder> folders = {{root, 0}};
  std::size_t files = 0;
  std::size_t entries = 0;
  // Capped first, because a larger unsigned limit would turn negative in the signed budget.
  std::int64_t unread = static_cast<std::int64_t>(
      std::min<std::uint64_t>(maxTotalBytes, static_cast<std::uint64_t>(INT64_MAX)));
  std::optional<std::string> found;
  while (!folders.empty()) {
    if (stop.stop_requested()) return none;
    const Folder folder = std::move(folders.back());
    folders.pop_back();
    auto listed = fs.listDirectory(folder.path);
    // An unreadable folder inside the walk means the walk is not whole.
    if (!listed) return none;
    // Gathered apart and then pushed in reverse, because folders is a stack: for a and b, b goes
    // in first and a is taken out next.
    std::vector<Folder> below;
    for (const platform::DirEntry& entry : *listed) {
      if (entry.name == "." || entry.name == "..") continue;
      if (stop.stop_requested()) return none;
      // Counts files of any kind and folders, including skipped ones, while maxFiles counts only
      // the Markdown files.
      if (++entries > maxEntries) return none;
      const std::string path =
          folder.path == "/" ? "/" + entry.name : folder.path + "/" + entry.name;
      if (entry.type == platform::FileType::directory) {
        if (skippedFolder(entry.name)) continue;
        // A folder that is too deep fails the search rather than being passed over. The root has
        // depth 0, so the deepest folder listed is at kMaxDepth - 1.
        if (folder.depth + 1 >= kMaxDepth) return none;
        below.push_back({path, folder.depth + 1});
        continue;
      }
      if (entry.type != platform::FileType::regular || !isMarkdown(entry.name)) continue;
      if (++files > maxFiles) return none;
      const std::optional<bool> hit = carries(fs, needles, path, unread, stop);
      if (!hit) return none;
      if (!*hit) continue;
      if (found) return Result::missing(Miss::several);
      found = path;
    }
    // Folders are walked in name order, each before the next sibling.
    for (auto it = below.rbegin(); it != below.rend(); ++it) folders.push_back(std::move(*it));
  }
  if (stop.stop_requested() || !found) return none;
  return Result::foundAt(*found);
}

}  // namespace klovi::app
