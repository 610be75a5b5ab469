#include "klovi/app/onboarding/launch_at_login_step.h"

#include "klovi/app/env/login_item_policy.h"

namespace klovi::app {

void LaunchAtLoginStep::recordOffer() {
  // A store that cannot write asks again at the next launch; nothing more.
  (void)storage_.set(kOfferedKey, true);
}

StepOutcome LaunchAtLoginStep::probe() {
  if (offerRecorded()) return StepOutcome::satisfied();
  if (loginItem_.status() == LoginItemState::enabled) {
    recordOffer();
    return StepOutcome::satisfied();
  }
  return StepOutcome::needsWork();
}

std::expected<void, StepError> LaunchAtLoginStep::work() {
  (void)applyIntent();  // its failure is the screen's caption
  recordOffer();
  return {};
}

LoginItemState LaunchAtLoginStep::applyIntent() {
  const LoginItemState state = loginItem_.status();
  if (LoginItemPolicy::satisfies(wantsLaunchAtLogin, state)) {
    appliedState_ = state;
    appliedFailure_.reset();
    return state;
  }
  const LoginItemPolicy::Result result = LoginItemPolicy::apply(wantsLaunchAtLogin, loginItem_);
  appliedState_ = result.state;
  appliedFailure_ = result.failure;
  return result.state;
}

}  // namespace klovi::app
