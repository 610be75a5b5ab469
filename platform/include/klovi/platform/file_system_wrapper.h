// FileSystemWrapper and FileWrapper forward every call to a target, so a
// test can derive from them and override just the calls it wants to change
// (fail the nth write, fail a sync, report a full disk). See
// fault_injecting_file_system.h for a ready-made fault injector.
//
// Threading: as the target's.
#pragma once

#include <memory>

#include "klovi/platform/file.h"
#include "klovi/platform/file_system.h"

namespace klovi::platform {

// Passes each file or folder operation on to a wrapped object and hands its result or error back
// unchanged, so a subclass changes only what it overrides. The two classes differ in lifetime: the
// file wrapper owns its target, while the file system wrapper only refers to one. They are not
// connected either: files opened through the file system wrapper come back as the target made
// them, and a subclass that wants to intercept their reads and writes has to put them into a file
// wrapper itself. Wrappers can be stacked, since each is itself a valid target.
class FileWrapper : public File {
 public:
  // Takes ownership of `target`.
  explicit FileWrapper(std::unique_ptr<File> target) : target_(std::move(target)) {}

  // Lets a subclass or test reach the wrapped file directly, past any override. The reference is
  // good only while this wrapper lives. The target must not be null, because every call
  // dereferences it unchecked.
  File& target() { return *target_; }

  const std::string& path() const override { return target_->path(); }
  [[nodiscard]] std::expected<std::string, Error> readAll(std::size_t maxBytes) override {
    return target_->readAll(maxBytes);
  }
  [[nodiscard]] std::expected<std::string, Error> readAt(std::uint64_t offset,
                                                         std::size_t length) override {
    return target_->readAt(offset, length);
  }
  // Forwarded separately from readAt, so an override of one does not see calls made to the other.
  [[nodiscard]] std::expected<std::size_t, Error> readAtInto(std::uint64_t offset,
                                                             std::span<char> into) override {
    return target_->readAtInto(offset, into);
  }
  [[nodiscard]] std::expected<std::string, Error> read(std::size_t maxBytes) override {
    return target_->read(maxBytes);
  }
  [[nodiscard]] std::expected<void, Error> setNonBlocking(bool nonBlocking) override {
    return target_->setNonBlocking(nonBlocking);
  }
  // Independent of writeAt: a subclass counting here misses positioned writes. Set to fail the
  // third write, it lets write, writeAt, write pass and fails the next write, which is the fourth
  // call.
  [[nodiscard]] std::expected<void, Error> write(std::string_view data) override {
    return target_->write(data);
  }
  [[nodiscard]] std::expected<void, Error> writeAt(std::uint64_t offset,
                                                   std::string_view data) override {
    return target_->writeAt(offset, data);
  }
  [[nodiscard]] std::expected<FileStatus, Error> stat() override { return target_->stat(); }
  [[nodiscard]] std::expected<void, Error> sync() override { return target_->sync(); }
  [[nodiscard]] std::expected<void, Error> truncate(std::uint64_t size) override {
    return target_->truncate(size);
  }
  [[nodiscard]] std::expected<void, Error> lock() override { return target_->lock(); }
  [[nodiscard]] std::expected<void, Error> tryLock() override { return target_->tryLock(); }
  [[nodiscard]] std::expected<void, Error> unlock() override { return target_->unlock(); }
  // Goes to the wrapped file, so an override of FileSystemWrapper::link is not consulted when an
  // unnamed file gets its name this way.
  [[nodiscard]] std::expected<void, Error> link(const std::string& newPath) override {
    return target_->link(newPath);
  }
  [[nodiscard]] std::expected<DirectoryBatch, Error> readDirectory(
      std::size_t maxEntries) override {
    return target_->readDirectory(maxEntries);
  }

 private:
  // Sole owner: destroying the wrapper destroys the wrapped file too.
  std::unique_ptr<File> target_;
};

class FileSystemWrapper : public FileSystem {
 public:
  // `target` must outlive this wrapper.
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  FileSystem& target() { return target_; }

