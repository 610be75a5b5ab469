/*
 * Holds at most one armed recorder and tracks the single arm preparing it. beginArm() returns an
 * epoch that the arm passes to its later calls, ending in publish() or failArm(). take() moves the
 * recorder out, after which abandonNow() no longer releases it.
 */
#include "klovi/voice/quick_notes/armed_recorder_slot.h"

namespace klovi::voice {

std::optional<std::int64_t> ArmedRecorderSlot::beginArm() {
  std::lock_guard guard(lock_);
  if (inFlight_ || armed_) return std::nullopt;
  ++generation_;
  inFlight_ = InFlight{generation_, nullptr};
  return generation_;
}

bool ArmedRecorderSlot::registerInFlightControl(std::shared_ptr<ArmedControl> control,
                                                std::int64_t epoch) {
  {
    std::lock_guard guard(lock_);
    if (inFlight_ && inFlight_->generation == epoch && generation_ == epoch) {
      inFlight_->control = std::move(control);
      return true;
    }
  }
  // The arm was abandoned before its control arrived, so the control is closed here, outside the
  // lock.
  if (control) control->close();
  return false;
}

bool ArmedRecorderSlot::publish(const ArmedRecorder& recorder, std::int64_t epoch) {
  std::lock_guard guard(lock_);
  if (!inFlight_ || inFlight_->generation != epoch || generation_ != epoch || armed_) return false;
  armed_ = recorder;
  inFlight_.reset();
  return true;
}

void ArmedRecorderSlot::failArm(std::int64_t epoch) {
  std::lock_guard guard(lock_);
  if (inFlight_ && inFlight_->generation == epoch) inFlight_.reset();
}

std::optional<ArmedRecorder> ArmedRecorderSlot::take() {
  std::lock_guard guard(lock_);
  if (!armed_) return std::nullopt;
  std::optional<ArmedRecorder> taken = std::move(armed_);
  armed_.reset();
  ++generation_;
  return taken;
}

void ArmedRecorderSlot::abandonNow() {
  std::optional<ArmedRecorder> taken;
  std::shared_ptr<ArmedControl> attempt;
  {
    std::lock_guard guard(lock_);
    taken = std::move(armed_);
    armed_.reset();
    // The in-flight entry stays, outdated by the generation bump: publish() now fails, and
    // beginArm() keeps refusing until the arm calls failArm().
    if (inFlight_) attempt = inFlight_->control;
    ++generation_;
  }
  if (attempt) attempt->close();
  if (taken) taken->release();
}

ArmedRecorderSlot::Snapshot ArmedRecorderSlot::snapshot() {
  std::lock_guard guard(lock_);
  return {armed_, generation_, inFlight_.has_value()};
}

}  // namespace klovi::voice
