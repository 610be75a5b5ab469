// The walkthrough driver's work around the steps, over a real model and
// real files under a temporary home: the model warm-up started early (the
// installation's engine is a script that notes each run), the permission
// re-checks (the installation has no recorder, so each test capture is
// refused), the last step opening the destination through the desktop's
// opener, and a fresh start adopting a single Obsidian vault.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QEventLoop>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "klovi/gui/app/app_model.h"
#include "klovi/json/json_value.h"
#include "klovi/testing/file_contents.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

using klovi::app::StepOutcome;

// The test's paths hold no other character a link must encode.
std::string withSpacesEncoded(std::string path) {
  for (auto at = path.find(' '); at != std::string::npos; at = path.find(' ', at))
    path.replace(at, 1, "%20");
  return path;
}

class WalkthroughLaunchTest : public ::testing::Test {
 protected:
  WalkthroughLaunchTest() {
    // An engine whose warm-up notes its run and fails at once.
    const std::string engine = home_.root() + "/bin/klovi-engine";
    klovi::testing::writeFile(
        engine, "#!/bin/sh\necho \"$@\" >> " + home_.path("engine-runs") + "\nexit 1\n");
    ::chmod(engine.c_str(), 0755);
  }

  AppModel::Seams seams() {
    AppModel::Seams seams = home_.seams();
    seams.openLink = [this](const std::string& url) {
      opened_.push_back(url);
      return true;
    };
    return seams;
  }

  void writeDestinations(const std::string& profile) {
    std::filesystem::create_directories(home_.home() + "/.config/klovi");
    klovi::testing::writeFile(home_.home() + "/.config/klovi/destinations.json",
                              R"({"v":1,"profiles":[)" + profile +
                                  R"(],"defaults":{"meeting":"m","quick-note":"m","import":"m"}})");
  }

  void configureReadyDestination() { home_.configureReadyDestination(); }

