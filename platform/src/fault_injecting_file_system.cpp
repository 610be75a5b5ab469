/*
 * Passes file system calls on to a wrapped target, but first asks fault() whether a rule makes
 * this one fail. Rules are kept one per Op and set by failNth(), tearNthWrite() or failAlways();
 * calls_ counts attempts per Op, and mu_ guards both maps. Files from open(), createTempFile() and
 * createUnnamedFile() are wrapped in a FaultyFile that asks the same fault(), so one rule spans
 * the file system and its open files. An injected error is returned without touching the target,
 * except for a torn write, which first leaves its leading bytes there.
 */
#include "klovi/platform/fault_injecting_file_system.h"

namespace klovi::platform {
namespace {

using Op = FaultInjectingFileSystem::Op;

// An open file whose operations consult the owning file system's rules before they reach the real
// file. Counts belong to the file system, not to the file, so the third write may fall on a
// different file than the first two.
class FaultyFile final : public FileWrapper {
 public:
  FaultyFile(std::unique_ptr<File> target, FaultInjectingFileSystem& fs)
      : FileWrapper(std::move(target)), fs_(fs) {}

  // The four read methods share Op::read: after failNth(Op::read, err, 2), a readAll() followed by
  // a readAt() fails in the readAt().
  [[nodiscard]] std::expected<std::string, Error> readAll(std::size_t maxBytes) override {
    if (auto e = fs_.fault(Op::read, path())) return std::unexpected(*e);
    return FileWrapper::readAll(maxBytes);
  }
  [[nodiscard]] std::expected<std::string, Error> readAt(std::uint64_t offset,
                                                         std::size_t length) override {
    if (auto e = fs_.fault(Op::read, path())) return std::unexpected(*e);
    return FileWrapper::readAt(offset, length);
  }
  [[nodiscard]] std::expected<std::size_t, Error> readAtInto(std::uint64_t offset,
                                                             std::span<char> into) override {
    if (auto e = fs_.fault(Op::read, path())) return std::unexpected(*e);
    return FileWrapper::readAtInto(offset, into);
  }
  [[nodiscard]] std::expected<std::string, Error> read(std::size_t maxBytes) override {
    if (auto e = fs_.fault(Op::read, path())) return std::unexpected(*e);
    return FileWrapper::read(maxBytes);
  }
  [[nodiscard]] std::expected<void, Error> write(std::string_view data) override {
    std::size_t kept = 0;
    if (auto e = fs_.fault(Op::write, path(), &kept)) {
      // With kept at 0 the target sees no write at all. substr() clamps, so a kept of 10 on 4
      // bytes of data writes the 4 and still reports the failure.
      if (kept > 0) {
        // The torn prefix lands as a real write would have left it; the
        // failure reported is the injected one either way.
        (void)FileWrapper::write(data.substr(0, kept));
      }
      return std::unexpected(*e);
    }
    return FileWrapper::write(data);
  }
  [[nodiscard]] std::expected<void, Error> writeAt(std::uint64_t offset,
                                                   std::string_view data) override {
    std::size_t kept = 0;
    if (auto e = fs_.fault(Op::write, path(), &kept)) {
      // The torn prefix goes to the caller's offset; the result of this partial write is dropped
      // in favour of the injected error.
      if (kept > 0) (void)FileWrapper::writeAt(offset, data.substr(0, kept));
      return std::unexpected(*e);
    }
    return FileWrapper::writeAt(offset, data);
  }
  [[nodiscard]] std::expected<FileStatus, Error> stat() override {
    // Status through an open file has its own Op, so a rule for Op::stat, which covers lookups by
    // path, does not fire here.
    if (auto e = fs_.fault(Op::fileStat, path())) return std::unexpected(*e);
    return FileWrapper::stat();
  }
  [[nodiscard]] std::expected<void, Error> sync() override {
    if (auto e = fs_.fault(Op::sync, path())) return std::unexpected(*e);
    return FileWrapper::sync();
  }
  [[nodiscard]] std::expected<void, Error> truncate(std::uint64_t size) override {
    if (auto e = fs_.fault(Op::truncate, path())) return std::unexpected(*e);
    return FileWrapper::truncate(size);
  }
  [[nodiscard]] std::expected<void, Error> lock() override {
    // Blocking and non-blocking locking draw on the same Op::lock count and rule.
    if (auto e = fs_.fault(Op::lock, path())) return std::unexpected(*e);
    return FileWrapper::lock();
  }
  [[nodiscard]] std::expected<void, Error> tryLock() override {
    if (auto e = fs_.fault(Op::lock, path())) return std::unexpected(*e);
    return FileWrapper::tryLock();
  }
  [[nodiscard]] std::expected<void, Error> link(const std::string& newPath) override {
    // Shares Op::link with the file system's own link(), and likewise reports the new name as the
    // path of the error.
    if (auto e = fs_.fault(Op::link, newPath)) return std::unexpected(*e);
    return FileWrapper::link(newPath);
  }

