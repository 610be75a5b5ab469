/*
 * Keeps writers apart with a lock on a file. open makes or opens that file without locking it,
 * acquire polls until the lock is free or time runs out, and release gives the lock up but leaves
 * the file in place.
 */
#include "klovi/app/env/env_lock.h"

#include <fmt/format.h>

namespace klovi::app {

std::expected<EnvLock, ConfigWriterError> EnvLock::open(platform::FileSystem& fs,
                                                        std::string path) {
  // nonBlocking keeps the open from hanging on a FIFO under this name; the regular-file test below
  // then turns such a file away.
  auto file = fs.open(
      path, {.write = true, .create = true, .noFollow = true, .nonBlocking = true, .mode = 0600});
  if (!file) {
    return std::unexpected(
        ConfigWriterError::ioFailure(fmt::format("open({})", path), file.error()));
  }
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) {
    return std::unexpected(ConfigWriterError::symlinkedOrIrregularTarget(path));
  }
  return EnvLock(std::move(*file), std::move(path));
}

std::expected<void, ConfigWriterError> EnvLock::acquire(platform::Clock& clock,
                                                        std::chrono::milliseconds timeout) {
  const auto deadline = clock.monotonicNow() + timeout;
  while (true) {
    const auto locked = file_->tryLock();
    if (locked) return {};
    if (!locked.error().isWouldBlock()) {
      return std::unexpected(
          ConfigWriterError::ioFailure(fmt::format("flock({})", path_), locked.error()));
    }
    // Tested after a try, so a zero timeout still tries once. With 120 ms the tries fall near 0,
    // 50, 100 and 150 ms, which means the wait can overrun by one sleep.
    if (clock.monotonicNow() >= deadline) {
      return std::unexpected(ConfigWriterError::lockTimeout(path_));
    }
    clock.sleepFor(std::chrono::milliseconds(50));
  }
}

void EnvLock::release() {
  // Closing the file drops the lock as well, so a failed unlock leaves
  // nothing held once the object goes.
  (void)file_->unlock();
}

}  // namespace klovi::app
