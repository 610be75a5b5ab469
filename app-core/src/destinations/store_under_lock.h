// app::internal::underStoreLock: the opening every writer of a user's
// document in the settings folder shares (destinations.json,
// templates.json): the folder approved inside the home root, the writer's
// lock file taken, the document inspected without following links and read
// through TemplateStoreWriter's bounded reader, pinned to the inode the
// inspection saw. The writer's own work (decode, transform, validate,
// encode, commit) runs in `body` with the lock held; the lock is released
// when underStoreLock returns, whatever happened.
//
// Threading: as the writers: any thread; blocks on the file system and on
// the lock.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "klovi/app/destinations/template_store_writer.h"
#include "klovi/app/env/config_writer.h"
#include "klovi/app/env/config_writer_error.h"
#include "klovi/app/env/env_lock.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/services.h"

namespace klovi::app::internal {

// How a writer opens its document.
struct StoreLockParams {
  std::string_view lockName;                // the lock file in the document's folder
  std::chrono::milliseconds lockTimeout{};  // how long to wait for it
  // A document named like the lock file is refused (reservedPath) before
  // any lock is taken.
  bool refuseLockName = false;
  // Create-only: anything at the path, a dangling link included, is refused
  // (alreadyExists) and nothing is read.
  bool createOnly = false;
};

// What the opening found, for `body`.
struct StoreOnDisk {
  std::string folder;                 // the approved folder (links resolved)
  std::string path;                   // the document's path in it
  std::optional<std::string> bytes;   // none when there is no file
  std::optional<std::uint32_t> mode;  // the existing file's permission bits
};

// Runs `body(const StoreOnDisk&)` under the writer's lock and answers what
// it answers; `body` returns std::expected<T, StoreWriteError<Words>>.
// Errors before `body` runs: reservedPath, alreadyExists (create-only),
// existingUnreadable (the bounded read's reason), config (unsafeParentPath,
// symlinkedParent, the lock's errors, the lstat's ioFailure
// "lstat(<path>) errno=N", symlinkedOrIrregularTarget for anything but a
// regular file).
template <typename Body>
std::invoke_result_t<Body, const StoreOnDisk&> underStoreLock(
    platform::Services& sys, ConfigWriter& config, const std::string& path,
    const std::string& homeRoot, const StoreLockParams& params, Body&& body) {
  using Result = std::invoke_result_t<Body, const StoreOnDisk&>;
  using WriteError = typename Result::error_type;
  const auto fail = [](WriteError error) { return Result(std::unexpected(std::move(error))); };
  const auto configError = [&](ConfigWriterError error) {
    return fail(WriteError::fromConfig(std::move(error)));
  };

  StoreOnDisk disk;
  const std::string folder = platform::parentPath(path);
  auto approved = config.approvedWritableParent(folder, homeRoot);
  if (!approved) return configError(approved.error());
  disk.folder = *approved;
  disk.path = *approved == folder ? path : *approved + "/" + platform::baseName(path);
  if (params.refuseLockName && platform::baseName(disk.path) == params.lockName) {
    return fail(WriteError::reservedPath(disk.path));
  }

  auto lock = EnvLock::open(sys.fs, disk.folder + "/" + std::string(params.lockName));
  if (!lock) return configError(lock.error());
  if (auto held = lock->acquire(sys.clock, params.lockTimeout); !held) {
    return configError(held.error());
  }
  struct Unlock {
    EnvLock& lock;
    ~Unlock() { lock.release(); }
  } unlock{*lock};

  if (auto status = sys.fs.lstat(disk.path); !status) {
    if (!status.error().isNotFound()) {
      return configError(
          ConfigWriterError::ioFailure(fmt::format("lstat({})", disk.path), status.error()));
    }
  } else if (params.createOnly) {
    // Whatever is there (a file, a folder, a dangling link) is the user's.
    return fail(WriteError::alreadyExists(disk.path));
  } else if (!status->isRegular()) {
    return configError(ConfigWriterError::symlinkedOrIrregularTarget(disk.path));
  } else {
    disk.mode = status->mode & 0777;
    auto bytes = TemplateStoreWriter::readBounded(
        sys.fs, disk.path, TemplateStoreWriter::Identity{status->device, status->inode});
    if (const auto* failed = std::get_if<TemplateStoreWriter::Failed>(&bytes)) {
      return fail(WriteError::existingUnreadable(failed->reason));
    }
    // Missing here: the file went between the lstat and the open.
    if (auto* data = std::get_if<std::string>(&bytes)) disk.bytes = std::move(*data);
  }
  return body(std::as_const(disk));
}

}  // namespace klovi::app::internal
