// DeliveryLock: the one cross-process lock that serialises every read-decide-
// append of the receipts ledger (every delivery, recovery, acknowledgement
// and prune). The lock file's format is in FORMAT.md (an empty file).
//
// The lock is an exclusive advisory whole-file lock (flock semantics) on the
// file at `path`. Every acquisition opens its own descriptor, so the lock
// excludes other processes and other threads of this process alike. It is
// NOT re-entrant: a holder that acquires again waits for itself forever, so
// locked sections never nest. The lock dies with its holder: the operating
// system releases it when the holding process exits or is killed.
//
// Threading: an immutable value; any thread may call withLock. Acquisition
// blocks without a time-out, so interface threads call it from background
// work.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/platform/file.h"
#include "klovi/platform/file_system.h"

namespace klovi::delivery {

namespace internal {
template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// What withLock returns for a body returning R: R itself when R is a
// std::expected whose error can be built from a DeliveryError, otherwise
// std::expected<R, DeliveryError>.
template <typename R, typename = void>
struct LockedResult {
  using type = std::expected<R, DeliveryError>;
};
template <typename R>
struct LockedResult<
    R, std::enable_if_t<IsExpected<R>::value &&
                        std::is_constructible_v<typename R::error_type, DeliveryError>>> {
  using type = R;
};
}  // namespace internal

class DeliveryLock {
 public:
  // A lock over the lock file at `path` (in practice DeliveryEnvironment's
  // lockPath). `fs` must outlive the lock.
  explicit DeliveryLock(std::string path, platform::FileSystem& fs)
      : path_(std::move(path)), fs_(&fs) {}

  const std::string& path() const { return path_; }

  // Acquires the lock (waiting as long as another holder keeps it), runs
  // `body()`, releases the lock, and returns the body's result: unchanged
  // when the body returns a std::expected whose error a DeliveryError
  // converts to, else wrapped in std::expected<R, DeliveryError>. The lock is
  // released before the result reaches the caller, whatever the body
  // returned (also when it throws).
  // Acquisition errors (the body does not run), all sanitized:
  //   - the open fails: "delivery lock: cannot acquire <path> (errno N)",
  //     class permission for EACCES/EPERM (not retryable), io otherwise;
  //     a symbolic link at `path` fails here (it is never followed);
  //   - not a regular file (FIFO, folder): io, "delivery lock: <path> is
  //     not a regular file";
  //   - the lock call fails: io, "delivery lock: cannot lock <path> (errno N)".
  // The lock file and its missing parent folders are created (file mode
  // 0600); the file is never written, truncated or removed.
  // Requires: the caller does not hold this lock already.
  template <typename Body>
  auto withLock(Body&& body) const ->
      typename internal::LockedResult<std::invoke_result_t<Body&>>::type {
    using R = std::invoke_result_t<Body&>;
    using Result = typename internal::LockedResult<R>::type;
    auto held = open();
    if (!held) return Result(std::unexpect, std::move(held).error());
    Releaser releaser{std::move(*held)};
    if constexpr (std::is_void_v<R>) {
      body();
      return Result();
    } else if constexpr (std::is_same_v<Result, R>) {
      return body();
    } else {
      return Result(std::in_place, body());
    }
  }

  friend bool operator==(const DeliveryLock& a, const DeliveryLock& b) {
    return a.path_ == b.path_;
  }

 private:
  // Unlocks and closes the descriptor when the locked section ends, however
  // it ends.
  struct Releaser {
    std::unique_ptr<platform::File> file;
    ~Releaser();
  };

  // Acquires the lock; the returned file holds it until unlocked or closed.
  [[nodiscard]] std::expected<std::unique_ptr<platform::File>, DeliveryError> open() const;

  std::string path_;
  platform::FileSystem* fs_;
};

}  // namespace klovi::delivery
