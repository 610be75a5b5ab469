/*
 * Holds an engine start made ahead of need, from the task that runs it to the session it yields.
 * beginEpoch opens a numbered round, park and publish deliver the task and the live session under
 * that number, and claim or an abandon call takes them out. A delivery with an old number is
 * turned away, which is how a late start learns that it is unwanted. The state is guarded by mu_;
 * waiting for a start and ending a session happen after the lock is released.
 */
#include "klovi/voice/engines/pre_spawn_slot.h"

#include <chrono>

namespace klovi::voice {

namespace {

void abandoned(const std::function<void(const PreSpawnSlot::SessionPtr&)>& hook,
               const PreSpawnSlot::SessionPtr& session) {
  if (hook) hook(session);
}

}  // namespace

PreSpawnSlot::PreSpawnSlot(std::shared_ptr<TaskGroup> tasks, platform::Clock& clock,
                           Abandoned onAbandoned)
    : tasks_(std::move(tasks)), clock_(clock), onAbandoned_(std::move(onAbandoned)) {}

// A missing ID on either side matches, so a caller without a capture ID can act on whatever the
// slot holds. Call it with mu_ held.
bool PreSpawnSlot::ownerMatches(const std::optional<QuickNoteCaptureID>& owner) const {
  return !owner || !owner_ || *owner == *owner_;
}

// Copies in the task group, clock and hook so that reap can run later without the slot or its
// lock.
PreSpawnSlot::Displaced PreSpawnSlot::displaced(std::optional<StartTask> task, SessionPtr live,
                                                bool claimed) {
  Displaced out;
  out.task = std::move(task);
  out.live = std::move(live);
  out.claimed = claimed;
  out.tasks_ = tasks_;
  out.clock_ = &clock_;
  out.onAbandoned_ = onAbandoned_;
  return out;
}

std::optional<std::pair<std::int64_t, PreSpawnSlot::Displaced>> PreSpawnSlot::beginEpoch(
    std::optional<QuickNoteCaptureID> owner) {
  std::lock_guard lock(mu_);
  // An older capture never takes the slot from a newer one.
  if (owner && owner_ && *owner < *owner_) return std::nullopt;
  ++epoch_;
  Displaced left = displaced(std::move(task_), std::move(live_), claimed_);
  owner_ = owner;
  task_.reset();
  live_.reset();
  claimed_ = false;
  claimCompleted_ = false;
  observer_ = nullptr;
  lastPhase_.reset();
  return std::make_pair(epoch_, std::move(left));
}

bool PreSpawnSlot::park(StartTask task, std::int64_t epoch) {
  std::lock_guard lock(mu_);
  if (epoch != epoch_) return false;
  task_ = std::move(task);
  return true;
}

PreSpawnSlot::PublishOutcome PreSpawnSlot::publish(const SessionPtr& session, std::int64_t epoch) {
  std::lock_guard lock(mu_);
  if (epoch == epoch_) {
    live_ = session;
    return PublishOutcome::published;
  }
  // If claim is still waiting on a start whose epoch was since replaced, the session has a taker:
  // claimPending tells the starter to keep it, stale to give it up.
  return claimedEpochs_.contains(epoch) ? PublishOutcome::claimPending : PublishOutcome::stale;
}

void PreSpawnSlot::notePhase(ASRModelPhase phase, std::int64_t epoch) {
  std::lock_guard lock(mu_);
  if (epoch != epoch_) return;
  lastPhase_ = phase;
  if (observer_) observer_(phase);
}

void PreSpawnSlot::observePhases(ASRPhaseObserver observer,
                                 std::optional<QuickNoteCaptureID> owner) {
  std::lock_guard lock(mu_);
  if (!ownerMatches(owner)) return;
  observer_ = std::move(observer);
  // A late observer gets the latest phase at once. It runs with mu_ held, so a slow one holds up
  // other callers.
  if (observer_ && lastPhase_) observer_(*lastPhase_);
}

PreSpawnSlot::SessionPtr PreSpawnSlot::claim(std::optional<QuickNoteCaptureID> owner) {
  std::optional<StartTask> task;
  std::int64_t noted = 0;
  {
    std::lock_guard lock(mu_);
    if (!ownerMatches(owner) || !task_) return nullptr;
    noted = epoch_;
    claimedEpochs_.insert(noted);
    task = std::move(task_);
    task_.reset();
    claimed_ = true;
  }
  // Waiting with mu_ held would block the start task, which needs the lock in publish and
  // notePhase before it can finish.
  SessionPtr session = task->wait();
  {
    std::lock_guard lock(mu_);
    claimedEpochs_.erase(noted);
    // A newer epoch may have begun during the wait, and its live_ and flags must stay untouched.
    if (noted == epoch_) {
      claimCompleted_ = true;
      live_.reset();
    }
  }
  if (session && !session->isAlive()) {
    session->abandon();
    abandoned(onAbandoned_, session);
    return nullptr;
  }
  return session;
}

void PreSpawnSlot::abandonExisting(std::optional<QuickNoteCaptureID> owner) {
  Displaced left;
  {
    std::lock_guard lock(mu_);
    if (!ownerMatches(owner)) return;
    // A claim that is still waiting does not spare the session, so claimCompleted_ is passed here
    // and not claimed_.
    left = displaced(std::move(task_), std::move(live_), claimCompleted_);
    task_.reset();
    live_.reset();
    observer_ = nullptr;
    lastPhase_.reset();
    claimedEpochs_.erase(epoch_);
    ++epoch_;
  }
  left.reap();
}

// Does not wait for a start under way: raising the epoch makes its next publish return stale, and
// the starter then ends the session itself.
void PreSpawnSlot::abandonNow() {
  SessionPtr live;
  bool completed = false;
  {
    std::lock_guard lock(mu_);
    live = std::move(live_);
    completed = claimCompleted_;
    task_.reset();
    live_.reset();
    owner_.reset();
    claimedEpochs_.erase(epoch_);
    ++epoch_;
  }
  if (live && !completed) {
    live->abandonNow();
    abandoned(onAbandoned_, live);
  }
}

std::int64_t PreSpawnSlot::epoch() {
  std::lock_guard lock(mu_);
  return epoch_;
}

std::optional<QuickNoteCaptureID> PreSpawnSlot::owner() {
  std::lock_guard lock(mu_);
  return owner_;
}

bool PreSpawnSlot::hasParkedTask() {
  std::lock_guard lock(mu_);
  return task_.has_value();
}

bool PreSpawnSlot::startSettled() {
  std::lock_guard lock(mu_);
  return task_ && task_->done();
}

void PreSpawnSlot::Displaced::reap() {
  if (claimed) return;
  if (live) {
    live->abandon();
    abandoned(onAbandoned_, live);
    if (task) {
      SessionPtr started = task->wait();
      if (started && started != live) {
        started->abandon();
        abandoned(onAbandoned_, started);
      }
    }
    return;
  }
  if (!task || !tasks_) return;
  // The engine may still be loading its model: abandon it once it has
  // started, but keep the caller waiting no longer than 2 s for that.
  Task<bool> abandoning = Task<bool>::start(*tasks_, [task = *task, hook = onAbandoned_] {
    if (SessionPtr started = task.wait()) {
      started->abandon();
      abandoned(hook, started);
    }
    return true;
  });
  (void)abandoning.waitFor(*clock_, std::chrono::seconds(2));
}

}  // namespace klovi::voice
