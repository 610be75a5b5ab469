// AppModel's walkthrough driver: the flow's stored position turned into the
// state the walkthrough screens show, Continue run off the main thread,
// Back for review, finishing and starting again.
#include <QMetaObject>
#include <algorithm>
#include <utility>

#include "app/walkthrough.h"
#include "klovi/app/onboarding/cloud_summary_verification.h"
#include "klovi/app/onboarding/permission_step.h"
#include "klovi/gui/app/app_model.h"

namespace klovi::gui::app {
namespace {

namespace core = klovi::app;

std::string_view stepAt(int index) { return AppModel::kStepIDs[index]; }

}  // namespace

void AppModel::makeWalkthrough() {
  stack_->walkthrough = std::make_shared<Walkthrough>(
      stack_->env, Walkthrough::Seams{.sys = seams_.sys,
                                      .processes = seams_.processes,
                                      .refusals = seams_.refusals,
                                      .defaults = *defaults_,
                                      .executablePath = seams_.executablePath,
                                      .environment = seams_.environment});
}

bool AppModel::canGoBack() const { return stack_ && displayIndex_ > 0 && !isAdvancing_; }

void AppModel::setDestinationContinueEnabled(bool enabled) {
  if (destinationContinueEnabled_ == enabled) return;
  destinationContinueEnabled_ = enabled;
  emit walkthroughChanged();
}

void AppModel::advance() {
  if (!stack_ || isAdvancing_) return;
  isReviewing_ = false;
  isAdvancing_ = true;
  emit walkthroughChanged();
  const int oldIndex = displayIndex_;
  std::shared_ptr<Walkthrough> parts = stack_->walkthrough;
  // The previous worker has published (isAdvancing was false), so this
  // join does not wait.
  if (advanceWorker_.joinable()) advanceWorker_.join();
  advanceWorker_ = std::jthread([this, parts, oldIndex] {
    core::StepOutcome outcome = parts->flow.advance();
    const std::int64_t current = parts->flow.currentIndex();
    const bool completed = parts->flow.isCompleted();
    // Reads the destinations and settings files: kept off the main thread.
    const bool continueEnabled = parts->destination->continueEnabled();
    QMetaObject::invokeMethod(
        this,
        [this, parts, oldIndex, outcome = std::move(outcome), current, completed, continueEnabled] {
          isAdvancing_ = false;
          // Steps built afresh since: their result is not this walkthrough's.
          if (!stack_ || stack_->walkthrough != parts) return emit walkthroughChanged();
          setDisplayIndex(current);
          setWizardCompleted(completed);
          const bool movedForward = oldIndex < current && !completed;
          const bool quietKind = outcome.kind != core::StepOutcome::Kind::blocked;
          // Past the step the user was on, only a blocked step other than
          // those that show their guidance inline says why it stopped.
          const bool quietStep = stepAt(displayIndex_) == core::PluginStep::kIdentifier ||
                                 stepAt(displayIndex_) == core::FirstNoteStep::kID;
          if (movedForward && (quietKind || quietStep)) {
            lastOutcome_.reset();
          } else {
            lastOutcome_ = outcome;
          }
          destinationContinueEnabled_ = continueEnabled;
          emit walkthroughChanged();
        },
        Qt::QueuedConnection);
  });
}

void AppModel::back() {
  if (!canGoBack()) return;
  const int index = std::max(displayIndex_ - 1, 0);
  stack_->walkthrough->flow.setIndex(index);
  lastOutcome_.reset();
  isReviewing_ = true;
  setDisplayIndex(index);
  setWizardCompleted(false);
  emit walkthroughChanged();
}

void AppModel::autoAdvance(std::string_view stepID) {
  if (isReviewing_ || stepAt(displayIndex_) != stepID) return;
  lastOutcome_.reset();
  setDisplayIndex(displayIndex_ + 1);
  emit walkthroughChanged();
}

void AppModel::continuePastPermissions() {
  // The flow and its steps have no lock: a running Continue owns them.
  if (!stack_ || isAdvancing_ || stepAt(displayIndex_) != core::PermissionStep::kID) return;
  isReviewing_ = false;
  stack_->walkthrough->permissions->acknowledgeOutstandingWarnings();
  advance();
}

void AppModel::setPluginInlineGuidance(std::optional<std::string> guidance) {
  if (pluginInlineGuidance_ == guidance) return;
  pluginInlineGuidance_ = std::move(guidance);
  emit walkthroughChanged();
}

bool AppModel::inlineBlockedGuidanceShown(std::string_view stepID,
                                          std::string_view guidance) const {
  if (stepID == core::PluginStep::kIdentifier)
    return pluginInlineGuidance_ && *pluginInlineGuidance_ == guidance;
  return stepID == core::FirstNoteStep::kID;
}

void AppModel::finishWalkthrough() {
  // The flow has no lock: a running Continue owns it.
  if (!stack_ || isAdvancing_ || stepAt(displayIndex_) != core::FirstNoteStep::kID) return;
  stack_->walkthrough->flow.markCompleted();
  lastOutcome_.reset();
  setWizardCompleted(true);
  emit walkthroughChanged();
}

void AppModel::resetWalkthrough() {
  if (!stack_ || isAdvancing_) return;
  Walkthrough& old = *stack_->walkthrough;
  old.flow.reset();
  old.models->invalidateCloudSummaryVerifications();
  for (std::string_view key :
       {core::PermissionStep::kLastStatusKey, core::PermissionStep::kLastAtKey,
        core::PermissionStep::kAckKey, core::PermissionStep::kNotifAckKey,
        core::CloudSummaryVerification::kVerifiedKey}) {
    // A key left behind only keeps an answer the steps ask again for.
    (void)defaults_->remove(key);
  }
  makeWalkthrough();
  if (stack_->recordBar) stack_->recordBar->dismiss();
  lastOutcome_.reset();
  isReviewing_ = false;
  setDisplayIndex(stack_->walkthrough->flow.currentIndex());
  setWizardCompleted(stack_->walkthrough->flow.isCompleted());
  emit walkthroughChanged();
}

void AppModel::setDisplayIndex(std::int64_t index) {
  displayIndex_ = static_cast<int>(std::clamp<std::int64_t>(index, 0, kLastStepIndex));
}

void AppModel::setWizardCompleted(bool completed) {
  wizardCompleted_ = completed;
  applyStoreActivation();
  emit wizardCompletedChanged();
}

}  // namespace klovi::gui::app
