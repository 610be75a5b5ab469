// platform::FileSystem: every file and folder operation Klovi asks of the
// operating system, behind one interface.
//
// Callers receive a FileSystem& and never name an implementation; only a
// program's main picks FileSystem::posix(). Tests use MemFileSystem, which
// behaves like the real one (see mem_file_system.h), or wrap either in a
// FileSystemWrapper to inject faults.
//
// Paths are plain strings. Relative paths are taken against
// currentDirectory(). Every failure is an Error whose code() is the errno of
// the failed call, built by Error::fromErrno, unless stated otherwise.
//
// Threading: every implementation is safe for concurrent use from several
// threads. No call caches anything: each one consults the file system.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "klovi/platform/error.h"
#include "klovi/platform/file.h"
#include "klovi/platform/folder_handle.h"

namespace klovi::platform {

// One entry of a folder: its name (no "." or "..") and its type as lstat
// sees it (a symbolic link is `symlink`, never its target's type). `type` is
// `unknown` when lstat failed, for instance because the entry vanished.
struct DirEntry {
  std::string name;
  FileType type = FileType::unknown;

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// The permissions FileSystem::checkAccess asks about; none set asks only
// whether the path names something.
struct Access {
  bool read = false;
  bool write = false;
  bool execute = false;  // search, for a folder
};

// A freshly created temporary file: its path and the open (read-write) File.
struct TempFile {
  std::string path;
  std::unique_ptr<File> file;
};

class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

  // The process's real file system. Lives for the whole program.
  static FileSystem& posix();

  // open(2). A missing path without `create` gives notFound; `create` +
  // `exclusive` on an existing name (a symbolic link included) gives
  // alreadyExists; `noFollow` on a symbolic link gives kind io with code
  // ELOOP; a folder opened for writing or with `create` gives io (EISDIR).
  // Opening a folder read-only succeeds (stat() then shows a directory).
  // With `nonBlocking`, opening a FIFO read-only returns at once. The
  // descriptor is never inherited by child processes.
  [[nodiscard]] virtual std::expected<std::unique_ptr<File>, Error> open(
      const std::string& path, const OpenOptions& options) = 0;

  // stat(2), following symbolic links; lstat(2), not following the last one.
  // A missing path (or a dangling link, for stat) gives notFound.
  [[nodiscard]] virtual std::expected<FileStatus, Error> stat(const std::string& path) = 0;
  [[nodiscard]] virtual std::expected<FileStatus, Error> lstat(const std::string& path) = 0;

  // mkdir(2) of one folder. alreadyExists when the name is taken (by anything).
  [[nodiscard]] virtual std::expected<void, Error> createDirectory(const std::string& path,
                                                                   std::uint32_t mode = 0777) = 0;

  // Creates the folder and every missing ancestor with `mode` (before umask).
  // Succeeds when the folder already exists (also through a symbolic link).
  // An existing non-folder on the way gives notDirectory (ENOTDIR) or
  // alreadyExists (EEXIST) as the OS reports it. On failure, the ancestors
  // already created stay.
  [[nodiscard]] virtual std::expected<void, Error> createDirectories(const std::string& path,
                                                                     std::uint32_t mode = 0777) = 0;

  // The entries of a folder (hidden names included, "." and ".." excluded),
  // sorted by name in byte order, each with its lstat type. A missing folder
  // gives notFound; a non-folder notDirectory; an unreadable one permission.
  [[nodiscard]] virtual std::expected<std::vector<DirEntry>, Error> listDirectory(
      const std::string& path) = 0;

  // link(2): a second name `newPath` for the file at `existing`. Never
  // replaces: alreadyExists (EEXIST) when `newPath` exists, even as a
  // dangling symbolic link. A symbolic link at `existing` is linked itself,
  // not followed.
  [[nodiscard]] virtual std::expected<void, Error> link(const std::string& existing,
                                                        const std::string& newPath) = 0;

  // symlink(2): creates `linkPath` pointing at `target` (which need not
  // exist). alreadyExists when `linkPath` exists.
  [[nodiscard]] virtual std::expected<void, Error> symlink(const std::string& target,
                                                           const std::string& linkPath) = 0;

  // mkfifo(3). alreadyExists when the name is taken.
  [[nodiscard]] virtual std::expected<void, Error> createFifo(const std::string& path,
                                                              std::uint32_t mode = 0600) = 0;

  // rename(2): atomically gives `from` the name `to`, replacing what `to`
  // names (a file, or an empty folder when `from` is a folder).
  [[nodiscard]] virtual std::expected<void, Error> rename(const std::string& from,
                                                          const std::string& to) = 0;

