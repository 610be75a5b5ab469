/*
 * Tells a user who waits for the model-load lock what the wait is about, depending on whether the
 * model is already on disk. waitForModelLoadLock() probes the lock, gives the first notice through
 * tick() if it is held, and hands check() to acquire() as the callback run on each busy poll. The
 * watcher keeps the last disk answer and what it has announced, so that polls do not repeat a
 * notice.
 */
#include "klovi/model_hub/model_lock_wait_watcher.h"

#include <fmt/format.h>

#include <utility>

#include "klovi/model_hub/model_prep_breadcrumb.h"
#include "klovi/model_hub/model_wait.h"

namespace klovi::engine {
namespace {

double secondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

ModelLockWaitWatcher::ModelLockWaitWatcher(IsOnDisk isOnDisk, Emit emit, platform::Clock& clock)
    : isOnDisk_(std::move(isOnDisk)),
      emit_(std::move(emit)),
      clock_(clock),
      started_(clock.monotonicNow()) {}

void ModelLockWaitWatcher::tick() {
  checkedAt_ = clock_.monotonicNow();
  onDisk_ = isOnDisk_();
  if (onDisk_) {
    emit_(ModelWait::kLockBusyNotice);
  } else {
    announceMissing();
  }
}

void ModelLockWaitWatcher::refresh(bool force) {
  const auto now = clock_.monotonicNow();
  // Within kSlice seconds of the last look the stored answer stands, so closely spaced polls need
  // not each go to the disk.
  if (!force && checkedAt_ && secondsBetween(*checkedAt_, now) < ModelWait::kSlice) return;
  checkedAt_ = now;
  onDisk_ = isOnDisk_();
}

void ModelLockWaitWatcher::announceMissing() {
  announcedMissing_ = true;
  remindedAt_ = clock_.monotonicNow();
  emit_(ModelWait::kMissingModelNotice);
  emit_(ModelPrepBreadcrumb::line(ModelPrepBreadcrumb::Status::kDownloading));
}

// True means the model is still missing, which makes acquire() extend its stall deadline and keep
// its own reminder back. Once the model is on disk the answer is false and the stall limit runs.
bool ModelLockWaitWatcher::check() {
  // Read before refresh() overwrites it; the change from missing to present is what triggers the
  // single "preparing" line below.
  const bool wasOnDisk = onDisk_;
  refresh(false);
  if (onDisk_) {
    if (announcedMissing_ && !wasOnDisk) {
      emit_(ModelPrepBreadcrumb::line(ModelPrepBreadcrumb::Status::kPreparing));
    }
    return false;
  }
  if (!announcedMissing_) {
    announceMissing();
    return true;
  }
  const auto now = clock_.monotonicNow();
  // The min() test comes first because subtracting that value from now would overflow the
  // duration.
  if (remindedAt_ == TimePoint::min() ||
      secondsBetween(remindedAt_, now) >= ModelWait::kReminderInterval) {
    remindedAt_ = now;
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - started_).count();
    emit_(fmt::format(
        "waiting: the speech model isn't on disk yet ({}m); it's fetched once the model lock is "
        "free…",
        minutes));
  }
  return true;
}

std::expected<void, ModelLockError> waitForModelLoadLock(
    ModelLoadLock& lock, const ModelLockWaitWatcher::IsOnDisk& isOnDisk,
    std::chrono::steady_clock::time_point started, platform::Clock& clock,
    const ModelLockWaitWatcher::Emit& emit) {
  constexpr double kStall = 3600;
  if (!isOnDisk) {
    if (lock.isHeldElsewhere()) emit(ModelWait::kLockBusyNotice);
    return lock.acquire(std::nullopt, nullptr, kStall, clock, emit);
  }
  ModelLockWaitWatcher watcher(isOnDisk, emit, clock);
  if (lock.isHeldElsewhere()) watcher.tick();
  const double elapsed = secondsBetween(started, clock.monotonicNow());
  // Time spent since `started` is charged to the budget. If it is used up, the negative timeout
  // becomes zero in acquire() and one attempt remains.
  return lock.acquire(
      ModelWait::kBudget - elapsed, [&watcher] { return watcher.check(); }, kStall, clock, emit);
}

}  // namespace klovi::engine
