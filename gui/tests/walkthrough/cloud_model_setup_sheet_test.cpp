// The cloud model setup sheet over a real application model in a temporary
// home whose speech model is ready and whose on-device summary model is
// not: the install's klovi-engine runs the real engine for provider checks
// and model lists (the warm-up fails at once, so nothing is downloaded),
// and the providers are the loopback servers the tests start. A provider
// set up in the sheet reaches the real settings file, "Done" verifies it
// and the models step then moves on by itself.
#include "klovi/gui/walkthrough/cloud_model_setup_sheet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <optional>

#include "../ai/provider_servers.h"
#include "find_accessible.h"
#include "keyboard.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/gui/app/walkthrough_screens.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/walkthrough/model_gate_step_view.h"
#include "klovi/gui/walkthrough/wizard_view.h"
#include "klovi/testing/file_contents.h"
#include "manual_scheduler.h"
#include "support/shell_home.h"

namespace klovi::gui::walkthrough {
namespace {

using klovi::app::WarmupState;

class CloudModelSetupSheetTest : public ::testing::Test {
 protected:
  CloudModelSetupSheetTest() {
    home_.setDefault("wizard.currentIndex", "3");
    // The engine the install ships, for what the sheet asks of it; any
    // other command (the warm-up) fails without reaching anything.
    klovi::testing::writeFile(
        home_.root() + "/bin/klovi-engine",
        "#!/bin/sh\ncase \"$1\" in check-provider|list-models) exec '" KLOVI_ENGINE_BINARY
        "' \"$@\";; esac\necho 'no warm-up here' >&2\nexit 1\n");
    ::chmod((home_.root() + "/bin/klovi-engine").c_str(), 0755);
  }

  // The speech model's warm-up marker beside its model folder, as a
  // finished warm-up leaves them.
  void speechModelReady(const std::string& model) {
    const std::string folder = home_.home() + "/Documents/huggingface/models/velmarin";
    std::filesystem::create_directories(folder + "/sondrel-coreml/openai_whisper-" + model);
    klovi::testing::writeFile(folder + "/sondrel-coreml/openai_whisper-" + model + "/config.json",
                              "{}");
    klovi::testing::writeFile(folder + "/.klovi-warmup-ok-" + model,
                              "{\"model\":\"openai_whisper-" + model + "\"}");
  }
  void settings(const std::string& text) {
    std::filesystem::create_directories(home_.home() + "/.config/klovi");
    klovi::testing::writeFile(envPath(), text);
  }
  std::string envPath() const { return home_.home() + "/.config/klovi/env"; }
  // The walkthrough's record of a verified cloud provider, read from the
  // user defaults' file.
  bool verified() const {
    klovi::app::UserDefaults defaults(platform::FileSystem::posix(),
                                      klovi::app::UserDefaults::defaultPath(home_.home()));
    return defaults.boolValue(klovi::app::CloudSummaryVerification::kVerifiedKey);
  }
  static QWidget* named(QWidget* root, const char* name) {
    return gui::testing::findByAccessibleName(root, QString::fromUtf8(name));
  }
  static bool visibleNamed(QWidget* root, const char* name) {
    QWidget* w = named(root, name);
    return w != nullptr && w->isVisibleTo(root);
  }
  // Pumps events until `done`, for at most a minute (a guard, not a
  // measure).
  static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }
  static void type(QWidget* field, const QString& text) {
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(field, text);
  }
  // Waits for the run to end, the event loop going on meanwhile.
  static bool ended(const std::shared_ptr<platform::ExitLatch>& run) {
    return run != nullptr && waitFor([&run] { return run->fired(); });
  }

