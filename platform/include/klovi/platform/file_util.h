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
  // Fsync the file before the rename, so its bytes survive a crash of the
  // machine, not only of this process (whose written bytes the kernel keeps).
  bool syncFile = true;
  // Also fsync the folder after the rename, so the new name survives a crash.
  bool syncDirectory = true;
};

// A file for a writer to fill before it takes its place in `directory`
// (mode 0600, open for reading and writing). Where the folder's file system
// makes unnamed files (FileSystem::createUnnamedFile), it has no name
// (`path` is empty) until the writer links it, so a writer killed before
// then leaves nothing behind. Elsewhere it is named `prefix` + six random
// characters of [A-Za-z0-9] (FileSystem::createTempFile). Either way its File
// holds an exclusive lock (File::tryLock) for as long as the writer keeps it
// open: an unnamed file from before it has any name, a named one from just
// after its creation. removeIfAbandoned leaves a locked file alone; the lock
// dies with the writer. Errors: those of createTempFile (notFound for a
// missing folder, permission for an unwritable one, ...).
[[nodiscard]] std::expected<TempFile, Error> createPrivateFile(FileSystem& fs,
                                                               const std::string& directory,
                                                               const std::string& prefix);

// Gives a file from createPrivateFile the name `directory`/`prefix` + six
// random characters of [A-Za-z0-9], the first such name that is free, and
// returns that path. Errors: those of File::link; alreadyExists after a
// hundred names found taken.
[[nodiscard]] std::expected<std::string, Error> linkUnderFreshName(File& file,
                                                                   const std::string& directory,
                                                                   const std::string& prefix);

// Removes the file at `path` when its writer is gone: a regular file (a
// symbolic link is never followed nor removed) that nobody holds locked.
// The files of createPrivateFile and writeFileAtomically stay locked while
// their writer lives. Answers whether it removed the file; nothing at
// `path`, another type of object, a locked file, or a name that changed
// hands meanwhile give false. Errors: those of open (other than notFound),
// tryLock (other than wouldBlock) and unlink. Blocks on the file system;
// never waits for a lock.
[[nodiscard]] std::expected<bool, Error> removeIfAbandoned(FileSystem& fs, const std::string& path);

// Whether `name` has the form of writeFileAtomically's temporary names:
// "." + a non-empty name + ".tmp." + six characters of [A-Za-z0-9]. When it
// has, `target` (if given) receives the name of the file it was to replace.
bool isAtomicWriteTempName(std::string_view name, std::string* target = nullptr);

// Whether `name` is `prefix` followed by exactly six characters of
// [A-Za-z0-9], as createPrivateFile and createTempFile name files.
bool isTempNameWithPrefix(std::string_view name, std::string_view prefix);

// Replaces (or creates) `path` with exactly `data`, atomically: a reader sees
// either the old content or the new, never a mix, and a crash leaves one of
// the two (a crash of the machine only with `syncFile`; without it the file
// may then be found short or empty). Writes a file of createPrivateFile in
// the same folder, fsyncs it (`syncFile`), names it "." + base name +
// ".tmp." + six random characters (an unnamed file takes that name only
// now, whole), renames it over `path`, and fsyncs the folder
// (`syncDirectory`). The temporary file stays locked until it is renamed, so a
// writer killed with it named leaves a file that removeIfAbandoned removes.
// On any failure before the rename the temporary file is removed, `path` is
// left as it was, and the first error is returned; a failure of the final
// folder sync is returned too, though the new content is then in place. A
// symbolic link at `path` is replaced by a regular file, not written
// through. Requires: the folder of `path` exists.
[[nodiscard]] std::expected<void, Error> writeFileAtomically(
    FileSystem& fs, const std::string& path, std::string_view data,
    const AtomicWriteOptions& options = {});

// Claims the name `to` for the file at `from` without ever replacing
// anything, where the file system cannot rename exclusively
// (FileSystem::renameNoReplace gives notSupported): creates `to` exclusively
// (mode 0644) as a placeholder, then renames `from` over it. Until the rename
// a reader may find the empty placeholder. Errors: alreadyExists when `to`
// exists (nothing changed); those of open; a failed rename removes the
// placeholder again and returns the rename's error.
[[nodiscard]] std::expected<void, Error> renameOverExclusiveCreate(FileSystem& fs,
                                                                   const std::string& from,
                                                                   const std::string& to);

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
