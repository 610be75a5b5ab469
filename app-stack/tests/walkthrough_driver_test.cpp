// The walkthrough's flow driven headless over a stack in a temporary home,
// as the walkthrough screens drive it: Continue runs the steps off the main
// thread and publishes where the flow stopped, the steps that finish by
// themselves move the display on, the last step finishes and the stores
// activate with the completion; Back leaves the completion, and starting
// again builds the steps afresh and forgets the walkthrough's answers.
#include "klovi/stack/walkthrough_driver.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QObject>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/platform/url.h"
#include "klovi/testing/file_contents.h"
#include "stack_fixture.h"

namespace klovi::app {
namespace {

class WalkthroughFlowTest : public testing::StackTest {
 protected:
  void TearDown() override {
    driver_.reset();
    stack_.reset();
    HistoryModelTest::TearDown();
  }

  // The stack's walkthrough parts and the driver over them, with what the
  // application hangs on it: the stores follow the completion, and every
  // announcement is counted.
  WalkthroughDriver& startedDriver() {
    makeStack();
    stack_->makeWalkthrough();
    driver_ = std::make_unique<WalkthroughDriver>(
        WalkthroughDriver::Seams{.stack = stack_.get(),
                                 .defaults = defaults_,
                                 .sys = sys_,
                                 .refusals = refusals_,
                                 .environment = environment_.variables(),
                                 .openLink =
                                     [this](const std::string& url) {
                                       opened_ = url;
                                       return true;
                                     },
                                 .rebuilt = [this] { ++rebuilt_; }});
    QObject::connect(driver_.get(), &WalkthroughDriver::changed, [this] { ++changes_; });
    QObject::connect(driver_.get(), &WalkthroughDriver::completedChanged, [this] {
      ++completions_;
      stack_->activateStores(driver_->wizardCompleted());
    });
    driver_->restorePosition();
    return *driver_;
  }

  // A Markdown folder as the meeting destination, saved as the destination
  // screens save one.
  std::string configureReadyDestination() {
    const std::string folder = path("notes");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(home() + "/.config/klovi");
    klovi::testing::writeFile(
        home() + "/.config/klovi/destinations.json",
        R"({"v":1,"profiles":[{"profile_id":"m","connector":"markdown_folder",)"
        R"("display_name":"Meeting notes","config":{"folder_path":")" +
            folder + R"("}}],"defaults":{"meeting":"m","quick-note":"m","import":"m"}})");
    klovi::testing::writeFile(env().configEnvPath, "KLOVI_NOTES_DIR=" + folder + "\n");
    return folder;
  }

  // Runs the event loop until the running Continue or re-check has
  // published.
  void settle() {
    while (driver_->isAdvancing() || driver_->recheckingPermissions()) {
      QEventLoop loop;
      QObject::connect(driver_.get(), &WalkthroughDriver::changed, &loop, &QEventLoop::quit);
      loop.exec();
    }
  }

  std::optional<std::int64_t> stored(const char* key) {
    auto value = defaults_.object(key);
    if (!value) return std::nullopt;
    return value->intValue();
  }

  // How many records of this step and outcome the onboarding log holds.
  int logged(std::string_view step, std::string_view outcome) {
    const std::string file = env().stateDir + "/onboarding.jsonl";
    if (!std::filesystem::exists(file)) return 0;
    const std::string text = klovi::testing::readFile(file);
    const std::string needle =
        "\"step_id\":\"" + std::string(step) + "\",\"outcome\":\"" + std::string(outcome) + "\"";
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      ++count;
    return count;
  }

  std::unique_ptr<WalkthroughDriver> driver_;
  std::optional<std::string> opened_;
  int rebuilt_ = 0;
  int changes_ = 0;
  int completions_ = 0;
};

