// The desktop's request for reduced motion, as the model's seams give it,
// reaches both windows the main window shows and the sheets over them:
// the tour turns its cards at once (a grab half way through the turn's
// time is the settled card), and switches on screens whose own parts say
// nothing of motion (a settings tab, a walkthrough step) jump. With motion
// allowed the same turns and switches move: half way, the tour shows
// neither card as it stands.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <memory>

#include "find_accessible.h"
#include "klovi/gui/app/main_window.h"
#include "klovi/gui/general/feature_tour_view.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/reduced_motion.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/gui/walkthrough/launch_at_login_step_view.h"
#include "klovi/gui/walkthrough/wizard_view.h"
#include "klovi/platform/motion_preference.h"
#include "support/reduced_motion_desktop.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

// Flips `toggle`: whether its knob is still on its way afterwards.
bool slides(kit::SwitchButton& toggle) {
  const double before = toggle.knobPosition();
  QTest::mouseClick(&toggle, Qt::LeftButton);
  const double target = before < 0.5 ? 1 : 0;
  return toggle.knobPosition() != target;
}

class ReducedMotionTest : public ::testing::TestWithParam<bool> {
 protected:
  bool reduce() const { return GetParam(); }
  // The main window over a model whose desktop asks (or not) for reduced
  // motion, on screen.
  MainWindow& open() {
    AppModel::Seams seams = home_.seams();
    seams.motion = &motion_;
    model_ = std::make_unique<AppModel>(seams);
    window_ = std::make_unique<MainWindow>(*model_, clock_);
    gui::testing::showAndExpose(window_.get());
    return *window_;
  }
  static QImage grab(QWidget& sheet) {
    QCoreApplication::sendPostedEvents();
    return sheet.grab().toImage();
  }
  // The tour over the window, shown, turned to its second card on the
  // window's clock: with motion it turns over its quarter of a second, and
  // half way it shows neither the card it left nor the one it came to as
  // they stand; with reduced motion the new card stands at once.
  void expectTheTourToTurnAsTheDesktopAsks(QDialog* sheet) {
    auto* tour = qobject_cast<general::FeatureTourView*>(sheet);
    ASSERT_NE(tour, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tour));
    const QImage first = grab(*tour);
    QTest::mouseClick(tour->primary(), Qt::LeftButton);
    EXPECT_EQ(tour->index(), 1);
    EXPECT_EQ(tour->turning(), !reduce());
    clock_.advance(general::FeatureTourView::kTurnSeconds / 2);
    const QImage half = grab(*tour);
    clock_.advance(general::FeatureTourView::kTurnSeconds);
    EXPECT_FALSE(tour->turning());
    const QImage settled = grab(*tour);
    EXPECT_NE(first, settled);
    if (reduce()) {
      EXPECT_EQ(half, settled);
    } else {
      EXPECT_NE(half, settled);
      EXPECT_NE(half, first);
    }
  }
  void TearDown() override {
    window_.reset();
    model_.reset();
  }

  testing::ShellHome home_;
  platform::FixedMotionPreference motion_{reduce()};
  kit::ManualUiClock clock_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<MainWindow> window_;
};

TEST_P(ReducedMotionTest, TheHomeWindowsTourAndItsTabsFollowTheDesktop) {
  home_.setDefault("wizard.completed", "true");
  MainWindow& window = open();
  home::HomeView* home = window.home();
  ASSERT_NE(home, nullptr);

  model_->openTour();
  expectTheTourToTurnAsTheDesktopAsks(home->sheet());
  model_->setActiveSheet(std::nullopt);

  home->setSelectedTab(home::HomeTab::summarization);
  auto* summaries = dynamic_cast<kit::SwitchButton*>(
      gui::testing::findByAccessibleName(home, QStringLiteral("Enable summaries")));
  ASSERT_NE(summaries, nullptr);
  ASSERT_TRUE(summaries->isVisible());
  EXPECT_EQ(slides(*summaries), !reduce());
}

TEST_P(ReducedMotionTest, TheWalkthroughAndTheSheetsOverItFollowTheDesktop) {
  home_.setDefault("wizard.currentIndex", "4");  // launch at login
  MainWindow& window = open();
  auto* wizard = dynamic_cast<walkthrough::WizardView*>(window.centralWidget());
  ASSERT_NE(wizard, nullptr);
  ASSERT_EQ(wizard->stepID(), "launchAtLogin");
  auto* step = wizard->findChild<walkthrough::LaunchAtLoginStepView*>();
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(slides(*step->toggle()), !reduce());

  model_->openTour();
  expectTheTourToTurnAsTheDesktopAsks(window.sheet());
}

// The desktop's own preference, made to wait for its read: the walkthrough
// is built and shown without the answer, and takes it when the window
// settles it (KDE's answer here: no GIO in the test's process).
TEST(ReducedMotionLaterTest, TheWalkthroughBuiltBeforeTheAnswerFollowsItOnceSettled) {
  testing::ShellHome home;
  home.setDefault("wizard.currentIndex", "4");  // launch at login
  testing::ReducedMotionDesktop desktop;
  platform::MotionPreference* motion = desktop.motion.get();
  AppModel::Seams seams = home.seams();
  seams.motion = motion;
  AppModel model(seams);
  kit::ManualUiClock clock;
  MainWindow window(model, clock);
  gui::testing::showAndExpose(&window);
  auto* wizard = dynamic_cast<walkthrough::WizardView*>(window.centralWidget());
  ASSERT_NE(wizard, nullptr);
  auto* step = wizard->findChild<walkthrough::LaunchAtLoginStepView*>();
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(motion->known(), std::nullopt) << "the window's making read the preference";
  EXPECT_FALSE(kit::motionReduced(step->toggle()));

  window.settleMotion();
  EXPECT_EQ(motion->known(), true);
  EXPECT_TRUE(kit::motionReduced(step->toggle()));
  EXPECT_FALSE(slides(*step->toggle()));
  window.settleMotion();  // once is enough
  EXPECT_TRUE(kit::motionReduced(step->toggle()));
}

INSTANTIATE_TEST_SUITE_P(Desktop, ReducedMotionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ReducedMotion" : "MotionAllowed";
                         });

}  // namespace
}  // namespace klovi::gui::app
