// The walkthrough driver over a real model and real files under a temporary
// home: Continue runs the six steps off the main thread and publishes where
// the flow stopped, Back reviews, the last step finishes, a fresh start
// forgets what the walkthrough stored, and a model let go while the
// permission check records stops its capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "find_accessible.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/app/app_shell.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/temp_dir.h"
#include "support/permission_capture.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

using klovi::app::StepOutcome;

class WalkthroughDriverTest : public ::testing::Test {
 protected:
  void configureReadyDestination() { home_.configureReadyDestination(); }

  std::optional<std::int64_t> storedIndex(AppModel& model, const char* key) {
    auto value = model.defaults().object(key);
    if (!value) return std::nullopt;
    return value->intValue();
  }

  // How many records of this step and outcome the onboarding log holds.
  int logged(std::string_view step, std::string_view outcome) {
    const std::string path = home_.stateDir() + "/onboarding.jsonl";
    if (!std::filesystem::exists(path)) return 0;
    const std::string text = klovi::testing::readFile(path);
    const std::string needle =
        "\"step_id\":\"" + std::string(step) + "\",\"outcome\":\"" + std::string(outcome) + "\"";
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      ++count;
    return count;
  }

  testing::ShellHome home_;
};

TEST_F(WalkthroughDriverTest, ContinuePassesAReadyDestinationAndStopsAtThePermissionsStep) {
  configureReadyDestination();
  AppModel model(home_.seams());
  ASSERT_EQ(model.displayIndex(), 0);
  EXPECT_FALSE(model.canGoBack());

  model.advance();
  EXPECT_TRUE(model.isAdvancing());
  EXPECT_FALSE(model.canGoBack());
  model.advance();  // a second Continue while one runs does nothing
  testing::settleWalkthrough(model);

  EXPECT_FALSE(model.isAdvancing());
  // The plug-in step has nothing to do without an Obsidian destination; the
  // permission check has not run in this process.
  EXPECT_EQ(model.displayIndex(), 2);
  EXPECT_EQ(model.lastOutcome(), std::nullopt);
  EXPECT_FALSE(model.wizardCompleted());
  EXPECT_TRUE(model.destinationContinueEnabled());
  EXPECT_TRUE(model.canGoBack());
  EXPECT_EQ(storedIndex(model, "wizard.currentIndex"), 2);
  // Both goals were already met: passed, not worked.
  EXPECT_EQ(logged("destination", "reached"), 0);
  EXPECT_EQ(logged("destination", "completed"), 1);
  EXPECT_EQ(logged("plugin", "completed"), 1);
  // A second run would have started the permission check.
  EXPECT_EQ(logged("permissions", "reached"), 0);
}

TEST_F(WalkthroughDriverTest, ContinueWithNoDestinationChosenStaysAndSaysWhy) {
  AppModel model(home_.seams());
  model.advance();
  testing::settleWalkthrough(model);

  EXPECT_EQ(model.displayIndex(), 0);
  ASSERT_TRUE(model.lastOutcome().has_value());
  EXPECT_EQ(model.lastOutcome()->kind, StepOutcome::Kind::blocked);
  EXPECT_FALSE(model.lastOutcome()->guidance.empty());
  EXPECT_FALSE(model.destinationContinueEnabled());
  EXPECT_EQ(storedIndex(model, "wizard.currentIndex"), std::nullopt);
  EXPECT_EQ(logged("destination", "completed"), 0);
}

TEST_F(WalkthroughDriverTest, BackReviewsOneStepAtATimeAndNeverBeforeTheFirst) {
  configureReadyDestination();
  home_.setDefault("wizard.currentIndex", "2");
  AppModel model(home_.seams());
  ASSERT_EQ(model.displayIndex(), 2);

  model.back();
  EXPECT_EQ(model.displayIndex(), 1);
  EXPECT_TRUE(model.isReviewing());
  EXPECT_EQ(storedIndex(model, "wizard.currentIndex"), 1);
  EXPECT_EQ(storedIndex(model, "wizard.furthestIndex"), 2);
  // While reviewing, a step that finished by itself does not move the display.
  model.autoAdvance("plugin");
  EXPECT_EQ(model.displayIndex(), 1);

  model.back();
  EXPECT_EQ(model.displayIndex(), 0);
  EXPECT_FALSE(model.canGoBack());
  model.back();
  EXPECT_EQ(model.displayIndex(), 0);
  EXPECT_EQ(storedIndex(model, "wizard.currentIndex"), 0);

  // Continue ends the review and the flow carries on from the step shown.
  model.advance();
  EXPECT_FALSE(model.isReviewing());
  testing::settleWalkthrough(model);
  EXPECT_EQ(model.displayIndex(), 2);
}

