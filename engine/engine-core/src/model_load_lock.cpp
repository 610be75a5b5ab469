/*
 * Serialises model loading between processes with an exclusive flock on a file. An open lock
 * object owns one descriptor, and the lock belongs to that open file, so closing it or ending the
 * process lets go. Open comes first, then a single try, a probe, or a timed wait that polls about
 * once a second; all of them go through one non-blocking attempt. Failures travel back as values
 * carrying a kind, a path and an errno or timeout code.
 */
#include "klovi/engine/model_load_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

namespace klovi::engine {
namespace {

using Seconds = std::chrono::duration<double>;

ModelLockError posixError(ModelLockError::Kind kind, const std::string& path, int code) {
  ModelLockError error;
  error.kind = kind;
  error.path = path;
  error.code = code;
  return error;
}

// Returns 0 once locked, otherwise the errno. EWOULDBLOCK means another open file holds the lock;
// a signal only causes another attempt.
int lockOnce(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

std::string ModelLockError::domain() const {
  return kind == Kind::kTimedOut ? "klovi-engine" : "NSPOSIXErrorDomain";
}

std::string ModelLockError::description() const {
  switch (kind) {
    case Kind::kFolderFailed:
      return fmt::format("cannot create the folder of {}: {}", path, detail);
    case Kind::kOpenFailed:
      return fmt::format("open({}) failed: {}", path, std::generic_category().message(code));
    case Kind::kFlockFailed:
      return fmt::format("flock({}) failed: {}", path, std::generic_category().message(code));
    case Kind::kTimedOut:
      return fmt::format(
          "timed out after {}s waiting for the model-load lock ({}) — another klovi-engine has "
          "held it unusually long (loading or transcribing); if none is running, the lock clears "
          "itself (flock releases on process exit), just retry",
          seconds, path);
  }
  return "model-load lock error";
}

std::expected<ModelLoadLock, ModelLockError> ModelLoadLock::open(std::string path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare file name has no parent path, and there is then no folder to create.
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      ModelLockError error = posixError(ModelLockError::Kind::kFolderFailed, path, ec.value());
      error.detail = ec.message();
      return std::unexpected(std::move(error));
    }
  }
  int fd;
  do {
    // Close-on-exec matters because a child inheriting the descriptor would share the lock and
    // keep it held after this process closed its own copy.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(posixError(ModelLockError::Kind::kOpenFailed, path, errno));
  return ModelLoadLock(fd, std::move(path));
}

// The source is left with -1, so exactly one object closes the descriptor.
ModelLoadLock::ModelLoadLock(ModelLoadLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ModelLoadLock& ModelLoadLock::operator=(ModelLoadLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

ModelLoadLock::~ModelLoadLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool ModelLoadLock::tryAcquire() { return fd_ >= 0 && lockOnce(fd_) == 0; }

// Probes by taking the lock and giving it straight back, so call it only while this object does
// not hold the lock. Errors other than contention answer false.
bool ModelLoadLock::isHeldElsewhere() {
  if (fd_ < 0) return false;
  int error = lockOnce(fd_);
  if (error == 0) {
    flock(fd_, LOCK_UN);
    return false;
  }
  return error == EWOULDBLOCK;
}

void ModelLoadLock::release() {
  if (fd_ >= 0) flock(fd_, LOCK_UN);
}

std::expected<void, ModelLockError> ModelLoadLock::acquire(std::optional<double> timeout,
                                                           const OnTick& onTick, double stall,
                                                           platform::Clock& clock,
                                                           const LineSink& reminder) {
  using std::chrono::steady_clock;
  const steady_clock::time_point start = clock.monotonicNow();
  auto at = [&](double seconds) {
    return start + std::chrono::duration_cast<steady_clock::duration>(Seconds(seconds));
  };
  std::optional<steady_clock::time_point> hard;
  // A negative, infinite or NaN timeout becomes 0, which still allows the one attempt made before
  // the loop.
  if (timeout) hard = at(std::isfinite(*timeout) ? std::max(*timeout, 0.0) : 0.0);
  const steady_clock::time_point stallDeadline = at(stall);
  steady_clock::time_point deadline = stallDeadline;
  if (hard && *hard < deadline) deadline = *hard;

  int error = fd_ < 0 ? EBADF : lockOnce(fd_);
  for (std::int64_t poll = 1; error != 0; ++poll) {
    if (error != EWOULDBLOCK) {
      return std::unexpected(posixError(ModelLockError::Kind::kFlockFailed, path_, error));
    }
    const steady_clock::time_point now = clock.monotonicNow();
    bool quiet = false;
    // The tick runs before the deadline check, so progress reported now can still extend the wait.
    // With a stall of 600 s, a true tick at 500 s moves the deadline to 1100 s; a timeout of 900 s
    // would cap it at 900 s. The deadline never moves backwards.
    if (onTick && onTick()) {
      quiet = true;
      steady_clock::time_point candidate =
          now + std::chrono::duration_cast<steady_clock::duration>(Seconds(stall));
      if (hard && *hard < candidate) candidate = *hard;
      if (candidate > deadline) deadline = candidate;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
    if (now >= deadline) {
      ModelLockError timedOut;
      timedOut.kind = ModelLockError::Kind::kTimedOut;
      timedOut.path = path_;
      timedOut.code = ModelLockError::kTimeoutCode;
      // An unextended stall reports the stall length in whole seconds; a caller's timeout or an
      // extended deadline reports the time really waited.
      timedOut.seconds = deadline == stallDeadline ? static_cast<std::int64_t>(stall) : waited;
      return std::unexpected(std::move(timedOut));
    }
    if (!quiet && poll % 60 == 0 && reminder) {
      reminder(fmt::format(
          "still waiting for the model-load lock ({}m) — another klovi-engine is loading the "
          "model or transcribing…",
          waited / 60));
    }
    clock.sleepFor(std::chrono::seconds(1));
    error = lockOnce(fd_);
  }
  return {};
}

}  // namespace klovi::engine
