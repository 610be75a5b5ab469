// The real FolderHandle: every step an *at call on the folder's own
// descriptor; each failure turned into an Error by the one errno mapping.
#include "posix_folder_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

namespace klovi::platform {
namespace {

// The one errno mapping of this file.
Error posixError(int err, const std::string& name) { return Error::fromErrno(err, name); }

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so
// 0100644 becomes 0644. The type survives only as `regular`; a folder, link or pipe is just not
// regular.
LeafStatus statusOf(const struct stat& st) {
  LeafStatus s;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mode = st.st_mode & 07777;
  s.modifiedSec = st.st_mtim.tv_sec;
  s.modifiedNsec = st.st_mtim.tv_nsec;
  s.changedSec = st.st_ctim.tv_sec;
  s.changedNsec = st.st_ctim.tv_nsec;
  s.regular = S_ISREG(st.st_mode);
  return s;
}

// Sole owner of a descriptor, closing it on every return path; -1 means none. Copying is deleted
// because two owners would close the same number twice, and by then the second close could hit an
// unrelated file.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Best effort: every attribute that can be read is set on `to`; the access
// list travels as the attribute system.posix_acl_access.
void copyXattrs(int from, int to) {
  // The first call with no buffer only asks for the size. Zero (no attributes) and an error both
  // end the copy silently.
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  // The list can change between the two calls: if it grew, this fails with ERANGE and nothing is
  // copied; if it shrank, the new size bounds the loop.
  size = ::flistxattr(from, names.data(), names.size());
  if (size <= 0) return;
  // Names lie end to end, each closed by a NUL. For "user.a" and "user.bc" the list is 15 bytes,
  // and `at` goes 0, 7, 15. It is advanced before the reads, so a `continue` moves on to the next
  // name.
  for (size_t at = 0; at < static_cast<size_t>(size);) {
    const char* name = names.data() + at;
    at += std::char_traits<char>::length(name) + 1;
    ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) continue;
    std::vector<char> value(static_cast<size_t>(length));
    length = ::fgetxattr(from, name, value.data(), value.size());
    if (length < 0) continue;
    (void)::fsetxattr(to, name, value.data(), static_cast<size_t>(length), 0);  // best effort
  }
}

// Borrows the folder's descriptor, so the folder handle must outlive it, but owns `fd_`.
// Destruction only closes the file: its name stays in the folder until it is renamed or unlinked
// there.
class PosixTempLeaf final : public TempLeaf {
 public:
  PosixTempLeaf(int dir, int fd, std::string name) : dir_(dir), fd_(fd), name_(std::move(name)) {}
  ~PosixTempLeaf() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // One call may take only part of the data, so the loop goes on with the rest. After an error
  // some leading bytes may already be in the file.
  std::expected<void, Error> write(std::string_view data) override {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(posixError(errno, name_));
      if (n == 0) return std::unexpected(Error::io("write took no bytes", name_));
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  // A source that is missing, unreadable or a link leaves this file as it was, and the caller is
  // not told. Copying an access list can change the permission bits, so a mode that must hold is
  // set after this call.
  void copyAttributesFrom(const std::string& name) override {
    Fd from(::openat(dir_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (from.get() >= 0) copyXattrs(from.get(), fd_);
  }

  // Unlike the mode given at creation, fchmod is not narrowed by the umask.
  std::expected<void, Error> setMode(std::uint32_t mode) override {
    if (::fchmod(fd_, mode) != 0) return std::unexpected(posixError(errno, name_));
    return {};
  }

  std::expected<void, Error> sync() override {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return std::unexpected(posixError(errno, name_));
    }
    return {};
  }

  std::expected<void, Error> close() override {
    const int fd = fd_;
    // Cleared before closing so that the destructor cannot close the number again. EINTR counts as
    // success because Linux has already let go of the descriptor by then.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(posixError(errno, name_));
    return {};
  }

 private:
  int dir_;  // the folder's handle, owned by the folder
  int fd_;
  std::string name_;
};

class PosixFolderHandle final : public FolderHandle {
 public:
  PosixFolderHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  // Returns at most `maxBytes`, and a longer file is cut without an error. The status is taken
  // before the read, so a 100-byte file read with a cap of 50 gives 50 bytes and a size of 100.
  std::expected<Leaf, Error> readLeaf(const std::string& name, std::size_t maxBytes) override {
    Fd fd(openLeaf(name));
    if (fd.get() < 0) return std::unexpected(posixError(errno, name));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(posixError(errno, name));
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error::notRegular(name));
    Leaf leaf{{}, statusOf(st)};
    // Sized for what the file holds now (plus one byte to see it grew), so
    // a small file does not cost a buffer of the whole cap.
    size_t room = std::min(maxBytes, static_cast<size_t>(st.st_size) + 1);
    leaf.bytes.resize(room);
    size_t have = 0;
    while (have < maxBytes) {
      // A full buffer must grow before the next read, since a read of zero bytes returns 0 and
      // would pass for end of file. A 100-byte file starts with room for 101; if it has grown to
      // fill that, the room becomes 202, or the cap if lower.
      if (have == room) {
        room = std::min(maxBytes, room * 2);
        leaf.bytes.resize(room);
      }
      const ssize_t n = ::read(fd.get(), leaf.bytes.data() + have, room - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(posixError(errno, name));
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    leaf.bytes.resize(have);
    return leaf;
  }

  // `pieceBytes` must be at least 1, the lower bound of the clamp. Each view points into the
  // reused buffer and is good only during the call; an empty file makes no call. An error midway
  // comes after earlier pieces were already handed over.
  std::expected<LeafStatus, Error> readLeafInPieces(
      const std::string& name, std::size_t pieceBytes,
      const std::function<void(std::string_view piece)>& each) override {
    Fd fd(openLeaf(name));
    if (fd.get() < 0) return std::unexpected(posixError(errno, name));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(posixError(errno, name));
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error::notRegular(name));
    // A small file costs a buffer of its own size only.
    std::string buffer(
        std::clamp<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 1, pieceBytes), '\0');
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(posixError(errno, name));
      if (n == 0) break;
      each(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      if (buffer.size() < pieceBytes && static_cast<std::size_t>(n) == buffer.size()) {
        // The file grew past the size it had when opened.
        buffer.resize(pieceBytes);
      }
    }
    return statusOf(st);
  }

  // Opens the entry, so it needs read permission and fails on a link. Other kinds are not refused
  // here; the caller looks at `regular`.
  std::expected<LeafStatus, Error> statLeaf(const std::string& name) override {
    Fd fd(openLeaf(name));
    if (fd.get() < 0) return std::unexpected(posixError(errno, name));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(posixError(errno, name));
    return statusOf(st);
  }

  // Looks without opening: needs no read permission on the entry and describes a link itself.
  std::expected<LeafStatus, Error> entryStatus(const std::string& name) override {
    struct stat st {};
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(posixError(errno, name));
    }
    return statusOf(st);
  }

