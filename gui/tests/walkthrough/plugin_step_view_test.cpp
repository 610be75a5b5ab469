// The plug-in step over a real application model in a temporary home with
// real Obsidian vault files and the plug-in the build ships: the watch
// that moves on by itself, the waiting state once the plug-in is copied
// but not loaded, and what leaving the step clears.
#include "klovi/gui/walkthrough/plugin_step_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "find_accessible.h"
#include "klovi/gui/app/walkthrough_screens.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/walkthrough/blocked_callout.h"
#include "klovi/gui/walkthrough/wizard_view.h"
#include "klovi/testing/file_contents.h"
#include "support/shell_home.h"

namespace klovi::gui::walkthrough {
namespace {

using gui::testing::visibleNamed;

class PluginStepViewTest : public ::testing::Test {
 protected:
  // Waits for the view's answer number `n` (the check runs on a worker;
  // the first may have come while the window was being shown).
  // A view that moved the walkthrough on goes once its call has returned.
  static bool answer(PluginStepView& view, int n) {
    QPointer<PluginStepView> shown(&view);
    return QTest::qWaitFor([shown, n] { return !shown || shown->answers() >= n; }, 20000);
  }

  // Meetings go to an Obsidian vault that Obsidian lists, and the install
  // carries the plug-in's files.
  std::string configureVault() {
    const std::string vault = home_.path("Vault");
    std::filesystem::create_directories(vault + "/.obsidian");
    std::filesystem::create_directories(home_.home() + "/.config/obsidian");
    klovi::testing::writeFile(home_.home() + "/.config/obsidian/obsidian.json",
                              R"({"vaults":{"v0":{"path":")" + vault + R"(","ts":1}}})");
    std::filesystem::create_directories(home_.home() + "/.config/klovi");
    klovi::testing::writeFile(
        home_.home() + "/.config/klovi/destinations.json",
        R"({"v":1,"profiles":[{"profile_id":"m","connector":"obsidian","display_name":"Vault",)"
        R"("config":{"vault_path":")" +
            vault + R"("}}],"defaults":{"meeting":"m","quick-note":"m","import":"m"}})");
    klovi::testing::writeFile(home_.home() + "/.config/klovi/env",
                              "KLOVI_NOTES_DIR=" + vault + "\n");
    std::filesystem::create_directories(home_.root() + "/obsidian-plugin");
    std::filesystem::copy(KLOVI_PLUGIN_DIST, home_.root() + "/obsidian-plugin/dist",
                          std::filesystem::copy_options::recursive);
    return vault;
  }

  app::testing::ShellHome home_;
  kit::ManualUiClock clock_;
};

TEST_F(PluginStepViewTest, WithoutObsidianTheStepMovesOnByItself) {
  // A Markdown folder as the meeting destination: the plug-in is not needed.
  home_.configureReadyDestination();
  home_.setDefault("wizard.currentIndex", "1");
  app::AppModel model(home_.seams());
  WizardView window(app::walkthroughModels(model), clock_);
  ASSERT_EQ(window.stepID(), "plugin");
  gui::testing::showAndExpose(&window);
  // The check runs on a worker: its answer may have moved the step on (and
  // taken its view away) while the window was being shown.
  ASSERT_TRUE(QTest::qWaitFor([&window] { return window.stepID() == "permissions"; }, 20000));
  EXPECT_EQ(model.displayIndex(), 2);
  EXPECT_EQ(clock_.pending(), 0);
}

TEST_F(PluginStepViewTest, AReviewedStepStaysWhenItsCheckIsSatisfiedAndTheWatchEnds) {
  home_.configureReadyDestination();
  home_.setDefault("wizard.currentIndex", "2");
  app::AppModel model(home_.seams());
  model.back();
  WizardView window(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&window);
  auto* view = window.findChild<PluginStepView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(answer(*view, 1));
  EXPECT_EQ(window.stepID(), "plugin");
  EXPECT_FALSE(view->watching());
  EXPECT_EQ(clock_.pending(), 0);
  // The footer moves on.
  EXPECT_EQ(window.primaryButton()->text(), QStringLiteral("Install plugin"));
  QTest::mouseClick(window.primaryButton(), Qt::LeftButton);
  app::testing::settleWalkthrough(model);
  EXPECT_EQ(window.stepID(), "permissions");
}

TEST_F(PluginStepViewTest, ACopiedPluginThatObsidianHasNotLoadedWaitsWithItsGuidanceOnce) {
  configureVault();
  home_.setDefault("wizard.currentIndex", "1");
  app::AppModel model(home_.seams());
  WizardView window(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&window);
  auto* view = window.findChild<PluginStepView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(answer(*view, 1));
  // Nothing in the vault yet: the instructions, and the footer installs.
  EXPECT_EQ(view->guidance(), std::nullopt);
  EXPECT_FALSE(visibleNamed(*view, QStringLiteral("Reload plugin")));
  ASSERT_EQ(window.primaryButton()->text(), QStringLiteral("Install plugin"));
  const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/walkthrough";
  ASSERT_TRUE(QDir().mkpath(dir));
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window.grab().save(dir + "/plugin.png"));

  QTest::mouseClick(window.primaryButton(), Qt::LeftButton);
  app::testing::settleWalkthrough(model);
  ASSERT_TRUE(std::filesystem::exists(home_.path("Vault/.obsidian/plugins/klovi/manifest.json")));
  ASSERT_EQ(window.stepID(), "plugin");

  // The watch's next pass, 2 seconds on, finds it copied but not loaded.
  clock_.advance(PluginStepView::kPollSeconds);
  ASSERT_TRUE(answer(*view, 2));
  ASSERT_TRUE(view->guidance().has_value());
  EXPECT_EQ(model.pluginInlineGuidance(), view->guidance());
  EXPECT_TRUE(visibleNamed(*view, QStringLiteral("Reload plugin")));
  EXPECT_EQ(view->findChild<BlockedCallout*>()->guidance(),
            QString::fromStdString(*view->guidance()));
  EXPECT_EQ(window.primaryButton()->text(), QStringLiteral("Waiting for Obsidian\u2026"));
  EXPECT_FALSE(window.primaryButton()->isEnabled());
  // The window's own callout does not say it a second time.
  int shownCallouts = 0;
  for (BlockedCallout* callout : window.findChildren<BlockedCallout*>())
    if (callout->isVisibleTo(&window)) ++shownCallouts;
  EXPECT_EQ(shownCallouts, 1);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window.grab().save(dir + "/plugin_waiting.png"));

  // "Reload plugin" leaves its request for the plug-in in the vault.
  QTest::mouseClick(gui::testing::findByAccessibleName(view, QStringLiteral("Reload plugin")),
                    Qt::LeftButton);

  // Leaving the step ends the watch and clears the waiting footer.
  QTest::mouseClick(gui::testing::findByAccessibleName(&window, QStringLiteral("Back")),
                    Qt::LeftButton);
  EXPECT_EQ(window.stepID(), "destination");
  EXPECT_EQ(model.pluginInlineGuidance(), std::nullopt);
  EXPECT_EQ(window.primaryButton()->text(), QStringLiteral("Continue"));
  clock_.advance(PluginStepView::kPollSeconds);
  EXPECT_EQ(clock_.pending(), 0);
}

}  // namespace
}  // namespace klovi::gui::walkthrough
