/*
 * Helpers shared by file system code: two overloads turn the kernel's statx or stat answer into a
 * FileStatus, and createDirectoriesVia() builds a folder chain out of single createDirectory()
 * calls. The latter works only through the FileSystem it is given, so a wrapper passed in sees
 * each step.
 */
#include "fs_common.h"

#include <sys/sysmacros.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace klovi::platform::internal {

namespace {

// Looks at the type bits alone; sockets and devices come out as other.
FileType typeOf(std::uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return FileType::regular;
    case S_IFDIR:
      return FileType::directory;
    case S_IFLNK:
      return FileType::symlink;
    case S_IFIFO:
      return FileType::fifo;
    default:
      return FileType::other;
  }
}

// The parts are added before the cast, so times before 1970 work: -1 s and 500000000 ns give half
// a second before the epoch.
std::chrono::system_clock::time_point timeOf(std::int64_t seconds, std::int64_t nanoseconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace

FileStatus toFileStatus(const struct statx& sx) {
  FileStatus out;
  out.type = typeOf(sx.stx_mode);
  out.size = sx.stx_size;
  // Keeps the permission, set-id and sticky bits and drops the type: 0100644 becomes 0644.
  out.mode = static_cast<std::uint32_t>(sx.stx_mode & 07777);
  out.inode = sx.stx_ino;
  // Joined into one number so that it compares equal to the st_dev that the stat overload stores.
  out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.linkCount = sx.stx_nlink;
  out.owner = sx.stx_uid;
  out.modified = timeOf(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  out.changed = timeOf(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
  // Some file systems answer a birth time of zero rather than none.
  if ((sx.stx_mask & STATX_BTIME) != 0 && sx.stx_btime.tv_sec >= 1) {
    out.created = timeOf(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  }
  return out;
}

// Leaves created unset, as struct stat has no birth time on Linux; the other fields match the
// statx overload.
FileStatus toFileStatus(const struct stat& st) {
  FileStatus out;
  switch (st.st_mode & S_IFMT) {
    case S_IFREG:
      out.type = FileType::regular;
      break;
    case S_IFDIR:
      out.type = FileType::directory;
      break;
    case S_IFLNK:
      out.type = FileType::symlink;
      break;
    case S_IFIFO:
      out.type = FileType::fifo;
      break;
    default:
      out.type = FileType::other;
      break;
  }
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.linkCount = static_cast<std::uint64_t>(st.st_nlink);
  out.owner = static_cast<std::uint32_t>(st.st_uid);
  out.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  out.changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
  return out;
}

std::expected<void, Error> createDirectoriesVia(FileSystem& fs, const std::string& path,
                                                std::uint32_t mode) {
  // Without this an empty path would yield no parts and count as success; mkdir itself answers
  // ENOENT.
  if (path.empty()) return std::unexpected(Error::fromErrno(ENOENT, path, "mkdir"));
  // Spares the walk when the folder is already there, and avoids mkdir on parents that the caller
  // may not write to.
  if (auto st = fs.stat(path); st && st->isDirectory()) return {};
  std::vector<std::string> parts;
  for (std::size_t pos = 0; pos < path.size();) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    // Empty parts are skipped, so "/a//b/" gives "a" and "b".
    if (end > pos) parts.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  // Create each prefix in turn. One that exists is passed over; a
  // non-folder in the middle makes the next mkdir fail with ENOTDIR.
  std::string prefix = path.front() == '/' ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    prefix += parts[i];
    auto made = fs.createDirectory(prefix, mode);
    // Only "already exists" is tolerated, which also covers another process making the folder in
    // the meantime. Folders made before a failure are left in place.
    if (made || !made.error().isAlreadyExists()) {
      if (!made) return made;
      continue;
    }
    // For the last part no further mkdir would expose a non-folder, so it is checked here, and the
    // "already exists" error is returned if it is one.
    if (i + 1 == parts.size()) {
      auto st = fs.stat(prefix);
      if (!st || !st->isDirectory()) return made;
    }
  }
  return {};
}

}  // namespace klovi::platform::internal
