#include "klovi/platform/file_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace klovi::platform {
namespace {

constexpr std::uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Entry changes of a folder; events about the entries' own content (which
// inotify also reports on a folder watch) are left out of the mask or
// dropped when read.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool sameObject(const std::string& path, bool followLinks, std::uint64_t device,
                std::uint64_t inode) {
  struct stat st {};
  const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && static_cast<std::uint64_t>(st.st_dev) == device &&
         static_cast<std::uint64_t>(st.st_ino) == inode;
}

}  // namespace

std::expected<std::unique_ptr<FileWatch>, Error> FileWatch::open(const std::string& path,
                                                                 const WatchOptions& options) {
  // The object is opened first and watched through its descriptor, so the
  // watch is on the very object whose identity is kept. The descriptor is
  // closed once the watch stands: a descriptor kept open would hold a
  // deleted object alive, and the kernel reports its removal only when the
  // last reference goes.
  int flags = O_PATH | O_CLOEXEC;
  if (!options.followLinks) flags |= O_NOFOLLOW;
  const int object = ::open(path.c_str(), flags);
  if (object < 0) return std::unexpected(Error::fromErrno(errno, path, "open"));
  struct stat st {};
  if (::fstat(object, &st) != 0) {
    const int err = errno;
    ::close(object);
    return std::unexpected(Error::fromErrno(err, path, "fstat"));
  }
  if (options.directory && !S_ISDIR(st.st_mode)) {
    ::close(object);
    return std::unexpected(Error::notDirectory(path));
  }
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    ::close(object);
    return std::unexpected(Error::fromErrno(err, path, "inotify_init1"));
  }
  const std::string self = "/proc/self/fd/" + std::to_string(object);
  const std::uint32_t mask = S_ISDIR(st.st_mode) ? kFolderMask : kFileMask;
  if (::inotify_add_watch(fd, self.c_str(), mask) < 0) {
    const int err = errno;
    ::close(fd);
    ::close(object);
    return std::unexpected(Error::fromErrno(err, path, "inotify_add_watch"));
  }
  ::close(object);
  return std::unique_ptr<FileWatch>(new FileWatch(fd, path, static_cast<std::uint64_t>(st.st_dev),
                                                  static_cast<std::uint64_t>(st.st_ino)));
}

FileWatch::FileWatch(int fd, std::string path, std::uint64_t device, std::uint64_t inode)
    : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}

FileWatch::~FileWatch() { ::close(fd_); }

std::expected<WatchEvents, Error> FileWatch::readEvents() {
  WatchEvents events;
  bool attributes = false;
  alignas(inotify_event) char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      return std::unexpected(Error::fromErrno(errno, path_, "read inotify"));
    }
    if (n == 0) break;
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      const std::uint32_t mask = event->mask;
      const bool aboutEntry = event->len > 0;
      if (aboutEntry) {
        if (mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) events.write = true;
        continue;
      }
      if (mask & IN_MODIFY) events.write = true;
      if (mask & IN_ATTRIB) attributes = true;
      if (mask & (IN_DELETE_SELF | IN_IGNORED)) events.removed = true;
      if (mask & IN_MOVE_SELF) events.renamed = true;
    }
  }
  // Unlinking a file that some process still holds open reports only a
  // change of its link count; the object is gone from its name all the same.
  if (attributes && !events.removed && !events.renamed &&
      !sameObject(path_, true, device_, inode_) && !sameObject(path_, false, device_, inode_)) {
    events.removed = true;
  }
  return events;
}

bool FileWatch::stillNames(const std::string& path, bool followLinks) const {
  return sameObject(path, followLinks, device_, inode_);
}

}  // namespace klovi::platform
