// app::LaunchAtLoginStep: the walkthrough step "launchAtLogin". It offers,
// once, to start the application at login (yes chosen in advance) and
// applies the choice through the login item. The offer is remembered in the
// flag storage ("wizard.launchAtLogin.offered"), so the walkthrough never
// asks again, even after a no; a user whose application already starts at
// login is not asked at all. A registration that does not take is kept in
// appliedFailure() for the screen's caption and never stops the walkthrough.
//
// Threading: main thread; the login-item calls are synchronous.
#pragma once

#include <optional>
#include <string_view>

#include "klovi/app/env/login_item_controlling.h"
#include "klovi/app/env/login_item_state.h"
#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/app/onboarding/wizard_step.h"

namespace klovi::app {

class LaunchAtLoginStep final : public WizardStep {
 public:
  static constexpr std::string_view kID = "launchAtLogin";
  static constexpr std::string_view kOfferedKey = "wizard.launchAtLogin.offered";

  // Reads and writes nothing. Requires: both outlive the step.
  LaunchAtLoginStep(FlagStorage& storage, LoginItemControlling& loginItem)
      : storage_(storage), loginItem_(loginItem) {}

  std::string_view id() const override { return kID; }
  // satisfied once offered, or when the item is already enabled (the offer
  // is then recorded); needsWork otherwise.
  StepOutcome probe() override;
  // applyIntent(), then the offer recorded. Never fails.
  [[nodiscard]] std::expected<void, StepError> work() override;
  StepOutcome verify() override { return StepOutcome::satisfied(); }

  bool offerRecorded() { return storage_.boolValue(kOfferedKey); }
  LoginItemState currentState() { return loginItem_.status(); }
  // Makes the login item match wantsLaunchAtLogin (the service is not
  // called when it already does) and answers the state read last.
  LoginItemState applyIntent();

  bool wantsLaunchAtLogin = true;
  const std::optional<LoginItemState>& appliedState() const { return appliedState_; }
  const std::optional<LoginItemFailure>& appliedFailure() const { return appliedFailure_; }

 private:
  void recordOffer();

  FlagStorage& storage_;
  LoginItemControlling& loginItem_;
  std::optional<LoginItemState> appliedState_;
  std::optional<LoginItemFailure> appliedFailure_;
};

}  // namespace klovi::app
