// The check rows of the Providers tab: "Test" runs the real klovi-engine's
// check-provider with the values as typed, saved or not, against loopback
// servers that play the providers; success, a refused key and a stall
// past the engine client's deadline (its clock moved by hand) each show
// their own status; a second press while a check runs does nothing; an
// answer for a check begun before the tab was left never shows, nor one
// about a key edited while its check ran (unless edited back); a check
// writes nothing. The key typed into a field is found, in the test's HOME
// and everything the application and the engine printed, in the settings
// file alone.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "klovi/gui/kit/status_chip.h"
#include "klovi/testing/run_process.h"
#include "providers_fixture.h"
#include "standard_error_capture.h"

namespace klovi::gui::ai {
namespace {

class ProviderCheckTest : public testing::ProvidersFixture {
 protected:
  // Azure OpenAI at its server with `key`, the local server at `ollama`.
  std::string azure(const std::string& key,
                    const std::string& ollama = "http://127.0.0.1:9") const {
    return "OLLAMA_ENDPOINT=" + ollama + "\nAZURE_OPENAI_ENDPOINT=" + servers_.azureEndpoint() +
           "\nAZURE_OPENAI_API_KEY=" + key + "\nAZURE_OPENAI_DEPLOYMENT=notes\n";
  }
  void openRow(const std::string& provider) {
    QTest::mouseClick(
        inRow(provider, QStringLiteral("Show ") +
                            QString::fromStdString(ProvidersTabModel::displayName(provider)) +
                            QStringLiteral(" settings")),
        Qt::LeftButton);
    ASSERT_TRUE(rowOpen(provider));
  }
  QPushButton* testButton(const std::string& provider) {
    QWidget* row = window_->findChild<QWidget*>(QStringLiteral("providerRow.") +
                                                QString::fromStdString(provider));
    for (auto* button : row->findChildren<QPushButton*>()) {
      if (button->isVisibleTo(window_.get())) return button;
    }
    return nullptr;
  }
  // The status the row shows: its text, "spinner", or "" for none.
  std::string status(const std::string& provider) {
    QWidget* row = window_->findChild<QWidget*>(QStringLiteral("providerRow.") +
                                                QString::fromStdString(provider));
    auto* slot = row == nullptr ? nullptr : row->findChild<QWidget*>(QStringLiteral("checkStatus"));
    if (slot == nullptr || !slot->isVisibleTo(window_.get())) return "no row";
    for (QObject* child : slot->children()) {
      auto* shown = qobject_cast<QWidget*>(child);
      if (shown == nullptr || !shown->isVisibleTo(window_.get())) continue;
      const std::string name = shown->accessibleName().toStdString();
      return name == "Checking" ? "spinner" : name;
    }
    return "";
  }
  bool settled(const std::string& provider) {
    const std::string shown = status(provider);
    return !shown.empty() && shown != "spinner";
  }
};

TEST_F(ProviderCheckTest, SuccessARefusedKeyAndAStallEachShowTheirOwnStatus) {
  open(azure("sk-bad-azure", servers_.ollamaEndpoint()), true);
  openRow("ollama");
  openRow("azure");
  const std::string before = file();

  QTest::mouseClick(testButton("ollama"), Qt::LeftButton);
  QTest::mouseClick(testButton("azure"), Qt::LeftButton);
  EXPECT_EQ(status("ollama"), "spinner");
  EXPECT_EQ(status("azure"), "spinner");
  // The engine client's polls wait on the clock the test moves.
  ASSERT_TRUE(waitFor([&] {
    manualClock_.advance(std::chrono::milliseconds(50));
    return settled("ollama") && settled("azure");
  }));
  EXPECT_EQ(status("ollama"), "Connected");
  EXPECT_EQ(status("azure"), "Invalid API key (401)");
  EXPECT_EQ(testButton("azure")->accessibleDescription(),
            QStringLiteral("Azure OpenAI: Invalid API key (401)"));
  grab("providers_checks");

  // A provider that never answers: the engine is killed at 30 s.
  auto* key = control<QLineEdit>(QStringLiteral("Azure OpenAI API key"));
  key->setFocus(Qt::MouseFocusReason);
  key->selectAll();
  QTest::keyClicks(key, QStringLiteral("slow-azure"));
  EXPECT_EQ(status("azure"), "");  // the edit dropped the result
  QTest::mouseClick(testButton("azure"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] {
    manualClock_.advance(std::chrono::milliseconds(50));
    return servers_.count("azure", "/openai/deployments/notes/chat/completions") == 2;
  }));
  EXPECT_EQ(status("azure"), "spinner");
  manualClock_.advance(std::chrono::seconds(31));
  ASSERT_TRUE(waitFor([&] {
    manualClock_.advance(std::chrono::milliseconds(50));
    return settled("azure");
  }));
  EXPECT_EQ(status("azure"), "Provider check timed out after 30 seconds");
  servers_.release();
  // No check wrote the settings file; the typed key waits for its debounce.
  EXPECT_EQ(file(), before);
  EXPECT_NE(saved().find("AZURE_OPENAI_API_KEY=\"slow-azure\""), std::string::npos);
}

TEST_F(ProviderCheckTest, TheCheckRunsTheValuesAsTypedAndAnEditDropsItsResult) {
  open(azure("first-key"));
  openRow("azure");
  auto* key = control<QLineEdit>(QStringLiteral("Azure OpenAI API key"));
  key->setFocus(Qt::MouseFocusReason);
  key->selectAll();
  QTest::keyClicks(key, QStringLiteral("typed-key"));
  const std::string before = file();
  QTest::mouseClick(testButton("azure"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return settled("azure"); }));
  EXPECT_EQ(status("azure"), "Connected");
  ASSERT_EQ(servers_.seen().size(), 1u);
  EXPECT_EQ(servers_.seen()[0].credential, "typed-key");
  EXPECT_EQ(file(), before);
  // One character more, and "Connected" is gone at once.
  QTest::keyClick(key, Qt::Key_X);
  EXPECT_EQ(status("azure"), "");
}