TEST_F(WalkthroughDriverTest, AStepThatFinishedByItselfMovesOnlyTheDisplay) {
  home_.setDefault("wizard.currentIndex", "1");
  AppModel model(home_.seams());
  model.autoAdvance("destination");  // not the step shown
  EXPECT_EQ(model.displayIndex(), 1);
  model.autoAdvance("plugin");
  EXPECT_EQ(model.displayIndex(), 2);
  EXPECT_EQ(storedIndex(model, "wizard.currentIndex"), 1);
}

TEST_F(WalkthroughDriverTest, ContinuingPastPermissionWarningsStoresTheAcknowledgement) {
  configureReadyDestination();
  home_.setDefault("wizard.currentIndex", "1");
  AppModel model(home_.seams());
  model.continuePastPermissions();  // not the step shown
  EXPECT_FALSE(model.isAdvancing());
  EXPECT_FALSE(model.defaults().boolValue("permission.systemAudioAcknowledged"));

  model.autoAdvance("plugin");
  ASSERT_EQ(model.displayIndex(), 2);
  model.continuePastPermissions();
  EXPECT_TRUE(model.isAdvancing());
  testing::settleWalkthrough(model);
  // No check confirmed system audio, so its warning is acknowledged.
  EXPECT_TRUE(model.defaults().boolValue("permission.systemAudioAcknowledged"));
  // The flow caught up with the display: it passed the plug-in step and
  // stands at the permissions step, which has not been checked yet.
  EXPECT_EQ(storedIndex(model, "wizard.currentIndex"), 2);
  EXPECT_EQ(logged("plugin", "completed"), 1);
  EXPECT_EQ(logged("permissions", "reached"), 0);
  EXPECT_EQ(model.displayIndex(), 2);
  EXPECT_EQ(model.lastOutcome(), StepOutcome::needsWork());
}

