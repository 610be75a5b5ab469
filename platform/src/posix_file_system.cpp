// The real file system: thin wrappers over the POSIX calls, each failure
// turned into an Error by the one errno mapping (Error::fromErrno).
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "fs_common.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/pipe.h"
#include "posix_folder_handle.h"

namespace klovi::platform {
namespace {

// What every status asks the kernel for: the basic fields and, where the
// file system keeps one, the birth time.
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// `err` is errno at the call unless the caller saved it earlier.
std::unexpected<Error> failure(const std::string& path, std::string_view what = {},
                               int err = errno) {
  return std::unexpected(Error::fromErrno(err, path, what));
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // close(2) may report EINTR after the descriptor is already gone on Linux,
  // so it is never retried; nothing here can act on a close error anyway.
  ~PosixFile() override {
    if (dir_ != nullptr) ::closedir(dir_);
    ::close(fd_);
  }

  const std::string& path() const override { return path_; }

  [[nodiscard]] std::expected<std::string, Error> readAll(std::size_t maxBytes) override {
    // A regular file is read in one pass when it is as long as it says (one
    // byte more to see its end); anything else, or a file still growing,
    // in chunks. The buffer is filled in place, never zeroed first.
    constexpr std::size_t kChunk = 1 << 16;
    std::size_t pass = kChunk;
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      pass = std::max(pass, static_cast<std::size_t>(st.st_size) + 1);
    }
    std::string out;
    int readErrno = 0;
    bool atEnd = false;
    while (!atEnd && out.size() < maxBytes) {
      const std::size_t have = out.size();
      const std::size_t want = std::min(pass, maxBytes - have);
      pass = kChunk;
      out.resize_and_overwrite(have + want, [&](char* buffer, std::size_t) {
        for (;;) {
          const ssize_t got = ::pread(fd_, buffer + have, want, static_cast<off_t>(have));
          if (got >= 0) {
            atEnd = got == 0;
            return have + static_cast<std::size_t>(got);
          }
          if (errno != EINTR) {
            readErrno = errno;
            return have;
          }
        }
      });
      if (readErrno != 0) return failure(path_, "read", readErrno);
    }
    return out;
  }

  [[nodiscard]] std::expected<std::string, Error> readAt(std::uint64_t offset,
                                                         std::size_t length) override {
    // Callers pass generous caps (a 1 MiB chunk, a 64 MiB ledger limit): size
    // the buffer by what a regular file can still hold, so a small file does
    // not cost a cap-sized zeroed allocation.
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      const auto size = static_cast<std::uint64_t>(st.st_size);
      const std::uint64_t left = offset < size ? size - offset : 0;
      length = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
    }
    // The reads fill the buffer in place: zero-filling it first would cost a
    // pass over every byte (megabytes for an index) only to be overwritten.
    // The room offered is not trusted: libstdc++ 12 passes the grown capacity
    // (30 for an ask of 16..29), not the size asked for.
    std::string out;
    int readErrno = 0;
    out.resize_and_overwrite(length, [&](char* buffer, std::size_t) {
      const std::size_t done = readFully(offset, buffer, length, readErrno);
      return readErrno != 0 ? std::size_t{0} : done;
    });
    if (readErrno != 0) return failure(path_, "read", readErrno);
    return out;
  }

  [[nodiscard]] std::expected<std::size_t, Error> readAtInto(std::uint64_t offset,
                                                             std::span<char> into) override {
    int readErrno = 0;
    const std::size_t done = readFully(offset, into.data(), into.size(), readErrno);
    if (readErrno != 0) return failure(path_, "read", readErrno);
    return done;
  }

