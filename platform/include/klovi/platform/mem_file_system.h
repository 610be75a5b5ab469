// platform::MemFileSystem: a FileSystem kept wholly in memory, for tests.
//
// It behaves like the POSIX one as seen by an ordinary (non-root) user who
// owns every object: real bytes; a missing path is notFound with ENOENT;
// renames, hard links (shared content and link count), symbolic links
// (followed in the middle of a path, refused with ELOOP by `noFollow`, loops
// end in ELOOP), FIFOs, permission bits (a folder without write permission
// refuses new entries with EACCES, a file without read or write permission
// refuses such opens), and flock-style locks that exclude each other between
// open descriptions, with lock() waiting until the holder lets go. Locks are
// only between File objects of one MemFileSystem.
//
// Differences from a real disk: opening a FIFO never waits (a non-blocking
// writer still needs an open reader, else ENXIO), reads from it give no
// bytes and writes fail with EAGAIN; there is no umask; there is no crash to survive, so sync
// calls only check their argument; modification and birth times come from
// the clock given at construction, and every object's owner is the user
// running the process. The root "/" is the only folder at the start and
// also the current directory. A FolderHandle from openFolder holds the
// folder itself (renamed or swapped under its path, it stays the one it
// works in) and takes only names directly in it: "." is the folder, a name
// holding a slash or ".." gives io (EINVAL); a file it writes carries no
// extended attributes. Each file's status-change time moves forward on every
// change even while the clock stands still, so LeafStatus::sameVersion tells
// any two versions apart.
//
// Threading: safe for concurrent use. Files it hands out must not outlive it.
#pragma once

#include <memory>

#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::platform {

class MemFileSystem final : public FileSystem {
 public:
  // `clock` stamps modification times; it must outlive this object.
  explicit MemFileSystem(Clock& clock = Clock::real());
  ~MemFileSystem() override;

  // Sets the current directory used for relative paths.
  // Errors: notFound, notDirectory.
  [[nodiscard]] std::expected<void, Error> changeDirectory(const std::string& path);

  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> open(
      const std::string& path, const OpenOptions& options) override;
  [[nodiscard]] std::expected<FileStatus, Error> stat(const std::string& path) override;
  [[nodiscard]] std::expected<FileStatus, Error> lstat(const std::string& path) override;
  [[nodiscard]] std::expected<void, Error> createDirectory(const std::string& path,
                                                           std::uint32_t mode) override;
  [[nodiscard]] std::expected<void, Error> createDirectories(const std::string& path,
                                                             std::uint32_t mode) override;
  [[nodiscard]] std::expected<std::vector<DirEntry>, Error> listDirectory(
      const std::string& path) override;
  [[nodiscard]] std::expected<void, Error> link(const std::string& existing,
                                                const std::string& newPath) override;
  [[nodiscard]] std::expected<void, Error> symlink(const std::string& target,
                                                   const std::string& linkPath) override;
  [[nodiscard]] std::expected<void, Error> createFifo(const std::string& path,
                                                      std::uint32_t mode) override;
  [[nodiscard]] std::expected<void, Error> rename(const std::string& from,
                                                  const std::string& to) override;
  [[nodiscard]] std::expected<void, Error> renameNoReplace(const std::string& from,
                                                           const std::string& to) override;
  [[nodiscard]] std::expected<void, Error> unlink(const std::string& path) override;
  [[nodiscard]] std::expected<void, Error> removeDirectory(const std::string& path) override;
  [[nodiscard]] std::expected<std::string, Error> realPath(const std::string& path) override;
  [[nodiscard]] std::expected<void, Error> checkAccess(const std::string& path,
                                                       Access access) override;
  [[nodiscard]] std::expected<std::string, Error> currentDirectory() override;
  [[nodiscard]] std::expected<std::unique_ptr<FolderHandle>, Error> openFolder(
      const std::string& path) override;
  [[nodiscard]] std::expected<void, Error> syncDirectory(const std::string& path) override;
  [[nodiscard]] std::expected<TempFile, Error> createTempFile(const std::string& directory,
                                                              const std::string& prefix) override;
  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> createUnnamedFile(
      const std::string& directory, std::uint32_t mode) override;
  [[nodiscard]] std::expected<void, Error> setMode(const std::string& path,
                                                   std::uint32_t mode) override;
  [[nodiscard]] std::expected<void, Error> setModified(
      const std::string& path, std::chrono::system_clock::time_point time) override;

  struct State;  // shared with the File objects it hands out

 private:
  std::shared_ptr<State> state_;
};

}  // namespace klovi::platform
