/*
 * Lets processes take turns at loading the model, by means of a non-blocking lock on a shared
 * file. Opening creates the folder and the file and yields an object that owns the open file but
 * holds no lock yet. acquire() then tries once a second until it gets the lock, a deadline passes
 * or the attempt fails for a reason other than contention. Every attempt, the probe in
 * isHeldElsewhere() included, goes through lockOnce(), which folds the outcome into an errno
 * value. Failures travel as ModelLockError, whose text is put together from its fields when asked
 * for.
 */
#include "klovi/model_hub/model_load_lock.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <utility>

#include "klovi/platform/error.h"
#include "klovi/platform/file_util.h"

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

}  // namespace

// A timeout carries kTimeoutCode rather than an errno, so it stays out of the POSIX domain, whose
// codes ModelWait::isPermanent() matches as a pair with the domain name.
std::string ModelLockError::domain() const {
  return kind == Kind::kTimedOut ? "klovi-engine" : "NSPOSIXErrorDomain";
}

// A non-zero code wins over detail, so detail shows here only for failures that came without an
// errno.
std::string ModelLockError::reason() const {
  if (code != 0) return platform::errnoMessage(code);
  return detail.empty() ? std::string(platform::kNoSystemReason) : detail;
}

std::string ModelLockError::description() const {
  switch (kind) {
    case Kind::kFolderFailed:
      return fmt::format("cannot create the folder of {}: {}", path, detail);
    case Kind::kOpenFailed:
      return fmt::format("open({}) failed: {}", path, reason());
    case Kind::kFlockFailed:
      return fmt::format("flock({}) failed: {}", path, reason());
    case Kind::kTimedOut:
      return fmt::format(
          "timed out after {}s waiting for the model-load lock ({}) — another klovi-engine has "
          "held it unusually long (loading or transcribing); if none is running, the lock clears "
          "itself (flock releases on process exit), just retry",
          seconds, path);
  }
  return "model-load lock error";
}

std::expected<ModelLoadLock, ModelLockError> ModelLoadLock::open(platform::FileSystem& fs,
                                                                 std::string path) {
  const std::string folder = platform::parentPath(path);
  if (!folder.empty() && folder != ".") {
    if (auto made = fs.createDirectories(folder); !made) {
      const platform::Error& cause = made.error();
      ModelLockError error = posixError(ModelLockError::Kind::kFolderFailed, path, cause.code());
      // Set whatever the code is, because description() prints detail directly for a folder
      // failure and does not go through reason().
      error.detail = cause.reason();
      return std::unexpected(std::move(error));
    }
  }
  auto file = fs.open(path, {.read = true, .write = true, .create = true, .mode = 0644});
  if (!file) {
    ModelLockError error = posixError(ModelLockError::Kind::kOpenFailed, path, file.error().code());
    if (error.code == 0) error.detail = file.error().reason();
    return std::unexpected(std::move(error));
  }
  return ModelLoadLock(std::move(*file), std::move(path));
}

ModelLoadLock::ModelLoadLock(ModelLoadLock&& other) noexcept = default;
ModelLoadLock& ModelLoadLock::operator=(ModelLoadLock&& other) noexcept = default;
ModelLoadLock::~ModelLoadLock() = default;

// Returns 0 when the lock is taken, EWOULDBLOCK when another holder has it and some other errno
// for a real failure. A failure that brings no code becomes EIO, since a 0 would read as success.
int ModelLoadLock::lockOnce() {
  if (!file_) return EBADF;
  auto locked = file_->tryLock();
  if (locked) return 0;
  if (locked.error().isWouldBlock()) return EWOULDBLOCK;
  return locked.error().code() != 0 ? locked.error().code() : EIO;
}

bool ModelLoadLock::tryAcquire() { return lockOnce() == 0; }

// Call this only while the object holds no lock: flock succeeds again on a descriptor that already
// has it, and the unlock would then give it up. False also covers failures other than contention,
// which a later acquire() reports.
bool ModelLoadLock::isHeldElsewhere() {
  const int error = lockOnce();
  if (error == 0) {
    // The probe took it: let it go at once. A failed unlock leaves nothing
    // to do but what the next attempt finds.
    (void)file_->unlock();
    return false;
  }
  return error == EWOULDBLOCK;
}

void ModelLoadLock::release() {
  // Unlocking a lock this descriptor holds cannot fail but on a closed
  // descriptor, which the object never has while it holds one.
  if (file_) (void)file_->unlock();
}

std::expected<void, ModelLockError> ModelLoadLock::acquire(std::optional<double> timeout,
                                                           const OnTick& onTick, double stall,
                                                           platform::Clock& clock,
                                                           const LineSink& reminder) {
  using std::chrono::steady_clock;
  // Two limits apply: hard, which never moves, and a stall deadline, which each true from onTick
  // pushes to now plus stall. With timeout 100 and stall 30 the deadline starts at 30, a true at
  // second 20 moves it to 50, and a true at second 90 would ask for 120 but gets 100.
  const steady_clock::time_point start = clock.monotonicNow();
  auto at = [&](double seconds) {
    return start + std::chrono::duration_cast<steady_clock::duration>(Seconds(seconds));
  };
  std::optional<steady_clock::time_point> hard;
  // A negative or non-finite timeout counts as zero, infinity included. To wait without a hard
  // limit, leave the optional empty.
  if (timeout) hard = at(std::isfinite(*timeout) ? std::max(*timeout, 0.0) : 0.0);
  const steady_clock::time_point stallDeadline = at(stall);
  steady_clock::time_point deadline = stallDeadline;
  if (hard && *hard < deadline) deadline = *hard;

  // The first attempt comes before any look at the deadline, so a free lock is taken even with a
  // timeout of zero.
  int error = lockOnce();
  for (std::int64_t poll = 1; error != 0; ++poll) {
    if (error != EWOULDBLOCK) {
      return std::unexpected(posixError(ModelLockError::Kind::kFlockFailed, path_, error));
    }
    const steady_clock::time_point now = clock.monotonicNow();
    bool quiet = false;
    // The tick runs before the deadline test, so progress seen in this very poll can still extend
    // a wait that was about to end. A true also suppresses the reminder for this poll.
    if (onTick && onTick()) {
      quiet = true;
      steady_clock::time_point candidate =
          now + std::chrono::duration_cast<steady_clock::duration>(Seconds(stall));
      if (hard && *hard < candidate) candidate = *hard;
      // The deadline only moves forward.
      if (candidate > deadline) deadline = candidate;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
    if (now >= deadline) {
      ModelLockError timedOut;
      timedOut.kind = ModelLockError::Kind::kTimedOut;
      timedOut.path = path_;
      timedOut.code = ModelLockError::kTimeoutCode;
      // If the deadline is still the first stall deadline, the stall setting itself is reported,
      // not a figure that the last sleep has carried past it; otherwise the whole seconds really
      // waited are.
      timedOut.seconds = deadline == stallDeadline ? static_cast<std::int64_t>(stall) : waited;
      return std::unexpected(std::move(timedOut));
    }
    // Polls are a second apart, so this speaks about once a minute.
    if (!quiet && poll % 60 == 0 && reminder) {
      reminder(fmt::format(
          "still waiting for the model-load lock ({}m) — another klovi-engine is loading the "
          "model or transcribing…",
          waited / 60));
    }
    clock.sleepFor(std::chrono::seconds(1));
    error = lockOnce();
  }
  return {};
}

}  // namespace klovi::engine