  // rename() of a file written moments ago over the file it takes the place
  // of: afterwards `to` names what `from` named and `from` is gone; a reader
  // of `to` finds the old file or the new one, never none. Errors as
  // rename(). Some file systems (ext4) push the data of a file renamed over
  // another out to the disk at once, and removing that file soon after then
  // waits for the disk; the POSIX one therefore swaps a regular `from` with a
  // regular `to` atomically (renameat2(RENAME_EXCHANGE)) and unlinks the old
  // file under `from`, whose unlink error it answers (with `to` naming the new
  // file already). Every other implementation, wrappers included, renames.
  [[nodiscard]] virtual std::expected<void, Error> replace(const std::string& from,
                                                           const std::string& to) {
    return rename(from, to);
  }

  // Like rename(), but fails with alreadyExists (EEXIST) instead of
  // replacing an existing `to`, atomically (renameat2(RENAME_NOREPLACE)).
  // Where the file system cannot rename exclusively, fails with
  // notSupported, code() the errno it gave (EINVAL, ENOSYS or EOPNOTSUPP),
  // and changes nothing: renameOverExclusiveCreate (file_util.h) then
  // claims the name.
  [[nodiscard]] virtual std::expected<void, Error> renameNoReplace(const std::string& from,
                                                                   const std::string& to) = 0;

  // unlink(2) of a non-folder (a symbolic link itself is removed, never its
  // target). A folder gives io (EISDIR).
  [[nodiscard]] virtual std::expected<void, Error> unlink(const std::string& path) = 0;

  // rmdir(2) of an empty folder; alreadyExists (ENOTEMPTY) when not empty.
  [[nodiscard]] virtual std::expected<void, Error> removeDirectory(const std::string& path) = 0;

  // realpath(3): the absolute path with every symbolic link, "." and ".."
  // resolved. The path must exist: notFound otherwise.
  [[nodiscard]] virtual std::expected<std::string, Error> realPath(const std::string& path) = 0;

  // access(2): whether this process may use what `path` names (a final
  // symbolic link followed) as `access` asks, judged as the kernel judges
  // its real user (a root process passes every read and write check, and an
  // execute check when any execute bit is set). Errors: notFound for a
  // missing path or a dangling link; permission when a permission asked for
  // is refused; others as the kernel reports them (ELOOP, ENOTDIR, EROFS for
  // a write on a read-only file system).
  [[nodiscard]] virtual std::expected<void, Error> checkAccess(const std::string& path,
                                                               Access access) = 0;

  // getcwd(3).
  [[nodiscard]] virtual std::expected<std::string, Error> currentDirectory() = 0;

  // The folder `path` held open as a FolderHandle (folder_handle.h), every
  // later step taken relative to it, so the folder swapped for another
  // underneath cannot redirect them. Opened read-only and non-blocking, a
  // final symbolic link followed. The handle may outlive no FileSystem it
  // came from. Errors: those of open(2) (notFound, permission, notDirectory).
  [[nodiscard]] virtual std::expected<std::unique_ptr<FolderHandle>, Error> openFolder(
      const std::string& path) = 0;

  // Opens the folder and fsyncs it, so entries created, renamed or removed in
  // it survive a crash.
  [[nodiscard]] virtual std::expected<void, Error> syncDirectory(const std::string& path) = 0;

  // mkstemp(3)-like: creates a new file named `directory` + "/" + `prefix` +
  // six random characters from [A-Za-z0-9], exclusively (never an existing
  // name), with mode 0600, and returns it open for reading and writing.
  // The caller removes it. Errors: those of open(2) (notFound for a missing
  // folder, permission for an unwritable one).
  [[nodiscard]] virtual std::expected<TempFile, Error> createTempFile(
      const std::string& directory, const std::string& prefix) = 0;

  // open(2) with O_TMPFILE: a new regular file on the file system of
  // `directory` that no folder names, open for reading and writing, with
  // permission bits `mode`. It vanishes when closed unless File::link gave
  // it a name first, so a writer killed before then leaves nothing behind.
  // Its File::path() is `directory`. Errors: notSupported when that file
  // system cannot make unnamed files (the caller then writes a named
  // temporary file); notFound, notDirectory, permission as open(2) reports
  // them.
  [[nodiscard]] virtual std::expected<std::unique_ptr<File>, Error> createUnnamedFile(
      const std::string& directory, std::uint32_t mode = 0600) = 0;

  // chmod(2): sets the permission bits (07777) of the object `path` names,
  // following symbolic links.
  [[nodiscard]] virtual std::expected<void, Error> setMode(const std::string& path,
                                                           std::uint32_t mode) = 0;

  // utimensat(2): sets the modification time of the object `path` names,
  // following symbolic links.
  [[nodiscard]] virtual std::expected<void, Error> setModified(
      const std::string& path, std::chrono::system_clock::time_point time) = 0;
};

}  // namespace klovi::platform
