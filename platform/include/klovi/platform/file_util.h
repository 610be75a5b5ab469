// Helpers built over any FileSystem: whole-file reads, atomic document
// writes and a tree walk that never follows symbolic links.
//
// They hold no state; each is as thread-safe as the FileSystem it is given.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/error.h"
#include "klovi/platform/file.h"
#include "klovi/platform/file_system.h"

namespace klovi::platform {

// Joins a folder and a name with exactly one "/" between them ("a" + "b",
// "a/" + "b" and "a" + "/b" all give "a/b"). An empty `dir` gives `name`.
std::string joinPath(std::string_view dir, std::string_view name);

// The folder part of a path: everything before its last "/" ("/a/b" -> "/a",
// "/a" -> "/", "a" -> "."). Trailing slashes are ignored.
std::string parentPath(std::string_view path);

// The last component of a path ("/a/b.md" -> "b.md"); trailing slashes are
// ignored.
std::string baseName(std::string_view path);

// Reads a whole regular file. The path is opened read-only without following
// a symbolic link and without blocking. Errors: notFound for a missing file;
// io (code ELOOP) for a symbolic link; notRegular for a folder, FIFO or
// other non-regular object; tooLarge when the file holds more than
// `maxBytes` bytes; others as open/read report them.
[[nodiscard]] std::expected<std::string, Error> readFile(
    FileSystem& fs, const std::string& path,
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

struct AtomicWriteOptions {
  // Permission bits of the written file. Absent: 0600 for a new file; the
  // replaced file's bits when `path` names an existing regular file.
  std::optional<std::uint32_t> mode;
  // Also fsync the folder after the rename, so the new name survives a crash.
  bool syncDirectory = true;
};

// Replaces (or creates) `path` with exactly `data`, atomically: a reader sees
// either the old content or the new, never a mix, and a crash leaves one of
// the two. Writes a temporary file in the same folder (named "." + base name
// + ".tmp." + six random characters), fsyncs it, renames it over `path`, and
// fsyncs the folder. On any failure before the rename the temporary file is
// removed, `path` is left as it was, and the first error is returned; a
// failure of the final folder sync is returned too, though the new content
// is then in place. A symbolic link at `path` is replaced by a regular file,
// not written through. Requires: the folder of `path` exists.
[[nodiscard]] std::expected<void, Error> writeFileAtomically(
    FileSystem& fs, const std::string& path, std::string_view data,
    const AtomicWriteOptions& options = {});

// One entry met by walkTree.
struct WalkEntry {
  std::string path;                   // the root joined with relativePath
  std::string relativePath;           // from the root, e.g. "notes/a.md"
  std::string name;                   // last component
  FileType type = FileType::unknown;  // lstat type; unknown when lstat failed
};

enum class WalkAction {
  next,         // go on (into the entry, when it is a folder)
  skipSubtree,  // go on, but not into this folder
  stop,         // end the walk now
};

// Walks the tree below `root` depth-first in pre-order, entries of a folder
// in byte order of their names, calling `visit` for every entry (not for the
// root itself). Symbolic links are reported with type symlink and never
// followed, so a walk cannot leave the tree nor loop. A subfolder that cannot
// be listed is reported like any folder and then passed over.
// Errors: the error of listing `root` itself (notFound, notDirectory,
// permission); nothing else fails the walk. Returns after a `stop` as after a
// full walk.
[[nodiscard]] std::expected<void, Error> walkTree(
    FileSystem& fs, const std::string& root,
    const std::function<WalkAction(const WalkEntry&)>& visit);

}  // namespace klovi::platform
