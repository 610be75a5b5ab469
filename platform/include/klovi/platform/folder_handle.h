// platform::FolderHandle: a folder held open as a directory handle, with
// every file step taken relative to that handle (openat, fstatat, renameat,
// unlinkat, listing, fsync of the folder's own descriptor), so a folder swapped for
// another underneath a careful replacement cannot redirect it. The
// quick-note store replaces a month file through it.
//
// FileSystem::openFolder gives one (the real one from the POSIX file system,
// an in-memory one from MemFileSystem); FolderHandle::open is the real one's
// short form for code that holds no FileSystem. A test wraps either to fail,
// stall or stop at a chosen step.
//
// Threading: one StoreFolder, and the TempLeaf it hands out, are not safe for
// concurrent use; distinct ones are. Every call blocks on the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/error.h"

namespace klovi::platform {

// What tells one version of a file from another: a file rewritten, renamed
// over or touched changes at least one field.
struct LeafStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits (07777)
  std::int64_t modifiedSec = 0;
  std::int64_t modifiedNsec = 0;
  std::int64_t changedSec = 0;
  std::int64_t changedNsec = 0;
  bool regular = false;

  // Same device, inode, size, modification and status-change times to the
  // nanosecond.
  bool sameVersion(const LeafStatus& other) const;
};

// A temporary file being filled in the folder. Destroying it closes it (the
// file stays; the caller unlinks it through the folder).
class TempLeaf {
 public:
  virtual ~TempLeaf() = default;
  // Writes all of `data`, repeating interrupted calls. Errors: the errno
  // of the failed write; io with code 0 for a call that took no bytes.
  [[nodiscard]] virtual std::expected<void, Error> write(std::string_view data) = 0;
  // Copies the extended attributes (and with them the access-control list)
  // of the folder's file `name` onto this file. Best effort: nothing is
  // reported.
  virtual void copyAttributesFrom(const std::string& name) = 0;
  // fchmod to `mode` (07777).
  [[nodiscard]] virtual std::expected<void, Error> setMode(std::uint32_t mode) = 0;
  // fsync, repeated when interrupted.
  [[nodiscard]] virtual std::expected<void, Error> sync() = 0;
  // close(2); the file must not be used afterwards.
  [[nodiscard]] virtual std::expected<void, Error> close() = 0;
};

class FolderHandle {
 public:
  using Opener =
      std::function<std::expected<std::unique_ptr<FolderHandle>, Error>(const std::string& path)>;

  virtual ~FolderHandle() = default;

  // FileSystem::posix().openFolder(path): the folder `path` opened read-only
  // and non-blocking as a directory. Errors: those of open(2) (notFound,
  // permission, notDirectory).
  [[nodiscard]] static std::expected<std::unique_ptr<FolderHandle>, Error> open(
      const std::string& path);

  struct Leaf {
    std::string bytes;
    LeafStatus status;
  };
  // Opens the folder's file `name` without following a symbolic link and
  // without blocking and reads at most `maxBytes` bytes of it, with its
  // status taken from the open file. Errors: io ELOOP for a symbolic link,
  // notFound, notRegular for anything but a regular file (nothing read).
  [[nodiscard]] virtual std::expected<Leaf, Error> readLeaf(const std::string& name,
                                                            std::size_t maxBytes) = 0;
  // Opens the folder's file `name` as readLeaf does and hands all of its
  // bytes to `each`, in order, at most `pieceBytes` (at least 1) at a time
  // and never an empty piece, until the end of the file; so a file of any
  // size is read in that much memory. Returns the status taken from the
  // open file before the first read. Errors: as readLeaf (nothing handed
  // over); the read's errno when a read fails part-way, after the pieces
  // read before it. Calls `each` on this thread.
  [[nodiscard]] virtual std::expected<LeafStatus, Error> readLeafInPieces(
      const std::string& name, std::size_t pieceBytes,
      const std::function<void(std::string_view piece)>& each) = 0;
  // The status of the folder's file `name`, opened as readLeaf opens it.
  // Errors: as readLeaf; a non-regular object is not an error here.
  [[nodiscard]] virtual std::expected<LeafStatus, Error> statLeaf(const std::string& name) = 0;
  // The status of the folder's entry `name` itself (fstatat without
  // following a symbolic link): a link, a folder or a pipe is reported as
  // what it is (`regular` false) and never opened. Errors: notFound, those
  // of fstatat.
  [[nodiscard]] virtual std::expected<LeafStatus, Error> entryStatus(const std::string& name) = 0;
  // The names of the folder's entries, "." and ".." left out, in the order
  // the file system lists them. Errors: those of reading the folder.
  [[nodiscard]] virtual std::expected<std::vector<std::string>, Error> entryNames() = 0;
  // Creates `name` exclusively, write-only, without following a symbolic
  // link, with `mode` less the umask. Errors: alreadyExists, those of open.
  [[nodiscard]] virtual std::expected<std::unique_ptr<TempLeaf>, Error> createTemp(
      const std::string& name, std::uint32_t mode) = 0;
  // renameat within the folder, replacing `to`.
  [[nodiscard]] virtual std::expected<void, Error> rename(const std::string& from,
                                                          const std::string& to) = 0;
  // unlinkat of a non-folder.
  [[nodiscard]] virtual std::expected<void, Error> unlink(const std::string& name) = 0;
  // fsync of the folder's own handle, repeated when interrupted.
  [[nodiscard]] virtual std::expected<void, Error> sync() = 0;
};

}  // namespace klovi::platform