 private:
  // A plain reference: the file system must outlive the files it handed out, since each operation
  // on them calls back into it.
  FaultInjectingFileSystem& fs_;
};

}  // namespace

FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem& target)
    : FileSystemWrapper(target) {}

FaultInjectingFileSystem::~FaultInjectingFileSystem() = default;

// Counts nth from the moment the rule is set, not from earlier calls: nth = 3 stores remaining =
// 2, so two calls pass and the third fails. An nth of 1 or less fails the next call. An earlier
// rule for the same Op is replaced.
void FaultInjectingFileSystem::failNth(Op op, int err, int nth) {
  std::lock_guard lock(mu_);
  rules_[op] = Rule{err, nth > 1 ? static_cast<std::size_t>(nth - 1) : 0, false};
}

// Uses the single Op::write slot, so it replaces a failNth() or failAlways() rule for writes, and
// they replace it. The count covers write() and writeAt() together.
void FaultInjectingFileSystem::tearNthWrite(std::size_t kept, int err, int nth) {
  std::lock_guard lock(mu_);
  rules_[Op::write] = Rule{err, nth > 1 ? static_cast<std::size_t>(nth - 1) : 0, false, kept};
}

// Stays in force until another rule for the same Op replaces it or clear() drops it.
void FaultInjectingFileSystem::failAlways(Op op, int err) {
  std::lock_guard lock(mu_);
  rules_[op] = Rule{err, 0, true};
}

// Drops the rules only; the counts that calls() reports carry on.
void FaultInjectingFileSystem::clear() {
  std::lock_guard lock(mu_);
  rules_.clear();
}

// Counts attempts, including those that were made to fail; an Op that was never tried gives 0.
std::size_t FaultInjectingFileSystem::calls(Op op) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

// Counts the call and decides its fate in one locked step, so that of several threads racing for a
// one-shot rule exactly one gets the error. The lock is released on return, and the real operation
// then runs without it. A null kept means the caller cannot do a partial write.
std::optional<Error> FaultInjectingFileSystem::fault(Op op, const std::string& path,
                                                     std::size_t* kept) {
  std::lock_guard lock(mu_);
  ++calls_[op];
  if (kept != nullptr) *kept = 0;
  auto it = rules_.find(op);
  if (it == rules_.end()) return std::nullopt;
  Rule& rule = it->second;
  if (!rule.always) {
    if (rule.remaining > 0) {
      // This call is one of those let through before the chosen one; only calls of the same Op use
      // up the count.
      --rule.remaining;
      return std::nullopt;
    }
  }
  // The rule's values are copied out before the erase below, which destroys the object that the
  // reference points to.
  int err = rule.err;
  if (kept != nullptr) *kept = rule.kept;
  // A counted rule fires once: with it gone, a retry of the same operation reaches the target.
  if (!rule.always) rules_.erase(it);
  // For a write, an err of 0 stands for a write that took no bytes, which has no errno to build
  // the error from.
  if (err == 0 && op == Op::write) return Error::io("write made no progress", path);
  return Error::fromErrno(err, path, "injected fault");
}

std::expected<std::unique_ptr<File>, Error> FaultInjectingFileSystem::open(
    const std::string& path, const OpenOptions& options) {
  // Asked before the target's open, so an injected failure neither creates nor truncates a file.
  if (auto e = fault(Op::open, path)) return std::unexpected(*e);
  auto file = FileSystemWrapper::open(path, options);
  // The target's own error goes back unchanged; only a file that did open is wrapped.
  if (!file) return file;
  return std::make_unique<FaultyFile>(std::move(*file), *this);
}

std::expected<FileStatus, Error> FaultInjectingFileSystem::stat(const std::string& path) {
  if (auto e = fault(Op::stat, path)) return std::unexpected(*e);
  return FileSystemWrapper::stat(path);
}

std::expected<FileStatus, Error> FaultInjectingFileSystem::lstat(const std::string& path) {
  if (auto e = fault(Op::lstat, path)) return std::unexpected(*e);
  return FileSystemWrapper::lstat(path);
}

std::expected<void, Error> FaultInjectingFileSystem::createDirectory(const std::string& path,
                                                                     std::uint32_t mode) {
  if (auto e = fault(Op::createDirectory, path)) return std::unexpected(*e);
  return FileSystemWrapper::createDirectory(path, mode);
}

std::expected<void, Error> FaultInjectingFileSystem::createDirectories(const std::string& path,
                                                                       std::uint32_t mode) {
  if (auto e = fault(Op::createDirectories, path)) return std::unexpected(*e);
  return FileSystemWrapper::createDirectories(path, mode);
}

