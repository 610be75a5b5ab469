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
#include <functional>
#include <optional>
#include <string_view>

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

}  // namespace klovi::engine