  // An Obsidian vault, listed in Obsidian's own vault list.
  std::string makeVault(const std::string& name) {
    const std::string vault = home_.path(name);
    std::filesystem::create_directories(vault + "/.obsidian");
    return vault;
  }
  void listVaults(const std::vector<std::string>& vaults) {
    std::string list = R"({"vaults":{)";
    for (std::size_t i = 0; i < vaults.size(); ++i) {
      if (i > 0) list += ",";
      list += "\"v" + std::to_string(i) + R"(":{"path":")" + vaults[i] + R"(","ts":1})";
    }
    std::filesystem::create_directories(home_.home() + "/.config/obsidian");
    klovi::testing::writeFile(home_.home() + "/.config/obsidian/obsidian.json", list + "}}");
  }

  // Runs the event loop until the running Continue or re-check has
  // published.
  static void settle(AppModel& model) {
    while (model.isAdvancing() || model.recheckingPermissions()) {
      QEventLoop loop;
      QObject::connect(&model, &AppModel::walkthroughChanged, &loop, &QEventLoop::quit);
      loop.exec();
    }
  }

  int engineRuns() const {
    const std::string path = home_.path("engine-runs");
    if (!std::filesystem::exists(path)) return 0;
    const std::string text = klovi::testing::readFile(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  bool awaitEngineRun() {
    return QTest::qWaitFor([this] { return engineRuns() > 0; }, 30000);
  }

  std::string settingsFile() const {
    const std::string path = home_.home() + "/.config/klovi/env";
    return std::filesystem::exists(path) ? klovi::testing::readFile(path) : std::string();
  }

  testing::ShellHome home_;
  std::vector<std::string> opened_;
};

TEST_F(WalkthroughLaunchTest, AContinuePastTheFirstStepStartsTheWarmUpAndOneThatStaysDoesNot) {
  {
    AppModel model(seams());
    model.advance();  // no destination chosen: the display stays on step 0
    settle(model);
    ASSERT_EQ(model.displayIndex(), 0);
    EXPECT_FALSE(model.modelWarmup()->started());
  }
  EXPECT_EQ(engineRuns(), 0);

  configureReadyDestination();
  AppModel model(seams());
  model.advance();
  settle(model);
  ASSERT_EQ(model.displayIndex(), 2);
  ASSERT_TRUE(awaitEngineRun());
  EXPECT_NE(klovi::testing::readFile(home_.path("engine-runs")).find("--warmup"),
            std::string::npos);
}

TEST_F(WalkthroughLaunchTest, AtLaunchTheWarmUpResumesOnlyOnceTheWalkthroughGotPastItsStart) {
  {
    AppModel fresh(seams());
    fresh.resumeModelsOnLaunch();
    EXPECT_FALSE(fresh.modelWarmup()->started());
  }
  EXPECT_EQ(engineRuns(), 0);
  // A walkthrough that once reached the permissions step, now shown again
  // from its start after a reset.
  home_.setDefault("wizard.furthestIndex", "2");
  AppModel model(seams());
  ASSERT_EQ(model.displayIndex(), 0);
  model.resumeModelsOnLaunch();
  ASSERT_TRUE(awaitEngineRun());
}

TEST_F(WalkthroughLaunchTest, ModelsReadyContinuesWhereTheFlowStandsElseMovesOnlyTheDisplay) {
  home_.setDefault("wizard.currentIndex", "2");
  AppModel model(seams());
  model.modelsBecameReady();  // the permissions step is shown
  EXPECT_EQ(model.displayIndex(), 2);
  model.autoAdvance("permissions");
  ASSERT_EQ(model.displayIndex(), 3);
  // The flow stands before the models step: only the display moves.
  model.modelsBecameReady();
  EXPECT_FALSE(model.isAdvancing());
  EXPECT_EQ(model.displayIndex(), 4);
  EXPECT_EQ(model.defaults().object("wizard.currentIndex")->intValue(), 2);

  ASSERT_TRUE(model.defaults().set("wizard.currentIndex", json::JSONValue::number(3)));
  AppModel atModels(seams());
  ASSERT_EQ(atModels.displayIndex(), 3);
  atModels.modelsBecameReady();
  EXPECT_TRUE(atModels.isAdvancing());
  settle(atModels);
}

TEST_F(WalkthroughLaunchTest, ARefusedTestCaptureBlocksTheStepAndClearsTheAcknowledgements) {
  home_.setDefault("wizard.currentIndex", "2");
  home_.setDefault("permission.systemAudioAcknowledged", "true");
  home_.setDefault("permission.notificationsAcknowledged", "true");
  AppModel model(seams());
  model.recheckPermissions();
  EXPECT_TRUE(model.isAdvancing());
  model.recheckPermissions();  // a second one while it runs does nothing
  settle(model);
  ASSERT_TRUE(model.lastOutcome().has_value());
  EXPECT_EQ(model.lastOutcome()->kind, StepOutcome::Kind::blocked);
  EXPECT_FALSE(model.lastOutcome()->guidance.empty());
  EXPECT_FALSE(model.defaults().boolValue("permission.systemAudioAcknowledged"));
  EXPECT_FALSE(model.defaults().boolValue("permission.notificationsAcknowledged"));
  EXPECT_EQ(model.displayIndex(), 2);
  EXPECT_EQ(model.defaults().object("wizard.currentIndex")->intValue(), 2);

  // From the General tab the verdict has a place of its own.
  const auto shown = model.lastOutcome();
  model.recheckPermissionsFromHome();
  EXPECT_TRUE(model.recheckingPermissions());
  EXPECT_FALSE(model.isAdvancing());
  settle(model);
  ASSERT_TRUE(model.homePermissionRecheck().has_value());
  EXPECT_EQ(model.homePermissionRecheck()->kind, StepOutcome::Kind::blocked);
  EXPECT_EQ(model.lastOutcome(), shown);

  // The notification re-check shows the step's probe: the refused capture
  // decided nothing, so the step still needs its check.
  model.recheckNotificationStatus();
  EXPECT_TRUE(model.isAdvancing());
  settle(model);
  EXPECT_EQ(model.lastOutcome(), StepOutcome::needsWork());
}

TEST_F(WalkthroughLaunchTest, TheStepsRechecksActOnlyOnThePermissionsStep) {
  home_.setDefault("wizard.currentIndex", "1");
  AppModel model(seams());
  model.recheckPermissions();
  model.recheckNotificationStatus();
  EXPECT_FALSE(model.isAdvancing());
  EXPECT_EQ(model.lastOutcome(), std::nullopt);
}

TEST_F(WalkthroughLaunchTest, FinishingOpensTheMeetingDestinationWithTheDesktopsOpener) {
  const std::string vault = makeVault("My Vault");
  const std::string folder = home_.path("notes");
  std::filesystem::create_directories(folder);
  const struct {
    const char* name;
    std::string profile;  // empty: no destinations file
    std::vector<std::string> opened;
  } cases[] = {
      {"nothing chosen", "", {"obsidian://open"}},
      {"an Obsidian vault",
       R"({"profile_id":"m","connector":"obsidian","display_name":"Vault",)"
       R"("config":{"vault_path":")" +
           vault + R"("}})",
       {"obsidian://open?path=" + withSpacesEncoded(vault)}},
      {"a Markdown folder",
       R"({"profile_id":"m","connector":"markdown_folder","display_name":"Notes",)"
       R"("config":{"folder_path":")" +
           folder + R"("}})",
       {"file://" + withSpacesEncoded(folder)}},
      {"a Markdown folder since deleted",
       R"({"profile_id":"m","connector":"markdown_folder","display_name":"Gone",)"
       R"("config":{"folder_path":")" +
           home_.path("gone") + R"("}})",
       {}},
  };
  std::filesystem::create_directories(home_.home() + "/.config/klovi");
  for (const auto& c : cases) {
    std::filesystem::remove(home_.home() + "/.config/klovi/destinations.json");
    if (!c.profile.empty()) writeDestinations(c.profile);
    klovi::testing::writeFile(home_.home() + "/.config/klovi/user-defaults.json",
                              R"({"wizard.currentIndex":5})");
    opened_.clear();
    AppModel model(seams());
    ASSERT_EQ(model.displayIndex(), 5) << c.name;
    model.finishWalkthroughAndOpenDestination();
    EXPECT_TRUE(model.wizardCompleted()) << c.name;
    EXPECT_EQ(opened_, c.opened) << c.name;
  }
}