  [[nodiscard]] std::expected<std::string, Error> read(std::size_t maxBytes) override {
    // Callers pass a cap (a pipe's whole buffer, say) that one read seldom
    // fills: the buffer is filled in place, never zeroed first.
    std::string out;
    int readErrno = 0;
    out.resize_and_overwrite(maxBytes, [&](char* buffer, std::size_t) {
      for (;;) {
        const ssize_t got = ::read(fd_, buffer, maxBytes);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) {
          readErrno = errno;
          return std::size_t{0};
        }
      }
    });
    if (readErrno != 0) return failure(path_, "read", readErrno);
    return out;
  }

  [[nodiscard]] std::expected<void, Error> setNonBlocking(bool nonBlocking) override {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0) return failure(path_, "fcntl");
    const int wanted = nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (wanted != flags && ::fcntl(fd_, F_SETFL, wanted) < 0) return failure(path_, "fcntl");
    return {};
  }

  [[nodiscard]] std::expected<void, Error> write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t put = ::write(fd_, data.data(), data.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return failure(path_, "write");
      }
      if (put == 0) return std::unexpected(Error::io("write made no progress", path_));
      data.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
  }

  [[nodiscard]] std::expected<void, Error> writeAt(std::uint64_t offset,
                                                   std::string_view data) override {
    while (!data.empty()) {
      ssize_t put = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
      if (put < 0) {
        if (errno == EINTR) continue;
        return failure(path_, "pwrite");
      }
      if (put == 0) return std::unexpected(Error::io("write made no progress", path_));
      data.remove_prefix(static_cast<std::size_t>(put));
      offset += static_cast<std::uint64_t>(put);
    }
    return {};
  }

  [[nodiscard]] std::expected<FileStatus, Error> stat() override {
    struct statx sx;
    if (::statx(fd_, "", AT_EMPTY_PATH, kStatxMask, &sx) != 0) return failure(path_, "fstat");
    return internal::toFileStatus(sx);
  }

  [[nodiscard]] std::expected<void, Error> sync() override {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return failure(path_, "fsync");
    }
    return {};
  }

  [[nodiscard]] std::expected<void, Error> truncate(std::uint64_t size) override {
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return failure(path_, "ftruncate");
    }
    return {};
  }

  [[nodiscard]] std::expected<void, Error> lock() override {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return failure(path_, "flock");
    }
    return {};
  }

  [[nodiscard]] std::expected<void, Error> tryLock() override {
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EINTR) return failure(path_, "flock");
    }
    return {};
  }

  [[nodiscard]] std::expected<void, Error> unlock() override {
    while (::flock(fd_, LOCK_UN) != 0) {
      if (errno != EINTR) return failure(path_, "flock");
    }
    return {};
  }

  [[nodiscard]] std::expected<void, Error> link(const std::string& newPath) override {
    // Linking the descriptor itself (AT_EMPTY_PATH) needs a privilege an
    // ordinary user lacks; its /proc entry names the same open file and
    // needs none. Without /proc, the privileged form is the only one left.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, newPath.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return {};
    }
    const int err = errno;
    if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
      if (::linkat(fd_, "", AT_FDCWD, newPath.c_str(), AT_EMPTY_PATH) == 0) return {};
      return failure(newPath, "linkat");
    }
    return std::unexpected(Error::fromErrno(err, newPath, "linkat"));
  }

  [[nodiscard]] std::expected<DirectoryBatch, Error> readDirectory(
      std::size_t maxEntries) override {
    if (dir_ == nullptr) {
      // The stream takes a duplicate, which shares this description's
      // position, so the folder is read from the descriptor already open and
      // its path is never looked up again.
      const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) return failure(path_, "dup");
      dir_ = ::fdopendir(copy);
      if (dir_ == nullptr) {
        const int err = errno;
        ::close(copy);
        return std::unexpected(Error::fromErrno(err, path_, "fdopendir"));
      }
    }
    DirectoryBatch batch;
    while (batch.names.size() < maxEntries) {
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        if (errno != 0) return failure(path_, "readdir");
        batch.atEnd = true;
        break;
      }
      batch.names.emplace_back(entry->d_name);
    }
    return batch;
  }

 private:
  // pread until `length` bytes or end of file; sets `readErrno` on failure.
  std::size_t readFully(std::uint64_t offset, char* buffer, std::size_t length,
                        int& readErrno) const {
    std::size_t done = 0;
    while (done < length) {
      const ssize_t got =
          ::pread(fd_, buffer + done, length - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        readErrno = errno;
        return done;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  int fd_;
  std::string path_;
  DIR* dir_ = nullptr;  // made on the first readDirectory
};

class PosixFileSystem final : public FileSystem {
 public:
  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> open(
      const std::string& path, const OpenOptions& options) override {
    bool writes = options.write || options.append;
    int flags = O_CLOEXEC;  // a child process must never inherit a descriptor, or its lock
    if (!writes) {
      flags |= O_RDONLY;
    } else {
      flags |= options.read ? O_RDWR : O_WRONLY;
    }
    if (options.append) flags |= O_APPEND;
    if (options.create) flags |= O_CREAT;
    if (options.create && options.exclusive) flags |= O_EXCL;
    if (options.truncate && writes) flags |= O_TRUNC;
    if (options.noFollow) flags |= O_NOFOLLOW;
    if (options.nonBlocking) flags |= O_NONBLOCK;
    int fd;
    do {
      fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.mode & 07777));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failure(path, "open");
    return std::make_unique<PosixFile>(fd, path);
  }

  [[nodiscard]] std::expected<FileStatus, Error> stat(const std::string& path) override {
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), 0, kStatxMask, &sx) != 0) return failure(path, "stat");
    return internal::toFileStatus(sx);
  }

  [[nodiscard]] std::expected<FileStatus, Error> lstat(const std::string& path) override {
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kStatxMask, &sx) != 0) {
      return failure(path, "lstat");
    }
    return internal::toFileStatus(sx);
  }

  [[nodiscard]] std::expected<void, Error> createDirectory(const std::string& path,
                                                           std::uint32_t mode) override {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
      return failure(path, "mkdir");
    }
    return {};
  }

  [[nodiscard]] std::expected<void, Error> createDirectories(const std::string& path,
                                                             std::uint32_t mode) override {
    return internal::createDirectoriesVia(*this, path, mode);
  }

  [[nodiscard]] std::expected<std::vector<DirEntry>, Error> listDirectory(
      const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failure(path, "opendir");
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      int err = errno;
      ::close(fd);
      return std::unexpected(Error::fromErrno(err, path, "opendir"));
    }
    std::vector<DirEntry> out;
    for (;;) {
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) {
          int err = errno;
          ::closedir(dir);
          return std::unexpected(Error::fromErrno(err, path, "readdir"));
        }
        break;
      }
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      DirEntry item{std::string(name), FileType::unknown};
      struct stat st;
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        item.type = internal::toFileStatus(st).type;
      }
      out.push_back(std::move(item));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
  }

  [[nodiscard]] std::expected<void, Error> link(const std::string& existing,
                                                const std::string& newPath) override {
    if (::link(existing.c_str(), newPath.c_str()) != 0) return failure(newPath, "link");
    return {};
  }

  [[nodiscard]] std::expected<void, Error> symlink(const std::string& target,
                                                   const std::string& linkPath) override {
    if (::symlink(target.c_str(), linkPath.c_str()) != 0) return failure(linkPath, "symlink");
    return {};
  }

  [[nodiscard]] std::expected<void, Error> createFifo(const std::string& path,
                                                      std::uint32_t mode) override {
    if (::mkfifo(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
      return failure(path, "mkfifo");
    }
    return {};
  }

  [[nodiscard]] std::expected<void, Error> rename(const std::string& from,
                                                  const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return failure(to, "rename");
    return {};
  }

  [[nodiscard]] std::expected<void, Error> replace(const std::string& from,
                                                   const std::string& to) override {
    struct stat st;
    // A folder, link or other file is left to rename(), which refuses or
    // replaces it as it always does; only a file over a file is swapped.
    const auto regular = [&st](const std::string& path) {
      return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    if (!regular(from) || !regular(to) ||
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
      // EINVAL: a file system without the exchange; ENOENT: `to` went
      // meanwhile. rename() then does the same job the usual way.
      return rename(from, to);
    }
    return unlink(from);
  }

  [[nodiscard]] std::expected<void, Error> renameNoReplace(const std::string& from,
                                                           const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    // Some file systems (and old kernels) lack RENAME_NOREPLACE. EINVAL also
    // means "a folder into itself", which stays an invalid argument; for a
    // file it can only be the flag the file system refused, and the caller
    // then claims the name another way (renameOverExclusiveCreate).
    const int err = errno;
    bool refused = err == ENOSYS || err == EOPNOTSUPP;
    if (err == EINVAL) {
      struct stat st;
      refused = ::lstat(from.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    }
    if (!refused) return failure(to, "rename");
    return std::unexpected(Error(ErrorKind::notSupported, err, to, "rename: " + errnoMessage(err)));
  }

  [[nodiscard]] std::expected<void, Error> unlink(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return failure(path, "unlink");
    return {};
  }

  [[nodiscard]] std::expected<void, Error> removeDirectory(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return failure(path, "rmdir");
    return {};
  }

  [[nodiscard]] std::expected<std::string, Error> realPath(const std::string& path) override {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return failure(path, "realpath");
    std::string out(resolved);
    std::free(resolved);
    return out;
  }

  [[nodiscard]] std::expected<void, Error> checkAccess(const std::string& path,
                                                       Access access) override {
    const int mode =
        (access.read ? R_OK : 0) | (access.write ? W_OK : 0) | (access.execute ? X_OK : 0);
    if (::access(path.c_str(), mode == 0 ? F_OK : mode) != 0) return failure(path, "access");
    return {};
  }

  [[nodiscard]] std::expected<std::string, Error> currentDirectory() override {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return failure("", "getcwd");
    std::string out(cwd);
    std::free(cwd);
    return out;
  }

  [[nodiscard]] std::expected<std::unique_ptr<FolderHandle>, Error> openFolder(
      const std::string& path) override {
    return internal::openPosixFolder(path);
  }

  [[nodiscard]] std::expected<void, Error> syncDirectory(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failure(path, "open");
    int rc;
    do {
      rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(Error::fromErrno(err, path, "fsync"));
    return {};
  }

  [[nodiscard]] std::expected<TempFile, Error> createTempFile(const std::string& directory,
                                                              const std::string& prefix) override {
    std::string pattern = joinPath(directory, prefix + "XXXXXX");
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return failure(directory, "mkstemp");
    TempFile out;
    out.path = pattern;
    out.file = std::make_unique<PosixFile>(fd, pattern);
    return out;
  }

  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> createUnnamedFile(
      const std::string& directory, std::uint32_t mode) override {
    int fd;
    do {
      fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                  static_cast<mode_t>(mode & 07777));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // A kernel without O_TMPFILE takes the flag for O_DIRECTORY and
      // answers EISDIR for a folder opened for writing.
      const int err = errno == EISDIR ? EOPNOTSUPP : errno;
      return std::unexpected(Error::fromErrno(err, directory, "open O_TMPFILE"));
    }
    return std::make_unique<PosixFile>(fd, directory);
  }

  [[nodiscard]] std::expected<void, Error> setMode(const std::string& path,
                                                   std::uint32_t mode) override {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
      return failure(path, "chmod");
    }
    return {};
  }

  [[nodiscard]] std::expected<void, Error> setModified(
      const std::string& path, std::chrono::system_clock::time_point time) override {
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
    auto secs = std::chrono::floor<std::chrono::seconds>(nanos);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(secs.count());
    times[1].tv_nsec = static_cast<long>((nanos - secs).count());
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return failure(path, "utimensat");
    return {};
  }
};

}  // namespace

std::unique_ptr<File> fileOfPipeEnd(PipeEnd end) {
  return std::make_unique<PosixFile>(end.release(), "pipe");
}

FileSystem& FileSystem::posix() {
  static PosixFileSystem* fs = new PosixFileSystem;  // never destroyed: usable during exit
  return *fs;
}

}  // namespace klovi::platform
