#include "klovi/app/onboarding/wizard_flow.h"

#include <algorithm>
#include <utility>

namespace klovi::app {

WizardFlow::WizardFlow(std::vector<std::shared_ptr<WizardStep>> steps, FlagStorage& storage,
                       OnboardingLogSink* log)
    : steps_(std::move(steps)), storage_(storage), log_(log) {}

std::int64_t WizardFlow::readIndex(std::string_view key) const {
  const std::int64_t value = storage_.intValue(key);
  // The value equal to the count is valid: it marks every step passed.
  if (value < 0 || value > static_cast<std::int64_t>(steps_.size())) return 0;
  return value;
}

std::int64_t WizardFlow::currentIndex() const { return readIndex(kIndexKey); }

bool WizardFlow::isCompleted() const { return storage_.boolValue(kCompletedKey); }

std::int64_t WizardFlow::furthestIndex() const {
  return std::max(readIndex(kFurthestIndexKey), readIndex(kIndexKey));
}

// The walkthrough's flags are a convenience: a store that cannot be written
// costs the user their place after a restart, never the walkthrough itself,
// so the writers below drop the store's error on purpose.
void WizardFlow::storeFlag(std::string_view key, bool value) { (void)storage_.set(key, value); }

void WizardFlow::storeInt(std::string_view key, std::int64_t value) {
  (void)storage_.set(key, value);
}

void WizardFlow::removeKey(std::string_view key) { (void)storage_.remove(key); }

void WizardFlow::record(const WizardStep& step, OnboardingOutcome outcome) const {
  // A log that cannot be written never stops the walkthrough.
  if (log_ != nullptr) (void)log_->log(step.id(), outcome);
}

void WizardFlow::storeIndex(std::int64_t index) {
  storeInt(kIndexKey, index);
  if (index > readIndex(kFurthestIndexKey)) storeInt(kFurthestIndexKey, index);
}

StepOutcome WizardFlow::advance(std::stop_token stop) {
  if (isCompleted()) return StepOutcome::satisfied();
  const auto count = static_cast<std::int64_t>(steps_.size());
  std::int64_t i = currentIndex();
  if (count == 0 || i == count) {
    storeFlag(kCompletedKey, true);
    return StepOutcome::satisfied();
  }
  const std::int64_t start = i;
  StepOutcome outcome = steps_[i]->probe();
  while (outcome.kind == StepOutcome::Kind::satisfied) {
    record(*steps_[i], OnboardingOutcome::completed);
    storeInt(kIndexKey, i + 1);
    if (readIndex(kFurthestIndexKey) <= i) storeInt(kFurthestIndexKey, i + 1);
    if (i + 1 >= count) {
      storeFlag(kCompletedKey, true);
      return StepOutcome::satisfied();
    }
    ++i;
    outcome = steps_[i]->probe();
  }
  // A step reached by skipping is shown to the user first; only the step
  // the user was looking at when pressing Continue does its work.
  if (i > start) return outcome;
  WizardStep& step = *steps_[i];
  record(step, OnboardingOutcome::reached);
  if (auto done = step.work(std::move(stop)); !done)
    return StepOutcome::blocked(std::move(done.error().context));
  StepOutcome verified = step.verify();
  if (verified.kind != StepOutcome::Kind::satisfied) return verified;
  record(step, OnboardingOutcome::completed);
  storeIndex(i + 1);
  if (i + 1 >= count) storeFlag(kCompletedKey, true);
  return StepOutcome::satisfied();
}

void WizardFlow::setIndex(std::int64_t index) {
  const std::int64_t old = currentIndex();
  if (old > readIndex(kFurthestIndexKey)) storeInt(kFurthestIndexKey, old);
  const auto last = static_cast<std::int64_t>(steps_.size()) - 1;
  storeInt(kIndexKey, steps_.empty() ? 0 : std::clamp<std::int64_t>(index, 0, last));
  removeKey(kCompletedKey);
}

void WizardFlow::markCompleted() {
  if (!isCompleted() && !steps_.empty()) record(*steps_.back(), OnboardingOutcome::abandoned);
  storeIndex(static_cast<std::int64_t>(steps_.size()));
  storeFlag(kCompletedKey, true);
}

void WizardFlow::reset() {
  const std::int64_t index = currentIndex();
  if (index < static_cast<std::int64_t>(steps_.size())) {
    record(*steps_[index], OnboardingOutcome::abandoned);
  }
  removeKey(kCompletedKey);
  removeKey(kIndexKey);
}

}  // namespace klovi::app