TEST_F(ProviderCheckTest, ASecondPressWhileOneRunsDoesNothingAndOllamaSaysItWaits) {
  open("OLLAMA_ENDPOINT=" + servers_.ollamaEndpoint() + "\nOLLAMA_API_KEY=slow-local\n");
  openRow("ollama");
  QPushButton* button = testButton("ollama");
  EXPECT_EQ(button->text(), QStringLiteral("Test"));
  EXPECT_EQ(button->toolTip(),
            QStringLiteral("Make one small live request with the values above to check the key, "
                           "model and endpoint."));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(button->text(), QStringLiteral("Waiting for the model to load\u2026"));
  EXPECT_FALSE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  model_->runTest("ollama");
  ASSERT_TRUE(waitFor([&] { return servers_.count("ollama", "/api/tags") >= 2; }));
  servers_.release();
  ASSERT_TRUE(waitFor([&] { return settled("ollama"); }));
  EXPECT_EQ(status("ollama"), "Connected");
  EXPECT_EQ(button->text(), QStringLiteral("Test"));
  EXPECT_TRUE(button->isEnabled());
  // One check: its list (with the row's own list) and one chat request.
  EXPECT_EQ(servers_.count("ollama", "/v1/chat/completions"), 1u);
}

TEST_F(ProviderCheckTest, ACheckStartedByKeyHoldsTheFocusOnItsRowAndGivesItBackToTest) {
  open("OLLAMA_ENDPOINT=" + servers_.ollamaEndpoint() + "\nOLLAMA_API_KEY=slow-local\n");
  openRow("ollama");
  QPushButton* button = testButton("ollama");
  button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(button, Qt::Key_Space);
  ASSERT_TRUE(waitFor([&] { return servers_.count("ollama", "/api/tags") >= 2; }));
  ASSERT_FALSE(button->isEnabled());
  // The disabled button's focus went to no control a second Space would
  // work: not to the next row's disclosure.
  QWidget* holder = QApplication::focusWidget();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(qobject_cast<QAbstractButton*>(holder), nullptr)
      << holder->accessibleName().toStdString();
  EXPECT_EQ(qobject_cast<QLineEdit*>(holder), nullptr);
  EXPECT_EQ(qobject_cast<QComboBox*>(holder), nullptr);
  QTest::keyClick(holder, Qt::Key_Space);
  EXPECT_FALSE(rowOpen("local-mlx"));
  servers_.release();
  ASSERT_TRUE(waitFor([&] { return settled("ollama"); }));
  EXPECT_EQ(status("ollama"), "Connected");
  EXPECT_EQ(QApplication::focusWidget(), button);
  // Back by the keyboard's way, so with its ring; Space checks again.
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(status("ollama"), "spinner");
  servers_.release();
  ASSERT_TRUE(waitFor([&] { return settled("ollama"); }));
}

TEST_F(ProviderCheckTest, AnAnswerForACheckBegunBeforeTheTabWasLeftNeverShows) {
  open(azure("slow-first"));
  openRow("azure");
  QTest::mouseClick(testButton("azure"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return servers_.seen().size() == 1; }));
  tab_->hide();
  tab_->show();
  openRow("azure");
  EXPECT_EQ(status("azure"), "");
  auto* key = control<QLineEdit>(QStringLiteral("Azure OpenAI API key"));
  key->setFocus(Qt::MouseFocusReason);
  key->selectAll();
  QTest::keyClicks(key, QStringLiteral("bad-second"));
  QTest::mouseClick(testButton("azure"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return settled("azure"); }));
  EXPECT_EQ(status("azure"), "Invalid API key (401)");
  // The first check's success comes last and changes nothing.
  servers_.release();
  ASSERT_TRUE(waitFor([&] { return model_->checks().unfinished() == 0; }));
  EXPECT_EQ(status("azure"), "Invalid API key (401)");
}