// First step to finish: Continue passes the ready destination and the
// plug-in step (no Obsidian destination) and stops at the permission
// check; the check's capture and the models' warm-up are the desktop's, so
// their steps finish by themselves as their screens report it; the last
// step finishes into the Markdown folder, which opens, and the stores
// activate with the completion.
TEST_F(WalkthroughFlowTest, TheFlowRunsFromTheFirstStepToTheFinish) {
  const std::string folder = configureReadyDestination();
  WalkthroughDriver& driver = startedDriver();
  EXPECT_EQ(completions_, 1);
  ASSERT_EQ(driver.displayIndex(), 0);
  EXPECT_EQ(driver.displayedStep(), "destination");
  EXPECT_FALSE(driver.wizardCompleted());
  EXPECT_FALSE(driver.canGoBack());
  EXPECT_FALSE(stack_->history->isActive());

  driver.advance();
  EXPECT_TRUE(driver.isAdvancing());
  EXPECT_FALSE(driver.canGoBack());
  driver.advance();  // a second Continue while one runs does nothing
  settle();
  EXPECT_GE(changes_, 2);
  EXPECT_EQ(driver.displayedStep(), "permissions");
  EXPECT_EQ(driver.lastOutcome(), std::nullopt);
  EXPECT_TRUE(driver.destinationContinueEnabled());
  EXPECT_TRUE(driver.canGoBack());
  EXPECT_EQ(stored(WalkthroughDriver::kCurrentIndexKey), 2);
  EXPECT_EQ(logged("destination", "completed"), 1);
  EXPECT_EQ(logged("plugin", "completed"), 1);
  EXPECT_EQ(logged("permissions", "reached"), 0);

  // Finishing is for the last step only.
  driver.finishWalkthrough();
  EXPECT_FALSE(driver.wizardCompleted());

  driver.autoAdvance("permissions");
  EXPECT_EQ(driver.displayedStep(), "models");
  // The flow stands at the permission check: the models' readiness moves
  // only the display.
  driver.modelsBecameReady();
  EXPECT_FALSE(driver.isAdvancing());
  EXPECT_EQ(driver.displayedStep(), "launchAtLogin");
  driver.autoAdvance("models");  // not the step shown
  EXPECT_EQ(driver.displayedStep(), "launchAtLogin");
  driver.autoAdvance("launchAtLogin");
  ASSERT_EQ(driver.displayedStep(), "firstNote");
  EXPECT_EQ(stored(WalkthroughDriver::kCurrentIndexKey), 2);

  const int before = completions_;
  driver.finishWalkthroughAndOpenDestination();
  EXPECT_TRUE(driver.wizardCompleted());
  EXPECT_EQ(completions_, before + 1);
  EXPECT_TRUE(defaults_.boolValue(WalkthroughDriver::kCompletedKey));
  EXPECT_EQ(stored(WalkthroughDriver::kCurrentIndexKey), 6);
  EXPECT_EQ(logged("firstNote", "abandoned"), 1);
  EXPECT_EQ(opened_, platform::fileURL(folder));
  EXPECT_TRUE(stack_->history->isActive());

  // Back for review leaves the completion, and the stores stop reading.
  driver.back();
  EXPECT_TRUE(driver.isReviewing());
  EXPECT_FALSE(driver.wizardCompleted());
  EXPECT_EQ(driver.displayedStep(), "launchAtLogin");
  EXPECT_FALSE(defaults_.boolValue(WalkthroughDriver::kCompletedKey));
  EXPECT_FALSE(stack_->history->isActive());
}

TEST_F(WalkthroughFlowTest, StartingAgainBuildsTheStepsAfreshAndForgetsTheAnswers) {
  configureReadyDestination();
  ASSERT_TRUE(defaults_.set("wizard.completed", json::JSONValue::boolean(true)));
  ASSERT_TRUE(defaults_.set("wizard.currentIndex", json::JSONValue::integer(6)));
  ASSERT_TRUE(defaults_.set("wizard.furthestIndex", json::JSONValue::integer(6)));
  ASSERT_TRUE(defaults_.set("permission.systemAudioAcknowledged", json::JSONValue::boolean(true)));
  ASSERT_TRUE(defaults_.set("models.cloudSummaryVerified", json::JSONValue::boolean(true)));
  WalkthroughDriver& driver = startedDriver();
  ASSERT_TRUE(driver.wizardCompleted());
  EXPECT_EQ(driver.displayedStep(), "firstNote");
  ASSERT_TRUE(stack_->history->isActive());
  const std::shared_ptr<Walkthrough> earlier = stack_->walkthrough;

  driver.resetWalkthrough();
  EXPECT_EQ(rebuilt_, 1);
  EXPECT_NE(stack_->walkthrough, earlier);
  EXPECT_FALSE(driver.wizardCompleted());
  EXPECT_EQ(driver.displayIndex(), 0);
  EXPECT_FALSE(stack_->history->isActive());
  for (const char* gone : {"wizard.completed", "wizard.currentIndex",
                           "permission.systemAudioAcknowledged", "models.cloudSummaryVerified"}) {
    EXPECT_EQ(defaults_.object(gone), std::nullopt) << gone;
  }
  EXPECT_EQ(stored("wizard.furthestIndex"), 6);

  // The fresh steps run from the first; starting again is refused while
  // their Continue runs.
  driver.advance();
  driver.resetWalkthrough();
  EXPECT_EQ(rebuilt_, 1);
  settle();
  EXPECT_EQ(driver.displayedStep(), "permissions");
}

TEST_F(WalkthroughFlowTest, WithoutAStackNothingMoves) {
  WalkthroughDriver driver(WalkthroughDriver::Seams{.stack = nullptr,
                                                    .defaults = defaults_,
                                                    .sys = sys_,
                                                    .refusals = refusals_,
                                                    .environment = environment_.variables()});
  driver.advance();
  driver.resetWalkthrough();
  driver.recheckPermissionsFromHome();
  driver.finishWalkthroughAndOpenDestination();
  driver.resumeModelsOnLaunch();
  EXPECT_FALSE(driver.isAdvancing());
  EXPECT_FALSE(driver.recheckingPermissions());
  EXPECT_FALSE(driver.wizardCompleted());
  EXPECT_EQ(driver.displayIndex(), 0);
  EXPECT_EQ(driver.modelWarmup(), nullptr);
  EXPECT_FALSE(driver.canGoBack());
}

}  // namespace
}  // namespace klovi::app