std::expected<std::vector<DirEntry>, Error> FaultInjectingFileSystem::listDirectory(
    const std::string& path) {
  if (auto e = fault(Op::listDirectory, path)) return std::unexpected(*e);
  return FileSystemWrapper::listDirectory(path);
}

std::expected<void, Error> FaultInjectingFileSystem::link(const std::string& existing,
                                                          const std::string& newPath) {
  if (auto e = fault(Op::link, newPath)) return std::unexpected(*e);
  return FileSystemWrapper::link(existing, newPath);
}

std::expected<void, Error> FaultInjectingFileSystem::symlink(const std::string& target,
                                                             const std::string& linkPath) {
  if (auto e = fault(Op::symlink, linkPath)) return std::unexpected(*e);
  return FileSystemWrapper::symlink(target, linkPath);
}

std::expected<void, Error> FaultInjectingFileSystem::createFifo(const std::string& path,
                                                                std::uint32_t mode) {
  if (auto e = fault(Op::createFifo, path)) return std::unexpected(*e);
  return FileSystemWrapper::createFifo(path, mode);
}

std::expected<void, Error> FaultInjectingFileSystem::rename(const std::string& from,
                                                            const std::string& to) {
  // The destination, not the source, is named in the injected error; renameNoReplace() does the
  // same under an Op of its own.
  if (auto e = fault(Op::rename, to)) return std::unexpected(*e);
  return FileSystemWrapper::rename(from, to);
}

std::expected<void, Error> FaultInjectingFileSystem::renameNoReplace(const std::string& from,
                                                                     const std::string& to) {
  if (auto e = fault(Op::renameNoReplace, to)) return std::unexpected(*e);
  return FileSystemWrapper::renameNoReplace(from, to);
}

std::expected<void, Error> FaultInjectingFileSystem::unlink(const std::string& path) {
  if (auto e = fault(Op::unlink, path)) return std::unexpected(*e);
  return FileSystemWrapper::unlink(path);
}

std::expected<void, Error> FaultInjectingFileSystem::removeDirectory(const std::string& path) {
  if (auto e = fault(Op::removeDirectory, path)) return std::unexpected(*e);
  return FileSystemWrapper::removeDirectory(path);
}

std::expected<std::string, Error> FaultInjectingFileSystem::realPath(const std::string& path) {
  if (auto e = fault(Op::realPath, path)) return std::unexpected(*e);
  return FileSystemWrapper::realPath(path);
}

std::expected<std::string, Error> FaultInjectingFileSystem::currentDirectory() {
  // There is no path to name here, so the error carries an empty one.
  if (auto e = fault(Op::currentDirectory, "")) return std::unexpected(*e);
  return FileSystemWrapper::currentDirectory();
}

std::expected<void, Error> FaultInjectingFileSystem::syncDirectory(const std::string& path) {
  // Separate from Op::sync, so a folder's sync can fail while the sync of the file in it succeeds.
  if (auto e = fault(Op::syncDirectory, path)) return std::unexpected(*e);
  return FileSystemWrapper::syncDirectory(path);
}

std::expected<TempFile, Error> FaultInjectingFileSystem::createTempFile(
    const std::string& directory, const std::string& prefix) {
  if (auto e = fault(Op::createTempFile, directory)) return std::unexpected(*e);
  auto temp = FileSystemWrapper::createTempFile(directory, prefix);
  if (!temp) return temp;
  // Only the handle is swapped for the wrapped one; the path stays as the target gave it.
  temp->file = std::make_unique<FaultyFile>(std::move(temp->file), *this);
  return temp;
}

std::expected<std::unique_ptr<File>, Error> FaultInjectingFileSystem::createUnnamedFile(
    const std::string& directory, std::uint32_t mode) {
  if (auto e = fault(Op::createUnnamedFile, directory)) return std::unexpected(*e);
  auto file = FileSystemWrapper::createUnnamedFile(directory, mode);
  if (!file) return file;
  // Wrapped as well, so giving the file a name later through its link() still falls under
  // Op::link.
  return std::make_unique<FaultyFile>(std::move(*file), *this);
}

std::expected<void, Error> FaultInjectingFileSystem::setMode(const std::string& path,
                                                             std::uint32_t mode) {
  if (auto e = fault(Op::setMode, path)) return std::unexpected(*e);
  return FileSystemWrapper::setMode(path, mode);
}

std::expected<void, Error> FaultInjectingFileSystem::setModified(
    const std::string& path, std::chrono::system_clock::time_point time) {
  if (auto e = fault(Op::setModified, path)) return std::unexpected(*e);
  return FileSystemWrapper::setModified(path, time);
}

}  // namespace klovi::platform