  ai::testing::ProviderServers servers_;
  app::testing::ShellHome home_;
  kit::ManualUiClock clock_;
};

TEST_F(CloudModelSetupSheetTest, AProviderSetUpInTheSheetIsSavedVerifiedAndMovesTheStepOn) {
  settings("OLLAMA_ENDPOINT=http://127.0.0.1:9\n");
  app::AppModel model(home_.seams());
  speechModelReady(model.stack()->walkthrough->models->currentModel());
  WarmupState& state = *model.modelWarmup();
  WizardView window(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&window);
  auto* view = window.findChild<ModelGateStepView*>();
  ASSERT_NE(view, nullptr);
  // The summary model is missing, so the showing starts a warm-up, which
  // fails for good only in the strip; standing in for one that runs:
  ASSERT_TRUE(waitFor([&state] { return state.terminal().has_value(); }));
  state.markStarted();
  ASSERT_TRUE(visibleNamed(view, ModelGateStepView::kCloudLink));
  const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/walkthrough";
  ASSERT_TRUE(QDir().mkpath(dir));
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window.grab().save(dir + "/models_cloud_link.png"));

  // The link is reached with the keyboard and opened with Space.
  QWidget* link = named(view, ModelGateStepView::kCloudLink);
  ASSERT_TRUE(link->focusPolicy() & Qt::TabFocus);
  link->setFocus(Qt::TabFocusReason);
  QTest::keyClick(link, Qt::Key_Space);
  CloudModelSetupSheet* sheet = view->cloudSetup();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  EXPECT_EQ(sheet->size(), QSize(CloudModelSetupSheet::kWidth, CloudModelSetupSheet::kHeight));
  EXPECT_TRUE(sheet->doneButton()->isDefault());

  // Ollama picked and pointed at the loopback server, as a person does.
  auto* provider = dynamic_cast<QComboBox*>(named(sheet, "Provider"));
  ASSERT_NE(provider, nullptr);
  provider->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < provider->count() && provider->currentText() != QStringLiteral("Ollama"); ++i)
    QTest::keyClick(provider, Qt::Key_Down);
  ASSERT_EQ(provider->currentText(), QStringLiteral("Ollama"));
  auto* endpoint = dynamic_cast<QLineEdit*>(named(sheet, "Ollama Endpoint"));
  ASSERT_NE(endpoint, nullptr);
  endpoint->setFocus(Qt::TabFocusReason);
  endpoint->selectAll();
  QTest::keyClicks(endpoint, QString::fromStdString(servers_.ollamaEndpoint()));
  // Every control of the sheet, "Done" last, is on the Tab path.
  const auto walk = gui::testing::tabWalk(named(sheet, "Provider"));
  EXPECT_NE(std::find(walk.begin(), walk.end(), "Ollama Endpoint"), walk.end());
  EXPECT_NE(std::find(walk.begin(), walk.end(), "Done"), walk.end());
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(sheet->grab().save(dir + "/models_cloud_sheet.png"));

  sheet->doneButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(sheet->doneButton(), Qt::Key_Return);
  EXPECT_FALSE(sheet->isVisible());
  ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == link; }));
  EXPECT_EQ(view->cloudSetup(), nullptr);
  const std::string file = klovi::testing::readFile(envPath());
  EXPECT_NE(file.find("export LLM_PROVIDER=\"ollama\"\n"), std::string::npos) << file;
  EXPECT_NE(file.find("export OLLAMA_ENDPOINT=\"" + servers_.ollamaEndpoint() + "\"\n"),
            std::string::npos)
      << file;

  // The verification's result shows only through the step: its next poll.
  klovi::app::CloudSummaryVerification& cloud =
      model.stack()->walkthrough->models->cloudVerification();
  ASSERT_TRUE(waitFor([&cloud] { return cloud.isVerified(); }));
  EXPECT_TRUE(verified());
  EXPECT_EQ(servers_.count("ollama", "/v1/chat/completions"), 1u);
  EXPECT_EQ(window.stepID(), "models");
  clock_.advance(ModelGateStepView::kPollSeconds);
  app::testing::settleWalkthrough(model);
  EXPECT_EQ(window.stepID(), "launchAtLogin");
}

