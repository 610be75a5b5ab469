/*
 * Turns kept recording folders into history rows and carries out their import, reveal and delete.
 * The rows were made from an earlier scan, so the disk actions first compare the folder with the
 * identity noted then and refuse when it differs. Deleting takes two steps in fixed order:
 * setAsideForDelete renames the folder, then finishDelete empties it, or tries to rename it back
 * on failure. merge weaves the rows into the history by time and leaves out recordings that an
 * import row already covers.
 */
#include "klovi/app/history/kept_recording_actions.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "klovi/platform/random.h"
#include "klovi/platform/url.h"

namespace klovi::app::KeptQuickNoteAudio {
namespace {

// Kept folders hold a recording and its side buffers; anything nested this
// deep is not one the quick note left, and is not removed.
constexpr int kMaxRemovalDepth = 16;

std::string folderName(const Item& item) {
  const auto slash = item.directory.find_last_of('/');
  return slash == std::string::npos ? item.directory : item.directory.substr(slash + 1);
}

// The UUID text of a kept folder's name ("" when the name lacks the prefix).
std::string folderUuid(const Item& item) {
  const std::string name = folderName(item);
  if (!name.starts_with(kFolderPrefix)) return {};
  return name.substr(kFolderPrefix.size());
}

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameObject(const platform::FileStatus& a, const platform::FileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}

// A directory (not a link) of the current user with the listed identity.
bool isListedFolder(platform::FileSystem& fs, const std::string& path, const FolderID& id) {
  // lstat reports a link as a link, so a link placed at the path fails the directory test. Device
  // and inode tell the listed folder from another one made later under the same name.
  const auto status = fs.lstat(path);
  return status && status->isDirectory() && status->owner == ::geteuid() &&
         status->device == id.device && status->inode == id.inode;
}

// Removes `folder` with all it holds. Every entry is looked at without
// following a link: links and files are unlinked, folders emptied the same
// way first. `identity` is the folder as it was looked at; a folder that is
// no longer that object once listed (swapped for a link, say) is left
// alone, so the walk never strays outside the tree it began in.
bool removeTree(platform::FileSystem& fs, const std::string& folder,
                const platform::FileStatus& identity, int depth) {
  // The starting folder has depth 0, so folders down to depth 16 are emptied and one at depth 17
  // stops the walk. What was removed before the stop stays removed.
  if (depth > kMaxRemovalDepth) return false;
  const auto entries = fs.listDirectory(folder);
  if (!entries) return false;
  const auto again = fs.lstat(folder);
  if (!again || !again->isDirectory() || !sameObject(*again, identity)) return false;
  for (const platform::DirEntry& entry : *entries) {
    const std::string path = folder + "/" + entry.name;
    const auto status = fs.lstat(path);
    if (!status) {
      // An entry that vanished after the listing counts as removed, here and at the unlink below.
      // Other errors end the walk with false.
      if (status.error().kind() == platform::ErrorKind::notFound) continue;
      return false;
    }
    if (status->isDirectory()) {
      if (!removeTree(fs, path, *status, depth + 1)) return false;
    } else if (auto removed = fs.unlink(path);
               !removed && removed.error().kind() != platform::ErrorKind::notFound) {
      return false;
    }
  }
  return fs.removeDirectory(folder).has_value();
}

}  // namespace

std::string FinderTarget::url() const {
  std::string out = "file://";
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    out += '/';
    out += platform::percentEncode(std::string_view(path).substr(start, end - start));
    start = end + 1;
  }
  if (isDirectory && !out.ends_with('/')) out += '/';
  return out;
}

// Needs three things: an identity from the scan, a folder name made of the prefix and a UUID in
// either letter case, and the same directory still at that path. An item scanned without an
// identity is refused by the actions that rely on this.
bool isStillTheScannedFolder(platform::FileSystem& fs, const Item& item) {
  if (!item.folderID) return false;
  if (!platform::isCanonicalUuid(folderUuid(item), /*upperCaseOnly=*/false)) return false;
  return isListedFolder(fs, item.directory, *item.folderID);
}

