// ModelLockWaitWatcher: what an engine says while it waits for the
// model-load lock, depending on whether the speech model is on disk yet.
// When it is, the other engine is loading it: one "waiting: another
// klovi-engine instance …" notice. When it is not, the other engine is
// fetching it: the missing-model notice, a "downloading" phase line, a
// reminder every 300 s, and "preparing" once it appears; meanwhile check()
// answers true so that the lock keeps extending its stall deadline.
//
// One watcher serves one wait and is used by one thread (the waiting one).
// Disk checks happen at most once every 5 s.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "klovi/model_hub/model_load_lock.h"
#include "klovi/platform/clock.h"

namespace klovi::engine {

class ModelLockWaitWatcher {
 public:
  using IsOnDisk = std::function<bool()>;
  using Emit = std::function<void(std::string_view line)>;

  // `clock` must outlive the watcher. The wait's start is now.
  ModelLockWaitWatcher(IsOnDisk isOnDisk, Emit emit, platform::Clock& clock);

  // The first notice, given once when the lock is found busy before waiting.
  void tick();

  // The lock's per-poll check: true while the speech model is missing.
  bool check();

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  void refresh(bool force);
  void announceMissing();

  IsOnDisk isOnDisk_;
  Emit emit_;
  platform::Clock& clock_;
  TimePoint started_;
  std::optional<TimePoint> checkedAt_;
  bool onDisk_ = false;
  bool announcedMissing_ = false;
  TimePoint remindedAt_ = TimePoint::min();
};

// How an engine waits for the speech model-load lock before it prepares or
// runs the speech model. With `isOnDisk` (the speech model of the wait is
// complete on disk now): when another holder has the lock, a watcher's first
// notice, then the wait with what is left of the 14400-second budget counted
// from `started`, the watcher's check() as the per-poll check and a
// 3600-second stall. Without it (no model to watch): when another holder has
// the lock, the line "waiting: another klovi-engine instance is
// loading/compiling the model…", then the wait with no overall cap, no
// per-poll check and a 3600-second stall. Every notice and the lock's
// reminders go to `emit`, one whole line each.
// Blocks the calling thread. Errors: the lock's own (kTimedOut,
// kFlockFailed); the lock is held on success and not after an error.
// Requires: `lock` is not held by this object.
[[nodiscard]] std::expected<void, ModelLockError> waitForModelLoadLock(
    ModelLoadLock& lock, const ModelLockWaitWatcher::IsOnDisk& isOnDisk,
    std::chrono::steady_clock::time_point started, platform::Clock& clock,
    const ModelLockWaitWatcher::Emit& emit);

}  // namespace klovi::engine