// The sheet alone over Azure OpenAI at its loopback server, its debounce
// moved by hand.
class CloudModelSetupSheetAloneTest : public CloudModelSetupSheetTest {
 protected:
  CloudModelSetupSheetAloneTest() {
    settings("LLM_PROVIDER=azure\nAZURE_OPENAI_ENDPOINT=" + servers_.azureEndpoint() +
             "\nAZURE_OPENAI_API_KEY=az-key\nAZURE_OPENAI_DEPLOYMENT=notes\n");
    model_.emplace(home_.seams());
    sheet_ = std::make_unique<CloudModelSetupSheet>(
        *model_->stack(), CloudModelSetupSheet::Parts{.services = model_->services(),
                                                      .refusals = model_->refusals(),
                                                      .currentStack = app::currentStack(*model_),
                                                      .clock = clock_,
                                                      .scheduler = scheduler_});
    gui::testing::showAndExpose(sheet_.get());
  }
  // Types a new deployment over the old one; it waits for the debounce.
  void editDeployment() {
    auto* field = dynamic_cast<QLineEdit*>(named(sheet_.get(), "Azure OpenAI Deployment"));
    ASSERT_NE(field, nullptr);
    field->selectAll();
    type(field, QStringLiteral("edited"));
    ASSERT_TRUE(sheet_->settings().hasPendingSave());
    ASSERT_EQ(file().find("edited"), std::string::npos);
  }
  std::string file() const { return klovi::testing::readFile(envPath()); }
  std::size_t checksOf(const std::string& deployment) const {
    return servers_.count("azure", "/openai/deployments/" + deployment + "/chat/completions");
  }

  klovi::app::testing::ManualScheduler scheduler_;
  std::optional<app::AppModel> model_;
  std::unique_ptr<CloudModelSetupSheet> sheet_;
};

TEST_F(CloudModelSetupSheetAloneTest, ReturnRightAfterAnEditSavesItAndChecksWhatWasTyped) {
  ASSERT_NO_FATAL_FAILURE(editDeployment());
  // Return in the field ends the editing; Return again is "Done".
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(sheet_->isVisible());
  QTest::keyClick(sheet_.get(), Qt::Key_Return);
  EXPECT_FALSE(sheet_->isVisible());
  EXPECT_NE(file().find("export AZURE_OPENAI_DEPLOYMENT=\"edited\"\n"), std::string::npos);
  ASSERT_TRUE(ended(sheet_->verification()));
  EXPECT_EQ(checksOf("edited"), 1u);
  EXPECT_EQ(checksOf("notes"), 0u);
  EXPECT_TRUE(verified());
}

// Return on an info button of the providers opens its hint; "Done" is not
// pressed and the sheet stays.
TEST_F(CloudModelSetupSheetAloneTest, ReturnOnAnInfoButtonOpensItsHintNotDone) {
  kit::InfoHint* info = nullptr;
  for (kit::InfoHint* hint : sheet_->findChildren<kit::InfoHint*>()) {
    if (hint->isVisibleTo(sheet_.get())) {
      info = hint;
      break;
    }
  }
  ASSERT_NE(info, nullptr);
  info->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(info->hasFocus());
  QTest::keyClick(info, Qt::Key_Return);
  EXPECT_TRUE(sheet_->isVisible());
  EXPECT_NE(info->panel(), nullptr);
  EXPECT_EQ(sheet_->verification(), nullptr);
}

TEST_F(CloudModelSetupSheetAloneTest, EscapeKeepsAWaitingEditAndVerifiesNothing) {
  ASSERT_NO_FATAL_FAILURE(editDeployment());
  // Off the field (which commits), then Escape from the sheet.
  sheet_->doneButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(sheet_->doneButton(), Qt::Key_Escape);
  EXPECT_FALSE(sheet_->isVisible());
  EXPECT_NE(file().find("export AZURE_OPENAI_DEPLOYMENT=\"edited\"\n"), std::string::npos);
  EXPECT_EQ(sheet_->verification(), nullptr);
  EXPECT_FALSE(verified());
}

TEST_F(CloudModelSetupSheetAloneTest, AfterTheWalkthroughWasRestartedDoneOnlyCloses) {
  model_->resetWalkthrough();
  QTest::mouseClick(sheet_->doneButton(), Qt::LeftButton);
  EXPECT_FALSE(sheet_->isVisible());
  EXPECT_EQ(sheet_->verification(), nullptr);
  EXPECT_EQ(checksOf("notes"), 0u);
  EXPECT_FALSE(verified());
}

}  // namespace
}  // namespace klovi::gui::walkthrough