std::vector<Item> stillOnDisk(platform::FileSystem& fs, const std::vector<Item>& items) {
  std::vector<Item> kept;
  for (const Item& item : items) {
    if (isStillTheScannedFolder(fs, item)) kept.push_back(item);
  }
  return kept;
}

// Swaps the folder prefix for the recording's own: the prefix followed by X gives quicknote-X.m4a,
// the same form quickNoteRecordingName builds. importPath compares against it, so a change to one
// naming must reach the other.
std::string expectedAudioName(const Item& item) {
  std::string name = folderName(item);
  if (name.starts_with(kFolderPrefix)) name.erase(0, kFolderPrefix.size());
  return "quicknote-" + name + ".m4a";
}

// Gives the audio path only if the file lies directly in the verified folder, bears the expected
// name and is a regular file of at least kMinimumImportableBytes. The parent is compared as text,
// and lstat keeps a link to some other file from passing as the recording.
std::optional<std::string> importPath(platform::FileSystem& fs, const Item& item) {
  if (!item.audio || !isStillTheScannedFolder(fs, item)) return std::nullopt;
  if (parentOf(*item.audio) != item.directory) return std::nullopt;
  if (lastComponent(*item.audio) != expectedAudioName(item)) return std::nullopt;
  const auto status = fs.lstat(*item.audio);
  if (!status || !status->isRegular() || status->size < kMinimumImportableBytes) {
    return std::nullopt;
  }
  return item.audio;
}

// An empty size drops its parentheses from the caption. An empty file name drops the fetch command
// too, leaving just the advice to put the model in the folder.
ImportRefusal ImportRefusal::noSpeechModel(std::string_view model, std::string_view size,
                                           std::string_view file, std::string_view folder,
                                           std::string_view fetchCommand) {
  std::string caption = "Klovi can't transcribe this recording yet: its speech model, " +
                        std::string(model) +
                        (size.empty() ? std::string() : " (" + std::string(size) + ")") +
                        ", isn't on this computer. ";
  if (file.empty()) {
    caption += "Put it in " + std::string(folder) + " as ggml-model.bin";
  } else {
    caption += "Run " + std::string(fetchCommand) + " where the model hub can be reached, or put " +
               std::string(file) + " in " + std::string(folder) + " as ggml-model.bin";
  }
  caption += "; then choose Import again.";
  return {Kind::noSpeechModel, std::move(caption)};
}

// Repeats the disk checks right before queueing, as the row may be older than the folder's state.
// False means either that a check refused or that enqueue itself did.
bool importRecording(platform::FileSystem& fs, const Item& item,
                     const std::function<bool(const std::string&)>& enqueue) {
  const auto path = importPath(fs, item);
  if (!path) return false;
  return enqueue(*path);
}

// Falls back to the folder when the audio is absent, lies elsewhere or is not a regular file.
// Nothing is returned just when the folder itself fails its check.
std::optional<FinderTarget> finderTarget(platform::FileSystem& fs, const Item& item) {
  if (!isStillTheScannedFolder(fs, item)) return std::nullopt;
  if (item.audio && parentOf(*item.audio) == item.directory) {
    const auto status = fs.lstat(*item.audio);
    if (status && status->isRegular()) return FinderTarget{*item.audio, false};
  }
  return FinderTarget{item.directory, true};
}

std::string_view iconHelp(const Item& item) {
  if (!item.audio) return "This recording didn't finish writing, so Klovi can't import it.";
  return "This recording wasn't saved as a note. Choose Import to turn it into one.";
}

HistoryEntry entry(const Item& item) {
  library::RecordingRow row;
  row.id = item.id();
  row.ts = item.recordedAt;
  row.runStatus = library::HistoryRunStatus::failed;
  row.summaryStatus = library::HistorySummaryStatus::skipped;
  row.source = library::HistorySource::recording;
  return HistoryEntry(std::move(row), std::nullopt, item);
}

