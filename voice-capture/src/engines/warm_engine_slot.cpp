/*
 * Keeps at most one warm session for reuse, and tracks the arm preparing the next one and the
 * session still closing. An arm starts with beginArm(), may be parked and registered, and ends in
 * publish() or failArm(); a user of the session calls borrow() and then giveBack(). The epoch from
 * beginArm() identifies the arm and its session, so late calls from an abandoned arm are turned
 * away. One mutex guards the state, and the slot closes sessions only after releasing it.
 */
#include "klovi/voice/engines/warm_engine_slot.h"

#include <algorithm>

namespace klovi::voice {

WarmEngineSlot::WarmEngineSlot(WarmEngineLimits limits, platform::Clock& clock)
    : limits_(limits), clock_(clock) {}

// Takes no lock itself; the callers already hold mu_.
bool WarmEngineSlot::accepts(std::int64_t epoch) const {
  return inFlight_ && inFlight_->epoch == epoch && epoch == generation_;
}

void WarmEngineSlot::backoffStep() {
  // Doubles the wait within the two limits. With limits of 1 and 60, crashes after a reset to 0
  // give 1, 2, 4, 8, 16, 32 and then 60 seconds.
  backoff_ = std::min(limits_.armBackoffMax, std::max(limits_.armBackoff, backoff_ * 2));
  backoffUntil_ = clock_.monotonicNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::duration<double>(backoff_));
}

std::optional<std::int64_t> WarmEngineSlot::beginArm() {
  std::lock_guard lock(mu_);
  if (armsSuppressed_ || inFlight_ || held_) return std::nullopt;
  if (closing_) {
    // A session that is still shutting down blocks a new arm, so the two do not overlap. A dead
    // one is dropped here even if noteClosed() was not called.
    if (closing_->isAlive()) return std::nullopt;
    closing_.reset();
  }
  if (backoffUntil_ && clock_.monotonicNow() < *backoffUntil_) return std::nullopt;
  ++generation_;
  ++armsBegun_;
  inFlight_ = InFlight{generation_, std::nullopt, nullptr};
  return generation_;
}

bool WarmEngineSlot::parkArm(ArmTask task, std::int64_t epoch) {
  std::lock_guard lock(mu_);
  if (!accepts(epoch)) return false;
  inFlight_->task = std::move(task);
  return true;
}

bool WarmEngineSlot::registerInFlight(const SessionPtr& session, std::int64_t epoch) {
  {
    std::lock_guard lock(mu_);
    if (accepts(epoch)) {
      inFlight_->session = session;
      return true;
    }
  }
  // The arm was abandoned while it started its session. The slot will not track that session, so
  // it is closed here, outside the lock.
  if (session) session->closeNow();
  return false;
}

bool WarmEngineSlot::publish(const SessionPtr& session, std::int64_t epoch,
                             const app::EngineEnv& env) {
  std::lock_guard lock(mu_);
  // On refusal the session is not closed here; it stays the caller's to deal with.
  if (!accepts(epoch) || held_) return false;
  held_ = Held{session, epoch, env};
  inFlight_.reset();
  armNote_.reset();
  return true;
}

void WarmEngineSlot::noteArmFailure(std::string note, std::optional<std::int64_t> epoch) {
  std::lock_guard lock(mu_);
  if (held_) return;
  // A note without an epoch skips this check, while one from an outdated arm must not replace the
  // current arm's note.
  if (epoch && *epoch != generation_) return;
  armNote_ = std::move(note);
}

void WarmEngineSlot::failArm(std::int64_t epoch, bool crash) {
  std::lock_guard lock(mu_);
  // The first report removes the entry, so a repeated one for the same epoch cannot double the
  // backoff again.
  if (!inFlight_ || inFlight_->epoch != epoch) return;
  inFlight_.reset();
  if (crash) backoffStep();
}

void WarmEngineSlot::noteServed(std::int64_t epoch) {
  std::lock_guard lock(mu_);
  // A server that served but then exited must not reset the backoff, or the delay noteExit() set
  // for a crash would be lost.
  if (!held_ || held_->epoch != epoch || exitedEpochs_.contains(epoch)) return;
  backoff_ = 0;
  backoffUntil_.reset();
}

// Waits for a parked arm with mu_ released, because publish() needs that lock. The loop looks
// again afterwards, as another arm may have been parked meanwhile. An arm without a parked task is
// not waited for.
std::optional<WarmEngineSlot::Borrow> WarmEngineSlot::borrow(const app::EngineEnv& currentEnv) {
  while (true) {
    std::optional<ArmTask> task;
    std::int64_t waited = 0;
    {
      std::lock_guard lock(mu_);
      if (!inFlight_ || !inFlight_->task) break;
      task = inFlight_->task;
      waited = inFlight_->epoch;
    }
    (void)task->wait();
    std::lock_guard lock(mu_);
    // An arm that finished without publishing leaves its entry behind.
    if (inFlight_ && inFlight_->epoch == waited) inFlight_.reset();
  }
  std::lock_guard lock(mu_);
  if (!held_ || borrowed_) return std::nullopt;
  borrowed_ = true;
  // A session armed under a different environment is still lent out, marked stale, so it too has
  // to come back through giveBack().
  const Borrow::Kind kind = held_->env == currentEnv ? Borrow::Kind::current : Borrow::Kind::stale;
  return Borrow{kind, held_->session, held_->epoch};
}