TEST_F(WalkthroughLaunchTest, AFreshStartAdoptsTheOneVaultAndCarriesItIntoADestinationsFile) {
  AppModel model(seams());
  ASSERT_EQ(settingsFile().find("KLOVI_NOTES_DIR"), std::string::npos);
  const std::string vault = makeVault("Only Vault");
  listVaults({vault});

  model.resetWalkthrough();
  EXPECT_NE(settingsFile().find("KLOVI_NOTES_DIR=\"" + vault + "\""), std::string::npos)
      << settingsFile();
  const std::string store =
      klovi::testing::readFile(home_.home() + "/.config/klovi/destinations.json");
  EXPECT_NE(store.find("\"connector\":\"obsidian\""), std::string::npos) << store;
  EXPECT_NE(store.find(vault), std::string::npos) << store;
}

TEST_F(WalkthroughLaunchTest, TwoVaultsOrAChosenDestinationAreNeverAdopted) {
  listVaults({makeVault("One"), makeVault("Two")});
  {
    AppModel model(seams());
    EXPECT_EQ(settingsFile().find("KLOVI_NOTES_DIR"), std::string::npos) << settingsFile();
  }
  listVaults({makeVault("One")});
  writeDestinations(R"({"profile_id":"m","connector":"markdown_folder","display_name":"Notes",)"
                    R"("config":{"folder_path":")" +
                    home_.path("notes") + R"("}})");
  AppModel model(seams());
  EXPECT_EQ(settingsFile().find("KLOVI_NOTES_DIR"), std::string::npos) << settingsFile();
}

}  // namespace
}  // namespace klovi::gui::app
