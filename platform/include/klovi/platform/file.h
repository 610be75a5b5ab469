// platform::File: one open file description, as FileSystem::open hands it out.
//
// A File closes itself when destroyed, which also releases a lock taken
// through it. Each call to FileSystem::open makes a new, independent open
// description (own offset, own lock), as open(2) does.
//
// Threading: a File is not safe for concurrent use by several threads,
// except its positioned reads (readAt, readAtInto), which neither use nor
// move the file position and may run on several threads at once; distinct
// File objects (even over the same path) may be used from different
// threads at once.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/error.h"

namespace klovi::platform {

enum class FileType {
  regular,
  directory,
  symlink,
  fifo,
  other,    // sockets, devices
  unknown,  // the type could not be determined (entry vanished, lstat failed)
};

struct FileStatus {
  FileType type = FileType::unknown;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits only (07777)
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  std::uint64_t linkCount = 0;
  std::uint32_t owner = 0;  // the owning user's id
  std::chrono::system_clock::time_point modified;
  // The last change of the object's data or attributes (ctime); for the
  // in-memory file system, its last modification.
  std::chrono::system_clock::time_point changed;
  // When the object was made (its birth time), where the file system keeps
  // one; none otherwise.
  std::optional<std::chrono::system_clock::time_point> created;

  bool isRegular() const { return type == FileType::regular; }
  bool isDirectory() const { return type == FileType::directory; }
  bool isSymlink() const { return type == FileType::symlink; }
};

// How to open a path. Access: read-only unless `write` or `append` is set;
// read-write when `read` is set as well. Designated initialisers read well:
//   fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true})
struct OpenOptions {
  bool read = false;
  bool write = false;
  bool append = false;        // every write goes to the current end of file
  bool create = false;        // create the file when missing, with `mode`
  bool exclusive = false;     // with `create`: fail with alreadyExists if the name exists
  bool truncate = false;      // with `write`: cut an existing file to 0 bytes
  bool noFollow = false;      // a symbolic link as last component fails (ELOOP)
  bool nonBlocking = false;   // opening a FIFO does not wait for a peer
  std::uint32_t mode = 0600;  // permission bits of a created file (before umask)
};

// A batch of a folder's entries as readDirectory hands it out.
struct DirectoryBatch {
  // Entry names in the order the file system lists them, unsorted, "." and
  // ".." included where the file system lists them; raw bytes, not checked
  // for UTF-8.
  std::vector<std::string> names;
  // True when the end of the folder was reached within this batch.
  bool atEnd = false;
};

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // The path this file was opened under, as given to open().
  virtual const std::string& path() const = 0;

  // Reads from offset 0 until end of file or until `maxBytes` bytes have been
  // read, whichever comes first. Does not move the file position. Interrupted
  // reads are repeated. An empty file gives an empty string.
  // Errors: io (EISDIR for a folder, EIO, ...).
  [[nodiscard]] virtual std::expected<std::string, Error> readAll(std::size_t maxBytes) = 0;

  // Reads up to `length` bytes starting at `offset`; fewer at end of file
  // (none past it). Does not move the file position. Interrupted reads are
  // repeated.
  [[nodiscard]] virtual std::expected<std::string, Error> readAt(std::uint64_t offset,
                                                                 std::size_t length) = 0;

  // Reads up to `into.size()` bytes starting at `offset` straight into
  // `into` and gives how many it read: fewer at end of file (none past it).
  // Does not move the file position. Interrupted reads are repeated. The
  // default goes through readAt; a real file reads into the buffer with no
  // copy between.
  [[nodiscard]] virtual std::expected<std::size_t, Error> readAtInto(std::uint64_t offset,
                                                                     std::span<char> into) {
    auto bytes = readAt(offset, into.size());
    if (!bytes) return std::unexpected(bytes.error());
    std::copy(bytes->begin(), bytes->end(), into.begin());
    return bytes->size();
  }