  // Override this to return a FileWrapper subclass around the result when faults are wanted in the
  // file's own operations. On an error there is no file to wrap, so check the result first.
  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> open(
      const std::string& path, const OpenOptions& options) override {
    return target_.open(path, options);
  }
  [[nodiscard]] std::expected<FileStatus, Error> stat(const std::string& path) override {
    return target_.stat(path);
  }
  [[nodiscard]] std::expected<FileStatus, Error> lstat(const std::string& path) override {
    return target_.lstat(path);
  }
  // The mode has no default here, and defaults follow the static type: a call through FileSystem&
  // may omit it and passes 0777, while one on a FileSystemWrapper must name it.
  [[nodiscard]] std::expected<void, Error> createDirectory(const std::string& path,
                                                           std::uint32_t mode) override {
    return target_.createDirectory(path, mode);
  }
  // Ancestors are made by the target itself, so an overridden createDirectory is not called for
  // them.
  [[nodiscard]] std::expected<void, Error> createDirectories(const std::string& path,
                                                             std::uint32_t mode) override {
    return target_.createDirectories(path, mode);
  }
  [[nodiscard]] std::expected<std::vector<DirEntry>, Error> listDirectory(
      const std::string& path) override {
    return target_.listDirectory(path);
  }
  [[nodiscard]] std::expected<void, Error> link(const std::string& existing,
                                                const std::string& newPath) override {
    return target_.link(existing, newPath);
  }
  [[nodiscard]] std::expected<void, Error> symlink(const std::string& target,
                                                   const std::string& linkPath) override {
    return target_.symlink(target, linkPath);
  }
  [[nodiscard]] std::expected<void, Error> createFifo(const std::string& path,
                                                      std::uint32_t mode) override {
    return target_.createFifo(path, mode);
  }
  // Also receives replace(), which this class leaves to the base version, and that calls the
  // virtual rename(). An override here therefore catches both, and a target's own replace() is
  // never reached through the wrapper.
  [[nodiscard]] std::expected<void, Error> rename(const std::string& from,
                                                  const std::string& to) override {
    return target_.rename(from, to);
  }
  [[nodiscard]] std::expected<void, Error> renameNoReplace(const std::string& from,
                                                           const std::string& to) override {
    return target_.renameNoReplace(from, to);
  }
  [[nodiscard]] std::expected<void, Error> unlink(const std::string& path) override {
    return target_.unlink(path);
  }
  [[nodiscard]] std::expected<void, Error> removeDirectory(const std::string& path) override {
    return target_.removeDirectory(path);
  }
  [[nodiscard]] std::expected<std::string, Error> realPath(const std::string& path) override {
    return target_.realPath(path);
  }
  [[nodiscard]] std::expected<void, Error> checkAccess(const std::string& path,
                                                       Access access) override {
    return target_.checkAccess(path, access);
  }
  [[nodiscard]] std::expected<std::string, Error> currentDirectory() override {
    return target_.currentDirectory();
  }
  // The handle is the target's, so steps taken through it bypass this wrapper's overrides.
  [[nodiscard]] std::expected<std::unique_ptr<FolderHandle>, Error> openFolder(
      const std::string& path) override {
    return target_.openFolder(path);
  }
  [[nodiscard]] std::expected<void, Error> syncDirectory(const std::string& path) override {
    return target_.syncDirectory(path);
  }
  // The target creates and opens the file without this wrapper's open, so a subclass that wraps
  // opened files must override this and createUnnamedFile as well.
  [[nodiscard]] std::expected<TempFile, Error> createTempFile(const std::string& directory,
                                                              const std::string& prefix) override {
    return target_.createTempFile(directory, prefix);
  }
  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> createUnnamedFile(
      const std::string& directory, std::uint32_t mode) override {
    return target_.createUnnamedFile(directory, mode);
  }
  [[nodiscard]] std::expected<void, Error> setMode(const std::string& path,
                                                   std::uint32_t mode) override {
    return target_.setMode(path, mode);
  }
  [[nodiscard]] std::expected<void, Error> setModified(
      const std::string& path, std::chrono::system_clock::time_point time) override {
    return target_.setModified(path, time);
  }

 private:
  // Not owned, and fixed for the wrapper's lifetime because a reference cannot be reseated.
  FileSystem& target_;
};

}  // namespace klovi::platform
