// AppModel's walkthrough: the stack's driver of its flow, made with the
// model, with what hangs on it in the application (the stores activated
// with the completion, the access observation and the capture runtimes
// made afresh when it starts again, links opened with the desktop's
// opener); the calls the screens make forward to it.
#include <utility>

#include "klovi/gui/app/app_model.h"
#include "klovi/stack/walkthrough_driver.h"

namespace klovi::gui::app {

void AppModel::makeWalkthrough() { stack_->makeWalkthrough(); }

void AppModel::makeWalkthroughDriver() {
  walkthrough_ =
      std::make_unique<klovi::app::WalkthroughDriver>(klovi::app::WalkthroughDriver::Seams{
          .stack = stack_ ? &*stack_ : nullptr,
          .defaults = *defaults_,
          .sys = seams_.sys,
          .refusals = seams_.refusals,
          .environment = seams_.environment,
          .openLink = [this](const std::string& url) { return openLink(url); },
          .notes = notesExecutor_,
          .rebuilt =
              [this] {
                observeNotesAccess();
                mountVoiceCapture();
              }});
  connect(walkthrough_.get(), &klovi::app::WalkthroughDriver::changed, this,
          &AppModel::walkthroughChanged);
  connect(walkthrough_.get(), &klovi::app::WalkthroughDriver::completedChanged, this, [this] {
    applyStoreActivation();
    emit wizardCompletedChanged();
  });
}

void AppModel::setDestinationContinueEnabled(bool enabled) {
  walkthrough_->setDestinationContinueEnabled(enabled);
}

void AppModel::advance() { walkthrough_->advance(); }

void AppModel::back() { walkthrough_->back(); }

void AppModel::autoAdvance(std::string_view stepID) { walkthrough_->autoAdvance(stepID); }

void AppModel::continuePastPermissions() { walkthrough_->continuePastPermissions(); }

void AppModel::setPluginInlineGuidance(std::optional<std::string> guidance) {
  walkthrough_->setPluginInlineGuidance(std::move(guidance));
}

bool AppModel::inlineBlockedGuidanceShown(std::string_view stepID,
                                          std::string_view guidance) const {
  return walkthrough_->inlineBlockedGuidanceShown(stepID, guidance);
}

void AppModel::finishWalkthrough() { walkthrough_->finishWalkthrough(); }

void AppModel::finishWalkthroughAndOpenDestination() {
  walkthrough_->finishWalkthroughAndOpenDestination();
}

void AppModel::resetWalkthrough() { walkthrough_->resetWalkthrough(); }

void AppModel::kickOffWarmupIfNeeded() { walkthrough_->kickOffWarmupIfNeeded(); }

void AppModel::modelsBecameReady() { walkthrough_->modelsBecameReady(); }

void AppModel::resumeModelsOnLaunch() { walkthrough_->resumeModelsOnLaunch(); }

void AppModel::recheckPermissions() { walkthrough_->recheckPermissions(); }

void AppModel::recheckPermissionsFromHome() { walkthrough_->recheckPermissionsFromHome(); }

void AppModel::recheckNotificationStatus() { walkthrough_->recheckNotificationStatus(); }

}  // namespace klovi::gui::app
