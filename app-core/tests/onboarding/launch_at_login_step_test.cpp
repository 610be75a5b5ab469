// The launch-at-login step over a scripted login item (states and failures
// on cue, calls counted) and over the real XDG autostart entry in a
// temporary configuration folder.
#include "klovi/app/onboarding/launch_at_login_step.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/env/xdg_login_item.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using State = LoginItemState;

// Stands in for the system's login item. Each call moves the state to a preset value and counts
// itself, so a test can tell what was asked from what came of it.
class ScriptedLoginItem : public LoginItemControlling {
 public:
  State status() override { return state; }
  std::expected<void, platform::Error> registerItem() override {
    ++registers;
    // The state moves before the failure is returned, so a call can report an error and still have
    // taken effect. The table test relies on this: disabled, refused, yet enabled.
    state = afterRegister;
    if (registerFails) return std::unexpected(platform::Error::io("refused"));
    return {};
  }
  std::expected<void, platform::Error> unregisterItem() override {
    ++unregisters;
    state = afterUnregister;
    return {};
  }
  std::string settingsPlace() const override { return "/autostart"; }
  void openSystemSettings() override {}

  State state = State::disabled;
  State afterRegister = State::enabled;
  State afterUnregister = State::disabled;
  bool registerFails = false;
  int registers = 0;
  int unregisters = 0;
};

class LaunchAtLoginStepTest : public ::testing::Test {
 protected:
  klovi::testing::TempDir dir_;
  // Members are built in the order they are declared: the defaults need the folder's path, the
  // flags need the defaults, and the step needs both the flags and the item.
  UserDefaults defaults_{platform::FileSystem::posix(), UserDefaults::defaultPath(dir_.path())};
  UserDefaultsFlagStorage flags_{defaults_};
  ScriptedLoginItem item_;
  LaunchAtLoginStep step_{flags_, item_};
};

TEST_F(LaunchAtLoginStepTest, AnEnabledItemIsNeverOffered) {
  item_.state = State::enabled;
  EXPECT_EQ(step_.probe(), StepOutcome::satisfied());
  EXPECT_TRUE(step_.offerRecorded());
  EXPECT_EQ(item_.registers + item_.unregisters, 0);
  // Probing applies nothing, so there is no applied state to report, although the offer already
  // counts as recorded.
  EXPECT_EQ(step_.appliedState(), std::nullopt);
}

TEST_F(LaunchAtLoginStepTest, TheOfferIsMadeOnceWhateverTheAnswer) {
  EXPECT_EQ(step_.probe(), StepOutcome::needsWork());
  step_.wantsLaunchAtLogin = false;
  ASSERT_TRUE(step_.work());
  // The wish and the state already agree, so the step makes no call to the item.
  EXPECT_EQ(item_.unregisters, 0) << "already disabled";
  EXPECT_TRUE(step_.offerRecorded());
  EXPECT_EQ(step_.verify(), StepOutcome::satisfied());
  // Switched off elsewhere later: the walkthrough still passes silently.
  item_.state = State::unknown;
  // An unknown state is not an enabled one, so this pass rests on the recorded offer alone.
  EXPECT_EQ(step_.probe(), StepOutcome::satisfied());
}

TEST_F(LaunchAtLoginStepTest, TheStateReadAfterTheCallDecidesTheFailure) {
  struct Case {
    bool wish;
    State before;
    State after;
    bool fails;
    int registers;
    int unregisters;
    std::optional<LoginItemFailure> failure;
  };
  // A failure depends on the state read back, not on the call's result. In the second row the call
  // is refused but the item ends enabled, so there is no failure. In the fourth the call succeeds
  // but the item stays disabled, so there is one. The flag in the failure equals the wish.
  const Case cases[] = {
      {true, State::enabled, State::enabled, false, 0, 0, std::nullopt},
      {true, State::disabled, State::enabled, true, 1, 0, std::nullopt},
      {true, State::unknown, State::requiresApproval, false, 1, 0, LoginItemFailure{true}},
      {true, State::disabled, State::disabled, false, 1, 0, LoginItemFailure{true}},
      {false, State::enabled, State::disabled, false, 0, 1, std::nullopt},
      {false, State::requiresApproval, State::enabled, false, 0, 1, LoginItemFailure{false}},
  };
  for (const Case& c : cases) {
    ScriptedLoginItem item;
    item.state = c.before;
    // Both presets get the same value, so whichever call the wish leads to ends there. The first
    // row makes no call, so its before and after must match.
    item.afterRegister = c.after;
    item.afterUnregister = c.after;
    item.registerFails = c.fails;
    LaunchAtLoginStep step(flags_, item);
    step.wantsLaunchAtLogin = c.wish;
    EXPECT_EQ(step.applyIntent(), c.after);
    EXPECT_EQ(step.appliedState(), c.after);
    EXPECT_EQ(step.appliedFailure(), c.failure);
    // The counters are compared before work() runs, so they cover the applyIntent() call alone.
    EXPECT_EQ(item.registers, c.registers);
    EXPECT_EQ(item.unregisters, c.unregisters);
    ASSERT_TRUE(step.work());
    // A wish that could not be carried out does not hold up the walkthrough: the failing rows are
    // satisfied too.
    EXPECT_EQ(step.verify(), StepOutcome::satisfied());
  }
}

TEST_F(LaunchAtLoginStepTest, TheRealAutostartEntryIsWritten) {
  XdgLoginItem item(platform::FileSystem::posix(), dir_.path() + "/config",
                    "/opt/klovi/bin/klovi-app");
  // The wish is left at its default, which has to be to launch at login for the entry to be
  // written below.
  LaunchAtLoginStep step(flags_, item);
  EXPECT_EQ(step.probe(), StepOutcome::needsWork());
  ASSERT_TRUE(step.work());
  EXPECT_EQ(step.appliedState(), State::enabled);
  EXPECT_EQ(step.appliedFailure(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(item.entryPath()));
  EXPECT_EQ(step.currentState(), State::enabled);
}

}  // namespace
}  // namespace klovi::app