TEST_F(WalkthroughDriverTest, OnlyThePluginAndFirstNoteStepsShowTheirGuidanceInline) {
  AppModel model(home_.seams());
  EXPECT_FALSE(model.inlineBlockedGuidanceShown("plugin", "Open Obsidian"));
  model.setPluginInlineGuidance("Open Obsidian");
  const struct {
    const char* step;
    const char* guidance;
    bool shown;
  } cases[] = {{"plugin", "Open Obsidian", true},
               {"plugin", "Something else", false},
               {"firstNote", "anything", true},
               {"destination", "Open Obsidian", false},
               {"permissions", "Open Obsidian", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(model.inlineBlockedGuidanceShown(c.step, c.guidance), c.shown)
        << c.step << " / " << c.guidance;
  }
}

TEST_F(WalkthroughDriverTest, FinishingWorksOnlyFromTheLastStepAndActivatesTheLibrary) {
  home_.setDefault("wizard.currentIndex", "4");
  AppModel model(home_.seams());
  model.finishWalkthrough();
  EXPECT_FALSE(model.wizardCompleted());
  EXPECT_FALSE(model.defaults().boolValue("wizard.completed"));

  model.autoAdvance("launchAtLogin");
  ASSERT_EQ(model.displayIndex(), 5);
  model.finishWalkthrough();
  EXPECT_TRUE(model.wizardCompleted());
  EXPECT_TRUE(model.defaults().boolValue("wizard.completed"));
  EXPECT_EQ(storedIndex(model, "wizard.currentIndex"), 6);
  EXPECT_TRUE(model.stack()->history->isActive());
  EXPECT_EQ(logged("firstNote", "abandoned"), 1);
}

TEST_F(WalkthroughDriverTest, StartingAgainForgetsTheWalkthroughsAnswersButNotHowFarItGot) {
  home_.setDefault("wizard.completed", "true");
  home_.setDefault("wizard.currentIndex", "6");
  home_.setDefault("wizard.furthestIndex", "6");
  home_.setDefault("permission.lastStatusCode", "0");
  home_.setDefault("permission.lastVerifiedAt", "1700000000");
  home_.setDefault("permission.systemAudioAcknowledged", "true");
  home_.setDefault("permission.notificationsAcknowledged", "true");
  home_.setDefault("models.cloudSummaryVerified", "true");
  home_.setDefault("tour.everOpened", "true");
  AppModel model(home_.seams());
  ASSERT_TRUE(model.wizardCompleted());
  ASSERT_TRUE(model.stack()->history->isActive());

  model.resetWalkthrough();
  EXPECT_FALSE(model.wizardCompleted());
  EXPECT_EQ(model.displayIndex(), 0);
  EXPECT_FALSE(model.isReviewing());
  EXPECT_FALSE(model.stack()->history->isActive());
  for (const char* gone : {"wizard.completed", "wizard.currentIndex", "permission.lastStatusCode",
                           "permission.lastVerifiedAt", "permission.systemAudioAcknowledged",
                           "permission.notificationsAcknowledged", "models.cloudSummaryVerified"}) {
    EXPECT_EQ(model.defaults().object(gone), std::nullopt) << gone;
  }
  EXPECT_EQ(storedIndex(model, "wizard.furthestIndex"), 6);
  EXPECT_TRUE(model.defaults().boolValue("tour.everOpened"));
}

TEST_F(WalkthroughDriverTest, TheMenuCommandStartsTheWalkthroughAgainFromTheHomeWindow) {
  home_.setDefault("wizard.completed", "true");
  home_.setDefault("wizard.currentIndex", "6");
  AppModel model(home_.seams());
  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  auto* rerun = shell.window().action(QString::fromUtf8("Re-run Walkthrough\u2026"));
  ASSERT_NE(rerun, nullptr);
  ASSERT_EQ(gui::testing::findByAccessibleName(&shell.window(), QStringLiteral("Walkthrough")),
            nullptr);

  rerun->trigger();
  EXPECT_FALSE(model.wizardCompleted());
  EXPECT_EQ(model.displayIndex(), 0);
  EXPECT_FALSE(model.defaults().boolValue("wizard.completed"));
  EXPECT_NE(gui::testing::findByAccessibleName(&shell.window(), QStringLiteral("Walkthrough")),
            nullptr);
}

TEST_F(WalkthroughDriverTest, AModelLetGoDuringContinueWaitsForTheStepsToEnd) {
  configureReadyDestination();
  {
    AppModel model(home_.seams());
    model.advance();
  }
  EXPECT_EQ(logged("destination", "completed"), 1);
}

// A model let go while the permission check records, as the application's
// quit does: the capture stops at once rather than recording to its end,
// whether "Run the check" or Continue started it. The step gives no
// verdict and the walkthrough stays at it; the recorder heard its signal
// and ended, and neither its folder nor its hold on the capture lock is
// left behind. The build's own installation and recorder, over a
// PulseAudio daemon of the test's own.
TEST(WalkthroughDriverCaptureTest, AModelLetGoDuringThePermissionCheckEndsItsCapture) {
  const struct {
    const char* trigger;
    void (AppModel::*press)();
  } cases[] = {{"Run the check", &AppModel::recheckPermissions},
               {"Continue", &AppModel::advance},
               {"Continue anyway", &AppModel::continuePastPermissions}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trigger);
    klovi::testing::PulseDaemon daemon;
    ASSERT_TRUE(daemon.started());
    klovi::testing::TempDir dir;
    const std::string tmp = dir / "tmp";
    std::filesystem::create_directories(tmp);
    // No model hub or notification service to reach.
    std::map<std::string, std::string> variables = {
        {"TMPDIR", tmp},
        {"HF_ENDPOINT", "http://127.0.0.1:1"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus")}};
    for (const std::string& entry : daemon.env()) {
      const auto eq = entry.find('=');
      const std::string name = entry.substr(0, eq);
      if (name == "PULSE_SERVER" || name == "XDG_RUNTIME_DIR")
        variables[name] = entry.substr(eq + 1);
    }
    testing::ShellHome home(testing::ShellHome::Options{
        .installed = true, .resourceRoot = KLOVI_APP_RESOURCE_ROOT, .variables = variables});
    home.configureReadyDestination();
    home.setDefault("wizard.currentIndex", "2");
    std::optional<AppModel> model(std::in_place, home.seams());
    ASSERT_EQ(model->displayIndex(), 2);
    ((*model).*c.press)();
    ASSERT_TRUE(model->isAdvancing());

    // The recorder records: its log says it is ready. A second name for
    // the log keeps what it writes after its folder goes.
    std::optional<std::filesystem::path> folder;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          folder = testing::permissionCheckFolder(tmp);
          return folder && klovi::testing::readFile(*folder / "capture.log").find("ready, pid=") !=
                               std::string::npos;
        },
        60000));
    const std::string kept = dir / "capture.log";
    std::filesystem::create_hard_link(*folder / "capture.log", kept);
    const pid_t recorder = std::stoi(klovi::testing::readFile(*folder / "capture.pid"));

    model.reset();
    klovi::app::UserDefaults defaults(platform::FileSystem::posix(),
                                      klovi::app::UserDefaults::defaultPath(home.home()));
    // A check run to its end stores its verdict; this one was stopped.
    EXPECT_EQ(defaults.object("permission.lastStatusCode"), std::nullopt);
    EXPECT_EQ(defaults.object("wizard.currentIndex"), json::JSONValue::integer(2));
    testing::expectCaptureStopped(kept, recorder, tmp, home.stateDir());
  }
}

}  // namespace
}  // namespace klovi::gui::app
