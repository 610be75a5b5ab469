// platform::FaultInjectingFileSystem: a FileSystemWrapper that makes chosen
// calls fail, for tests of error paths: fail the nth write, tear a write
// short, fail a sync, report a full disk (ENOSPC), refuse a link.
//
// A failing call does nothing and returns Error::fromErrno(err, path), except
// a write fault with err 0, which reports a write that made no progress (kind
// io, code 0) as File::write documents, and a torn write (tearNthWrite),
// which puts a prefix of its data in the file before it fails. Files opened through this wrapper
// carry the faults of the file-level operations (read, write, fileStat, sync,
// truncate, lock, link).
//
// Threading: safe for concurrent use; faults are counted across threads.
// Files it hands out must not outlive it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "klovi/platform/file_system_wrapper.h"

namespace klovi::platform {

class FaultInjectingFileSystem final : public FileSystemWrapper {
 public:
  // One per overridable call. File-level: read (readAll, readAt), write,
  // fileStat, sync, truncate, lock (lock, tryLock), and link, which also
  // covers File::link. Folder-level: the rest.
  enum class Op {
    open,
    stat,
    lstat,
    createDirectory,
    createDirectories,
    listDirectory,
    link,
    symlink,
    createFifo,
    rename,
    renameNoReplace,
    unlink,
    removeDirectory,
    realPath,
    currentDirectory,
    syncDirectory,
    createTempFile,
    createUnnamedFile,
    setMode,
    setModified,
    read,
    write,
    fileStat,
    sync,
    truncate,
    lock,
  };

  // `target` must outlive this object.
  explicit FaultInjectingFileSystem(FileSystem& target);
  ~FaultInjectingFileSystem() override;

  // The `nth` call of `op` from now on (1 = the next one) fails with `err`;
  // the calls before it and after it pass through. Replaces an earlier fault
  // set for `op`.
  void failNth(Op op, int err, int nth = 1);
  // The `nth` write from now on (1 = the next one) puts only the first
  // `kept` bytes of its data in the file (all of them when it holds no
  // more), then fails as failNth(Op::write, err) would: a write cut short
  // by a full disk or a crash. Replaces an earlier fault set for writes.
  void tearNthWrite(std::size_t kept, int err, int nth = 1);
  // Every call of `op` from now on fails with `err`, until clear().
  void failAlways(Op op, int err);
  // Removes every fault; counts stay.
  void clear();
  // How many calls of `op` were made through this object (failed ones too).
  std::size_t calls(Op op) const;

  // Consulted by every call: the error to report, or none to pass through.
  // For a torn write, `*kept` (when given) is set to the bytes to write
  // before failing; it is 0 for every other fault.
  std::optional<Error> fault(Op op, const std::string& path, std::size_t* kept = nullptr);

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
  [[nodiscard]] std::expected<std::string, Error> currentDirectory() override;
  [[nodiscard]] std::expected<void, Error> syncDirectory(const std::string& path) override;
  [[nodiscard]] std::expected<TempFile, Error> createTempFile(const std::string& directory,
                                                              const std::string& prefix) override;
  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> createUnnamedFile(
      const std::string& directory, std::uint32_t mode) override;
  [[nodiscard]] std::expected<void, Error> setMode(const std::string& path,
                                                   std::uint32_t mode) override;
  [[nodiscard]] std::expected<void, Error> setModified(
      const std::string& path, std::chrono::system_clock::time_point time) override;

 private:
  struct Rule {
    int err = 0;
    std::size_t remaining = 0;  // calls still to pass before the failing one
    bool always = false;
    std::size_t kept = 0;  // bytes a torn write puts in the file first
  };

  mutable std::mutex mu_;
  std::map<Op, Rule> rules_;
  std::map<Op, std::size_t> calls_;
};

}  // namespace klovi::platform