// Collects file names rather than full paths, so an import counts even if its audio now lies in
// another directory.
std::set<std::string> importedNames(const std::vector<HistoryEntry>& entries) {
  std::set<std::string> names;
  const auto add = [&](const std::optional<std::string>& path) {
    if (!path || path->empty()) return;
    const std::string name = lastComponent(*path);
    if (!name.empty()) names.insert(name);
  };
  for (const HistoryEntry& e : entries) {
    if (e.row.source != library::HistorySource::importAudio) continue;
    // A failed import with no progress does not hide the kept recording, so it can be offered
    // again. One still in progress counts, and its input is added as well as its audio.
    if (!e.progress && e.row.runStatus == library::HistoryRunStatus::failed) continue;
    add(e.row.audio);
    if (e.progress) add(e.progress->input);
  }
  return names;
}

std::vector<HistoryEntry> merge(const std::vector<HistoryEntry>& entries,
                                const std::vector<Item>& kept) {
  return merge(std::vector<HistoryEntry>(entries), kept);
}

std::vector<HistoryEntry> merge(std::vector<HistoryEntry>&& entries,
                                const std::vector<Item>& kept) {
  if (kept.empty()) return std::move(entries);
  const std::set<std::string> imported = importedNames(entries);
  std::vector<HistoryEntry> pending;
  for (const Item& item : kept) {
    // An item without audio has no name to match and therefore stays in the list.
    if (item.audio && imported.contains(lastComponent(*item.audio))) continue;
    pending.push_back(entry(item));
  }
  if (pending.empty()) return std::move(entries);
  // Newest first; equal times fall back to the id in descending order, so the result does not
  // depend on the order of the scan.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) {
                     if (a.row.ts != b.row.ts) return a.row.ts > b.row.ts;
                     return a.id() > b.id();
                   });
  std::vector<HistoryEntry> merged;
  merged.reserve(entries.size() + pending.size());
  std::size_t next = 0;
  // Existing entries keep their relative order and are expected newest first. With entries at 30
  // and 10 and kept rows at 20 and 10, the result is 30, 20, 10, 10: the strict comparison puts
  // the existing entry before the kept row on a tie.
  for (HistoryEntry& e : entries) {
    while (next < pending.size() && pending[next].row.ts > e.row.ts) {
      merged.push_back(std::move(pending[next++]));
    }
    merged.push_back(std::move(e));
  }
  while (next < pending.size()) merged.push_back(std::move(pending[next++]));
  return merged;
}

// The new name stays in the same parent, so the rename only changes the last component. The root
// parent is turned into an empty text to avoid a double slash.
std::string setAsidePath(const Item& item) {
  std::string name = folderName(item);
  if (name.starts_with(kFolderPrefix)) name.erase(0, kFolderPrefix.size());
  const std::string parent = parentOf(item.directory);
  return (parent == "/" ? std::string() : parent) + "/" + std::string(kSetAsidePrefix) + name;
}

// After success the folder no longer exists under item.directory, so the caller must go on to
// finishDelete with the returned path.
std::optional<std::string> setAsideForDelete(platform::FileSystem& fs, const Item& item) {
  if (!isStillTheScannedFolder(fs, item)) return std::nullopt;
  std::string target = setAsidePath(item);
  if (!fs.rename(item.directory, target)) return std::nullopt;
  return target;
}

// The path must equal the one derived from the item, so a caller cannot have some other folder
// removed. A rename keeps device and inode, which is why folderID still identifies the folder
// here.
bool finishDelete(platform::FileSystem& fs, const std::string& setAside, const Item& item) {
  if (!item.folderID || setAside != setAsidePath(item)) return false;
  const auto status = fs.lstat(setAside);
  if (!isListedFolder(fs, setAside, *item.folderID) || !status) return false;
  if (removeTree(fs, setAside, *status, 0)) return true;
  // Put what is left back where the listing finds it, so it can be retried.
  (void)fs.rename(setAside, item.directory);
  // False is returned even if the folder was moved back, because the delete did not complete.
  return false;
}

// Does both steps in one blocking call; deleteKept runs them apart to keep the slow removal off
// its own thread.
bool deleteItem(platform::FileSystem& fs, const Item& item) {
  const auto setAside = setAsideForDelete(fs, item);
  if (!setAside) return false;
  return finishDelete(fs, *setAside, item);
}

}  // namespace klovi::app::KeptQuickNoteAudio