  // Reads up to `maxBytes` bytes at the file position and moves the position
  // past them: fewer at end of file, none (an empty string) past it. On a
  // FIFO it takes what the writers wrote, and gives an empty string once no
  // writer is left; with nothing there yet it waits for a writer, or, when
  // the file is non-blocking (OpenOptions::nonBlocking, setNonBlocking),
  // fails at once with wouldBlock. Interrupted reads are repeated. Errors:
  // wouldBlock, io (EISDIR for a folder, EBADF for a file not opened for
  // reading, EIO, ...).
  [[nodiscard]] virtual std::expected<std::string, Error> read(std::size_t maxBytes) = 0;
  // Makes calls on this open description fail with wouldBlock where they
  // would have to wait (true), or wait (false); open() chose by
  // OpenOptions::nonBlocking. Errors: io.
  [[nodiscard]] virtual std::expected<void, Error> setNonBlocking(bool nonBlocking) = 0;
  // Writes every byte of `data` at the file position (at the end of file when
  // opened with `append`), repeating interrupted and short writes. On failure
  // some prefix of `data` may have been written. Errors: fromErrno of the
  // failed write (noSpace for a full disk); a write that makes no progress
  // gives kind io with code() 0.
  [[nodiscard]] virtual std::expected<void, Error> write(std::string_view data) = 0;

  // Writes every byte of `data` starting at `offset` (pwrite), whatever the
  // file position, which it leaves unchanged; repeats interrupted and short
  // writes. A file opened with `append` may put the bytes at its end instead,
  // as pwrite(2) does on Linux. Errors as write(); a FIFO gives io (ESPIPE).
  [[nodiscard]] virtual std::expected<void, Error> writeAt(std::uint64_t offset,
                                                           std::string_view data) = 0;

  // fstat: the status of the open object (not of whatever the path names now).
  [[nodiscard]] virtual std::expected<FileStatus, Error> stat() = 0;

  // fsync: flushes the file's data and metadata to stable storage.
  [[nodiscard]] virtual std::expected<void, Error> sync() = 0;

  // ftruncate: sets the size to `size`, cutting or zero-extending.
  [[nodiscard]] virtual std::expected<void, Error> truncate(std::uint64_t size) = 0;

  // Advisory exclusive whole-file lock with flock semantics: it belongs to
  // this open description, so it excludes other File objects over the same
  // file in this process and in other processes, and it is released by
  // unlock(), by destroying this File, or when the process dies. Locking
  // again through the same File while holding it succeeds at once.
  //
  // lock() blocks until the lock is granted (interrupted waits are repeated).
  // Errors: io (EBADF, ENOLCK, ...).
  [[nodiscard]] virtual std::expected<void, Error> lock() = 0;
  // tryLock() never waits: when another open description holds the lock it
  // fails at once with kind wouldBlock.
  [[nodiscard]] virtual std::expected<void, Error> tryLock() = 0;
  // Releases the lock if this File holds it; harmless otherwise.
  [[nodiscard]] virtual std::expected<void, Error> unlock() = 0;

  // linkat(2): gives the open file the new name `newPath` (a hard link). An
  // unnamed file (FileSystem::createUnnamedFile) appears there whole, at
  // once. Never replaces: alreadyExists (EEXIST) when `newPath` exists, even
  // as a dangling symbolic link. Errors: notFound for a missing folder, or
  // for a file whose every name was removed (only a file made unnamed may
  // take its first name); permission for an unwritable folder, and (EPERM)
  // when this File is a folder; io (EXDEV) for a name on another file
  // system.
  [[nodiscard]] virtual std::expected<void, Error> link(const std::string& newPath) = 0;

  // Reads at most `maxEntries` further entries of this open folder, going
  // on from where the previous call stopped (the first call starts at the
  // folder's beginning), without looking up the folder's path again. The
  // batch holds fewer than `maxEntries` names only when the end came first,
  // and then `atEnd` is true; a batch of exactly `maxEntries` names has
  // `atEnd` false even when nothing is left. Entries added or removed while
  // reading may or may not appear, as readdir(3) has it.
  // Errors: notDirectory (ENOTDIR) when this File is not a folder; io for a
  // failed read (EIO, ...).
  [[nodiscard]] virtual std::expected<DirectoryBatch, Error> readDirectory(
      std::size_t maxEntries) = 0;
};

}  // namespace klovi::platform
