// ModelLoadLock: the cross-process lock that keeps klovi-engine processes
// from fetching, loading or running the on-device speech model at the same
// time (and, on a file of its own, the on-device language model). It is an
// advisory exclusive flock-style lock (File::tryLock) on a lock file, taken
// through the FileSystem the caller gives, whose bytes are never read or
// written; engine/model-hub/FORMAT.md describes the file.
//
// The lock belongs to the open descriptor: it excludes other processes and
// other ModelLoadLock objects (each opens its own descriptor), not other
// threads using the same object. Destroying the object closes the
// descriptor, which drops the lock; the kernel drops it too when the process
// ends, however it ends. Taking the lock again through an object that holds
// it succeeds at once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine {

struct ModelLockError {
  enum class Kind {
    kFolderFailed,  // the lock file's folder could not be created
    kOpenFailed,    // the lock file could not be opened or created
    kFlockFailed,   // flock failed for a reason other than another holder
    kTimedOut,      // the wait's deadline passed (domain "klovi-engine", code 75)
  };

  Kind kind = Kind::kOpenFailed;
  std::string path;
  int code = 0;              // errno, or 75 for kTimedOut
  std::int64_t seconds = 0;  // kTimedOut: the seconds reported in the message
  // kFolderFailed: the file system's message; kOpenFailed without an
  // errno: the failure's own words.
  std::string detail;

  static constexpr int kTimeoutCode = 75;

  // "NSPOSIXErrorDomain" for the errno kinds, "klovi-engine" for kTimedOut.
  std::string domain() const;
  std::string description() const;
  // The cause in words: the system's text for `code`, else `detail`, never
  // errno 0's "Success".
  std::string reason() const;
};

class ModelLoadLock {
 public:
  // Called once per busy poll; true means the wait is for work known to take
  // long (a model that another engine is still fetching).
  using OnTick = std::function<bool()>;
  // Receives one whole line (without its line feed).
  using LineSink = std::function<void(std::string_view line)>;

  // Creates the lock file's folder (with missing parents) and opens the file
  // for reading and writing through `fs`, creating it with mode 0644. The
  // descriptor is never inherited by child processes. Errors:
  // kFolderFailed, kOpenFailed (with errno). Does not take the lock.
  [[nodiscard]] static std::expected<ModelLoadLock, ModelLockError> open(platform::FileSystem& fs,
                                                                         std::string path);

  ModelLoadLock(ModelLoadLock&& other) noexcept;
  ModelLoadLock& operator=(ModelLoadLock&& other) noexcept;
  ModelLoadLock(const ModelLoadLock&) = delete;
  ModelLoadLock& operator=(const ModelLoadLock&) = delete;
  ~ModelLoadLock();

  const std::string& path() const { return path_; }

  // One non-blocking attempt; true when this object now holds the lock.
  // Never waits.
  bool tryAcquire();

  // True only when another holder has the lock (EWOULDBLOCK). Any other
  // failure answers false. When the probe itself gets the lock it drops it
  // at once.
  // Requires: this object does not hold the lock.
  bool isHeldElsewhere();

  // Drops the lock; the file and the descriptor stay.
  void release();

  // Blocks until the lock is held. `timeout` caps the whole wait in seconds
  // (negative counts as 0; none: no cap). The wait gives up when `stall`
  // seconds pass without `onTick` answering true (each true answer moves the
  // deadline to now + stall, never past the cap). Polls once a second
  // through `clock.sleepFor`; every 60th busy poll on which `onTick` did not
  // answer true writes a "still waiting for the model-load lock" reminder
  // through `reminder`. A free lock returns at once without output.
  // Errors: kTimedOut (its seconds are `stall` when the deadline never
  // moved, else the whole seconds waited), kFlockFailed. The lock is not
  // held after an error. `onTick` and `reminder` run on the calling thread.
  [[nodiscard]] std::expected<void, ModelLockError> acquire(std::optional<double> timeout,
                                                            const OnTick& onTick, double stall,
                                                            platform::Clock& clock,
                                                            const LineSink& reminder);

 private:
  ModelLoadLock(std::unique_ptr<platform::File> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  // The error number of one non-blocking attempt: 0 when held, EWOULDBLOCK
  // when another holder has it.
  int lockOnce();

  std::unique_ptr<platform::File> file_;
  std::string path_;
};

}  // namespace klovi::engine
