// platform::FileWatch: change notifications for one file or folder, as the
// kernel reports them (inotify), for callers that poll a descriptor in
// their own event loop.
//
// A watch follows the object it was opened on, not its path: after a rename
// or replacement of the path it still reports on the old object, and says
// so with `removed` or `renamed`. The owner then opens a new watch.
//
// Threading: one FileWatch belongs to one thread at a time; distinct watches
// are independent.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "klovi/platform/error.h"

namespace klovi::platform {

// What one read of a watch's events found (any may be set together).
struct WatchEvents {
  bool write = false;    // content written (a file), or an entry added,
                         // removed or renamed (a folder)
  bool removed = false;  // the object lost its last name, or went away
  bool renamed = false;  // the object was moved to another name

  bool any() const { return write || removed || renamed; }
};

struct WatchOptions {
  // Follow a symbolic link as the last component (false: a link is opened
  // as itself, and `directory` then refuses it).
  bool followLinks = true;
  // Require a folder: anything else gives notDirectory.
  bool directory = false;
};

class FileWatch {
 public:
  // Opens a watch on what `path` names. Errors: notFound for a missing path;
  // notDirectory when `directory` is asked for and the object is something
  // else (a symbolic link when links are not followed); io for the kernel's
  // refusals (EMFILE when the user's watch instances run out, ...).
  [[nodiscard]] static std::expected<std::unique_ptr<FileWatch>, Error> open(
      const std::string& path, const WatchOptions& options);

  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Readable (poll, QSocketNotifier) while events wait. Owned by the watch;
  // never inherited by child processes.
  int descriptor() const { return fd_; }

  // Takes every event waiting, without blocking; nothing waiting gives an
  // empty set. Errors: io when the read fails.
  [[nodiscard]] std::expected<WatchEvents, Error> readEvents();

  // Whether `path` names the watched object now (same device and inode),
  // examined following a final symbolic link or not. False when the path
  // cannot be examined.
  bool stillNames(const std::string& path, bool followLinks) const;

  // The watched object's device and inode at opening.
  std::uint64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }

 private:
  FileWatch(int fd, std::string path, std::uint64_t device, std::uint64_t inode);

  int fd_;
  std::string path_;
  std::uint64_t device_;
  std::uint64_t inode_;
};

}  // namespace klovi::platform
