// app::EnvLock: the lock file that serialises every writer of one file in
// the settings folder (.env.lock for the settings file), across threads and
// processes. An advisory exclusive flock on the lock file itself, so
// renaming the guarded file never disturbs it. The lock dies with the
// process; the lock file is never removed.
//
// Threading: one EnvLock belongs to one thread. A second EnvLock on the
// same path in the same process is another open description and waits like
// any other process would.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "klovi/app/env/config_writer_error.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class EnvLock {
 public:
  // Opens or creates the lock file (mode 0600, never through a link).
  // Errors: ioFailure "open(<path>) errno=N"; symlinkedOrIrregularTarget
  // when it is not a regular file.
  [[nodiscard]] static std::expected<EnvLock, ConfigWriterError> open(platform::FileSystem& fs,
                                                                      std::string path);

  // Takes the lock, trying at once and then every 50 ms on `clock` until
  // `timeout` has passed. Blocks the calling thread meanwhile. Errors:
  // lockTimeout with the path; ioFailure "flock(<path>) errno=N".
  [[nodiscard]] std::expected<void, ConfigWriterError> acquire(platform::Clock& clock,
                                                               std::chrono::milliseconds timeout);

  // Drops the lock if held; destroying the object closes the file, which
  // drops it too.
  void release();

  const std::string& path() const { return path_; }

 private:
  EnvLock(std::unique_ptr<platform::File> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  std::unique_ptr<platform::File> file_;
  std::string path_;
};

}  // namespace klovi::app
