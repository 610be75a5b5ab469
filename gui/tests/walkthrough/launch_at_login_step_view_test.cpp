// The launch-at-login step over a real application model in a temporary
// home: the switch is seeded without touching the login item (the XDG
// autostart entry on disk), flips before the offer only change the wish,
// and flips after it are applied at once.
#include "klovi/gui/walkthrough/launch_at_login_step_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "find_accessible.h"
#include "klovi/gui/app/walkthrough_screens.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/gui/walkthrough/wizard_view.h"
#include "support/shell_home.h"

namespace klovi::gui::walkthrough {
namespace {

// Opens the wizard at the launch-at-login step and compares three things after each action: the
// switch, the stored wish and the autostart entry on disk. The "offered" default decides which
// path a flip takes. Until it is set, only Continue writes the entry; once it is set, the switch
// works on the entry directly. Defaults, and any login item already on, must be in place before
// the window is built, because the switch is seeded then.
class LaunchAtLoginStepViewTest : public ::testing::Test {
 protected:
  std::string entry() const {
    return home_.home() + "/.config/autostart/com.brenlow.klovi.desktop";
  }
  bool entryThere() const { return std::filesystem::exists(entry()); }

  app::testing::ShellHome home_;
  kit::ManualUiClock clock_;
};

TEST_F(LaunchAtLoginStepViewTest, BeforeTheOfferFlipsOnlyChangeTheWishThatContinueApplies) {
  // Counted from zero, 4 is the fifth step, the one before firstNote.
  home_.setDefault("wizard.currentIndex", "4");
  app::AppModel model(home_.seams());
  WizardView window(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&window);
  auto* view = window.findChild<LaunchAtLoginStepView*>();
  ASSERT_NE(view, nullptr);
  kit::SwitchButton* toggle = view->toggle();
  EXPECT_TRUE(toggle->isChecked());  // the wish starts on
  EXPECT_FALSE(entryThere());
  const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/walkthrough";
  ASSERT_TRUE(QDir().mkpath(dir));
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window.grab().save(dir + "/launchAtLogin_switch.png"));

  // Starting from on, three flips give off, on, off. Both directions are therefore tried, and the
  // entry must stay absent after each one.
  for (int i = 0; i < 3; ++i) {
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(entryThere());
  }
  EXPECT_FALSE(toggle->isChecked());
  // The fourth flip turns the wish on again, so that Continue has something to register.
  QTest::mouseClick(toggle, Qt::LeftButton);
  ASSERT_TRUE(toggle->isChecked());
  EXPECT_FALSE(entryThere());

  QTest::mouseClick(window.primaryButton(), Qt::LeftButton);
  // Continue advances the model, so the entry, the offered flag and the new step are checked after
  // it settles.
  app::testing::settleWalkthrough(model);
  EXPECT_TRUE(entryThere());
  EXPECT_TRUE(model.defaults().boolValue("wizard.launchAtLogin.offered"));
  EXPECT_EQ(window.stepID(), "firstNote");
}

TEST_F(LaunchAtLoginStepViewTest, OnceOfferedTheSwitchShowsTheLoginItemAndAppliesEachFlip) {
  home_.setDefault("wizard.currentIndex", "4");
  home_.setDefault("wizard.launchAtLogin.offered", "true");
  app::AppModel model(home_.seams());
  // The item is on; the stored wish says nothing about it.
  ASSERT_TRUE(model.stack()->walkthrough->loginItem.registerItem().has_value());
  // The wish is set against the real item, so a checked switch can only have come from the item.
  model.stack()->walkthrough->launchAtLogin->wantsLaunchAtLogin = false;
  WizardView window(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&window);
  auto* view = window.findChild<LaunchAtLoginStepView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->toggle()->isChecked());
  EXPECT_TRUE(entryThere());  // showing changed nothing

  // No Continue is pressed: the first flip removes the entry and the second writes it again.
  QTest::mouseClick(view->toggle(), Qt::LeftButton);
  EXPECT_FALSE(entryThere());
  QTest::mouseClick(view->toggle(), Qt::LeftButton);
  EXPECT_TRUE(entryThere());
}

TEST_F(LaunchAtLoginStepViewTest, BeforeTheOfferAnItemAlreadyOnSeedsTheSwitchOn) {
  home_.setDefault("wizard.currentIndex", "4");
  app::AppModel model(home_.seams());
  ASSERT_TRUE(model.stack()->walkthrough->loginItem.registerItem().has_value());
  // With the wish forced off, finding it true below shows that building the step copied the item's
  // state into the wish as well as the switch.
  model.stack()->walkthrough->launchAtLogin->wantsLaunchAtLogin = false;
  WizardView window(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&window);
  auto* view = window.findChild<LaunchAtLoginStepView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->toggle()->isChecked());
  EXPECT_TRUE(model.stack()->walkthrough->launchAtLogin->wantsLaunchAtLogin);
  EXPECT_TRUE(entryThere());
}

}  // namespace
}  // namespace klovi::gui::walkthrough