WarmEngineSlot::SessionPtr WarmEngineSlot::giveBack(std::int64_t epoch, bool recycle) {
  std::lock_guard lock(mu_);
  if (!held_ || held_->epoch != epoch || !borrowed_) return nullptr;
  borrowed_ = false;
  observer_ = nullptr;
  // A live session stays held for the next borrow. Otherwise the caller receives it to close, and
  // closing_ keeps new arms out until it is dead.
  if (!recycle && held_->session->isAlive()) return nullptr;
  SessionPtr session = held_->session;
  held_.reset();
  ++generation_;
  closing_ = session;
  return session;
}

void WarmEngineSlot::noteClosed(const SessionPtr& session) {
  std::lock_guard lock(mu_);
  if (closing_ && closing_ == session && !session->isAlive()) closing_.reset();
}

void WarmEngineSlot::noteExit(std::int64_t epoch, const Session::ExitInfo& info) {
  std::lock_guard lock(mu_);
  if (!held_ || held_->epoch != epoch) return;
  exitedEpochs_.insert(epoch);
  // Bounds the set: once past the cap, it keeps just the newest epoch.
  if (exitedEpochs_.size() > kMaxExitedEpochs) exitedEpochs_ = {epoch};
  if (info.isCrash()) backoffStep();
  // A borrowed session stays held after its exit, so that giveBack() still matches its epoch and
  // can hand it out for closing.
  if (!borrowed_) {
    held_.reset();
    ++generation_;
  }
}

void WarmEngineSlot::notePhase(ASRModelPhase phase, std::int64_t epoch) {
  std::lock_guard lock(mu_);
  const bool current = epoch == generation_ || (held_ && held_->epoch == epoch) ||
                       (inFlight_ && inFlight_->epoch == epoch);
  if (!current) return;
  lastPhase_ = phase;
  // The observer runs with mu_ held, so a slow one delays other callers of the slot.
  if (observer_) observer_(phase);
}

void WarmEngineSlot::observePhases(ASRPhaseObserver observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
  // Replays the last phase, so an observer that joins late does not wait for the next change.
  if (observer_ && lastPhase_) observer_(*lastPhase_);
}

// The first match wins, so a recorded arm failure hides the other reasons.
std::optional<std::string> WarmEngineSlot::diagnosticNote() {
  std::lock_guard lock(mu_);
  if (armNote_) return armNote_;
  if (held_) return "a server is held but this press did not use it";
  if (inFlight_) return "a server was still arming when this press finished";
  if (armsSuppressed_) return "arms are suppressed (the app is quitting or dictation is unmounted)";
  if (backoffUntil_ && clock_.monotonicNow() < *backoffUntil_) {
    return "backing off after an earlier failed arm";
  }
  if (armsBegun_ == 0) return "no server has been armed";
  return std::nullopt;
}

// The caller holds mu_ and closes the returned sessions after unlocking. With the in-flight entry
// gone, a running arm can no longer register or publish.
void WarmEngineSlot::clearAll(SessionPtr& held, SessionPtr& inFlight, SessionPtr& closing) {
  if (held_) held = held_->session;
  if (inFlight_) inFlight = inFlight_->session;
  closing = std::move(closing_);
  borrowed_ = false;
  held_.reset();
  inFlight_.reset();
  closing_.reset();
  ++generation_;
  lastPhase_.reset();
  observer_ = nullptr;
}

void WarmEngineSlot::abandonNow() {
  SessionPtr held, inFlight, closing;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock as the clearing, so no arm can begin in between; it lasts until
    // liftArmSuppression().
    armsSuppressed_ = true;
    clearAll(held, inFlight, closing);
  }
  for (const SessionPtr& session : {inFlight, closing, held}) {
    if (session) session->closeNow();
  }
}

// Leaves arm suppression as it was, and ends the held session with close() where abandonNow() uses
// closeNow().
void WarmEngineSlot::abandon() {
  SessionPtr held, inFlight, closing;
  {
    std::lock_guard lock(mu_);
    clearAll(held, inFlight, closing);
  }
  for (const SessionPtr& session : {inFlight, closing}) {
    if (session) session->closeNow();
  }
  if (held) held->close();
}

void WarmEngineSlot::liftArmSuppression() {
  std::lock_guard lock(mu_);
  armsSuppressed_ = false;
}

// Drops the arm as failArm() does, but without touching the backoff.
void WarmEngineSlot::clearInFlight(std::int64_t epoch) {
  std::lock_guard lock(mu_);
  if (inFlight_ && inFlight_->epoch == epoch) inFlight_.reset();
}

bool WarmEngineSlot::holdsServer() {
  std::lock_guard lock(mu_);
  return held_.has_value();
}

bool WarmEngineSlot::armInFlight() {
  std::lock_guard lock(mu_);
  return inFlight_.has_value();
}

std::int64_t WarmEngineSlot::armsBegun() {
  std::lock_guard lock(mu_);
  return armsBegun_;
}

std::size_t WarmEngineSlot::exitedEpochCount() {
  std::lock_guard lock(mu_);
  return exitedEpochs_.size();
}

double WarmEngineSlot::backoff() {
  std::lock_guard lock(mu_);
  return backoff_;
}

}  // namespace klovi::voice