  std::expected<std::vector<std::string>, Error> entryNames() override {
    // A description of its own: the handle's offset is not moved, and
    // closedir closes only this one.
    const int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(posixError(errno, path_));
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(posixError(err, path_));
    }
    std::vector<std::string> names;
    for (;;) {
      // readdir returns null both at the end and on failure, and only errno tells them apart, so
      // it is cleared before each call.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    // Saved first because closedir may overwrite errno.
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return std::unexpected(posixError(err, path_));
    return names;
  }

  std::expected<std::unique_ptr<TempLeaf>, Error> createTemp(const std::string& name,
                                                             std::uint32_t mode) override {
    const int fd = ::openat(fd_.get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // O_EXCL makes a name already taken fail with EEXIST, so an existing entry is never opened or
    // overwritten.
    if (fd < 0) return std::unexpected(posixError(errno, name));
    return std::make_unique<PosixTempLeaf>(fd_.get(), fd, name);
  }

  // Both names are looked up in this same folder, and an existing file at `to` is replaced in one
  // step. An error carries `from`, even when `to` is the cause.
  std::expected<void, Error> rename(const std::string& from, const std::string& to) override {
    if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) {
      return std::unexpected(posixError(errno, from));
    }
    return {};
  }

  std::expected<void, Error> unlink(const std::string& name) override {
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) {
      return std::unexpected(posixError(errno, name));
    }
    return {};
  }

  // Makes the folder's entries durable, such as a rename just done; the bytes of a file need that
  // file's own sync.
  std::expected<void, Error> sync() override {
    while (::fsync(fd_.get()) != 0) {
      if (errno != EINTR) return std::unexpected(posixError(errno, path_));
    }
    return {};
  }

 private:
  int openLeaf(const std::string& name) const {
    // A link as the last component fails with ELOOP instead of being followed. O_NONBLOCK keeps
    // the open of a pipe with no writer from hanging before the caller can check its type.
    return ::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }

  Fd fd_;
  std::string path_;
};

}  // namespace

namespace internal {

std::expected<std::unique_ptr<FolderHandle>, Error> openPosixFolder(const std::string& path) {
  // A link at the end of `path` is followed here, unlike for leaves. Once open, the handle stays
  // on this folder even if the path is renamed; the stored path serves only error messages.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(posixError(errno, path));
  return std::make_unique<PosixFolderHandle>(fd, path);
}

}  // namespace internal
}  // namespace klovi::platform