// A check held by the provider while its key is edited (`keys` typed at
// the field's end), then answered.
class ProviderCheckEditTest : public ProviderCheckTest {
 protected:
  std::string answerAfterEditing(const std::vector<Qt::Key>& keys) {
    open(azure("slow-azure"));
    openRow("azure");
    QTest::mouseClick(testButton("azure"), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !servers_.seen().empty(); }));
    auto* key = control<QLineEdit>(QStringLiteral("Azure OpenAI API key"));
    key->setFocus(Qt::MouseFocusReason);
    key->end(false);
    for (Qt::Key typed : keys) QTest::keyClick(key, typed);
    // Still asking: the spinner stays.
    EXPECT_EQ(status("azure"), "spinner");
    servers_.release();
    EXPECT_TRUE(waitFor([&] { return model_->checks().unfinished() == 0; }));
    EXPECT_TRUE(testButton("azure")->isEnabled());
    return status("azure");
  }
};

TEST_F(ProviderCheckEditTest, AnAnswerAboutAKeyEditedSinceItWasAskedIsNotShown) {
  EXPECT_EQ(answerAfterEditing({Qt::Key_X}), "");
}

TEST_F(ProviderCheckEditTest, AnAnswerAboutAKeyEditedBackBeforeItCameIsShown) {
  EXPECT_EQ(answerAfterEditing({Qt::Key_X, Qt::Key_Backspace}), "Connected");
}

TEST_F(ProviderCheckTest, AnOpenAICheckWithAnEmptyKeyStillRunsAndShowsTheEnginesAnswer) {
  open("OLLAMA_ENDPOINT=http://127.0.0.1:9\n");
  openRow("openai");
  QTest::mouseClick(testButton("openai"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return settled("openai"); }));
  EXPECT_EQ(status("openai"), "Missing or empty API key");
  EXPECT_TRUE(servers_.seen().empty());
}

TEST_F(ProviderCheckTest, CloudChecksReachTheirOwnHosts) {
  if (!servers_.cloudAvailable()) GTEST_SKIP() << "no mount namespace for the cloud providers";
  open(
      "OLLAMA_ENDPOINT=http://127.0.0.1:9\nOPENAI_API_KEY=sk-good-1\n"
      "ANTHROPIC_API_KEY=sk-bad-ant\n");
  openRow("openai");
  openRow("anthropic");
  QTest::mouseClick(testButton("openai"), Qt::LeftButton);
  QTest::mouseClick(testButton("anthropic"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return settled("openai") && settled("anthropic"); }));
  EXPECT_EQ(status("openai"), "Connected");
  EXPECT_EQ(status("anthropic"), "Invalid API key (401)");
  EXPECT_EQ(servers_.count("api.openai.com", "/v1/chat/completions"), 1u);
  EXPECT_EQ(servers_.count("api.anthropic.com", "/v1/messages"), 1u);
}

TEST_F(ProviderCheckTest, ATypedKeyIsFoundInTheSettingsFileAlone) {
  const std::string secret = servers_.cloudAvailable() ? "sk-bad-4242-confined" : "";
  if (secret.empty()) GTEST_SKIP() << "no mount namespace for the cloud providers";
  klovi::gui::testing::StandardErrorCapture stderrCapture(dir_ / "stderr.txt");
  open("OLLAMA_ENDPOINT=http://127.0.0.1:9\n");
  openRow("openai");
  auto* key = control<QLineEdit>(QStringLiteral("OpenAI API key"));
  type(key, QString::fromStdString(secret));
  // On screen and to a screen reader, the key is masked.
  EXPECT_EQ(key->displayText().toStdString().find("4242"), std::string::npos);
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(key);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->text(QAccessible::Value).toStdString().find("4242"), std::string::npos);
  QTest::keyClick(key, Qt::Key_Return);  // the model list, refused
  QTest::mouseClick(testButton("openai"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return settled("openai") && !model_->refreshing(); }));
  EXPECT_EQ(status("openai"), "Invalid API key (401)");
  EXPECT_EQ(servers_.count("api.openai.com", "/v1/models"), 1u);
  EXPECT_EQ(servers_.seen().back().credential, "Bearer " + secret);
  grab("providers_key_masked");
  (void)saved();
  const std::vector<std::string> captured = stderrCapture.take("");

  const auto found = klovi::testing::runProcess({"/usr/bin/grep", "-rl", secret, home_}, "",
                                                {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(found.out, envPath_ + "\n");
  for (const std::string& line : captured) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  EXPECT_EQ(diagnostics_.find(secret), std::string::npos);
}

}  // namespace
}  // namespace klovi::gui::ai
