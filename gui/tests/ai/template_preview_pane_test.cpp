// The template editor's preview as a person meets it: the real
// klovi-engine summarizing the sample transcript with the draft against a
// loopback model server that answers, fails or holds its answer. A result
// shows and goes with the next edit; an edit, "Cancel preview" and closing
// the sheet each end a held run; a failure shows the engine's sentence and
// leaves no file behind; a draft with problems starts nothing; a recording
// being processed holds previews off while it lasts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <filesystem>
#include <map>
#include <string>

#include "klovi/templates/builtin_templates.h"
#include "llm_server.h"
#include "template_editor_fixture.h"

namespace klovi::gui::ai {
namespace {

namespace fs = std::filesystem;
using bundle::testing::LlmServer;
using Kind = app::TemplatePreviewModel::State::Kind;

class TemplatePreviewPaneTest : public testing::TemplateEditorFixture {
 protected:
  // A new template made from the built-in minutes.
  TemplateEditorSheet* openMinutes() {
    TemplateEditorSheet::Session session = TemplateEditorSheet::Session::newTemplate();
    session.draft =
        app::TemplateDraft::duplicating(templates::BuiltinTemplates::meetingMinutes(), "Minutes");
    return open(std::move(session));
  }
  QAbstractButton* button() const {
    for (const char* name : {"Preview", "Preview again", "Cancel preview"}) {
      for (auto* b : sheet_->findChildren<QAbstractButton*>()) {
        if (b->accessibleName() == QString::fromLatin1(name) && b->isVisible()) return b;
      }
    }
    return nullptr;
  }
  QString buttonText() const {
    auto* b = button();
    return b ? b->text() : QString();
  }
  void press() { click(button()); }
  QString result() const {
    auto* box = sheet_->findChild<QPlainTextEdit*>(QStringLiteral("previewResult"));
    return box && box->isVisible() ? box->toPlainText() : QString();
  }
  // Every file under the home folder with its bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(home_)) {
      out[entry.path().string()] =
          entry.is_regular_file() ? klovi::testing::readFile(entry.path().string()) : "<dir>";
    }
    return out;
  }
  void typeIntoName(const QString& text) {
    auto* name = control<QLineEdit>(QStringLiteral("Name"));
    name->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(name, text);
  }
};

TEST_F(TemplatePreviewPaneTest, ARunShowsTheProvidersSummaryUntilTheNextEdit) {
  LlmServer llm(LlmServer::Options::answering());
  previewWith(llm.settings());
  // A save refused by an unreadable store leaves its problem on show.
  fs::create_directories(folder());
  klovi::testing::writeFile(templatesFile(), "not json");
  openMinutes();
  ASSERT_TRUE(model().loadProblem());
  const QString refused = QString::fromStdString(*model().loadProblem());
  click(QStringLiteral("Save"));
  EXPECT_TRUE(shows(refused));
  EXPECT_EQ(buttonText(), "Preview");

  press();
  // The run started: the earlier problems went.
  EXPECT_FALSE(shows(refused));
  EXPECT_EQ(buttonText(), "Cancel preview");
  ASSERT_EQ(preview_.state().kind, Kind::running);
  EXPECT_TRUE(shows(QStringLiteral("Starting the Klovi engine\u2026")));
  ASSERT_TRUE(waitFor([&] { return !preview_.isRunning(); }));
  ASSERT_EQ(preview_.state().kind, Kind::ready) << preview_.state().text;
  EXPECT_TRUE(result().contains(QStringLiteral("The team agreed to ship the release on Friday.")))
      << result().toStdString();
  EXPECT_EQ(buttonText(), "Preview again");
  EXPECT_GE(llm.requestCount(), 1u);
  // The sample went to the provider, never a note.
  EXPECT_EQ(klovi::testing::readFile(templatesFile()), "not json");

  typeIntoName(QStringLiteral(" v2"));
  EXPECT_EQ(result(), "");
  EXPECT_EQ(buttonText(), "Preview");
}

TEST_F(TemplatePreviewPaneTest, AFailingProviderShowsTheEnginesSentenceAndLeavesNothingBehind) {
  LlmServer llm(LlmServer::Options::failingWith(500));
  previewWith(llm.settings());
  openMinutes();
  const auto before = files();
  press();
  ASSERT_TRUE(waitFor([&] { return !preview_.isRunning(); }));
  ASSERT_EQ(preview_.state().kind, Kind::failed);
  const QString sentence = QString::fromStdString(preview_.state().text);
  EXPECT_TRUE(sentence.startsWith(QStringLiteral("The Klovi engine couldn't produce a preview")))
      << sentence.toStdString();
  EXPECT_TRUE(shows(sentence));
  EXPECT_EQ(result(), "");
  EXPECT_EQ(buttonText(), "Preview again");
  EXPECT_GE(llm.requestCount(), 1u);
  EXPECT_EQ(files(), before);
}

TEST_F(TemplatePreviewPaneTest, AHeldRunEndsWithAnEditACancelOrTheSheetClosing) {
  LlmServer llm(LlmServer::Options::holdingTheSummary());
  previewWith(llm.settings());
  openMinutes();
  const auto arrived = [&](std::size_t count) {
    return waitFor([&] { return llm.requestCount() >= count; });
  };

  // An edit: the run stops and the pane goes back to idle, no result.
  press();
  ASSERT_TRUE(arrived(1));
  typeIntoName(QStringLiteral("!"));
  EXPECT_TRUE(shows(QStringLiteral("Template changed. Stopping this preview\u2026")));
  ASSERT_TRUE(waitFor([&] { return !preview_.isRunning(); }));
  EXPECT_EQ(preview_.state().kind, Kind::idle);
  EXPECT_EQ(buttonText(), "Preview");
  EXPECT_EQ(result(), "");

  // "Cancel preview".
  const std::size_t second = llm.requestCount() + 1;
  press();
  ASSERT_TRUE(arrived(second));
  EXPECT_EQ(buttonText(), "Cancel preview");
  press();
  ASSERT_TRUE(waitFor([&] { return !preview_.isRunning(); }));
  EXPECT_TRUE(shows(QStringLiteral("Preview cancelled.")));
  EXPECT_EQ(buttonText(), "Preview again");
  typeIntoName(QStringLiteral("!"));
  EXPECT_FALSE(shows(QStringLiteral("Preview cancelled.")));

  // Closing the sheet.
  const std::size_t third = llm.requestCount() + 1;
  press();
  ASSERT_TRUE(arrived(third));
  click(QStringLiteral("Cancel"));
  ASSERT_TRUE(waitFor([&] { return closed(); }));
  EXPECT_EQ(cancels_, 1);
  ASSERT_TRUE(waitFor([&] { return !preview_.isRunning(); }));
  EXPECT_EQ(preview_.state().kind, Kind::cancelled);
}

TEST_F(TemplatePreviewPaneTest, ADraftWithProblemsStartsNoRunAndShowsThemByField) {
  LlmServer llm(LlmServer::Options::answering());
  previewWith(llm.settings());
  open(TemplateEditorSheet::Session::newTemplate());
  click(QStringLiteral("Remove section"), section(1));
  press();
  EXPECT_FALSE(preview_.isRunning());
  EXPECT_EQ(buttonText(), "Preview");
  const QString noName = QStringLiteral("Give the template a name.");
  const QString noSections = QStringLiteral("Add at least one section.");
  EXPECT_GT(top(noName), top(QStringLiteral("Name")));
  EXPECT_LT(top(noName), top(QStringLiteral("Add section")));
  EXPECT_GT(top(noSections), top(QStringLiteral("Add section")));
  EXPECT_EQ(llm.requestCount(), 0u);
}

TEST_F(TemplatePreviewPaneTest, ARecordingBeingProcessedHoldsPreviewsOffWhileItLasts) {
  LlmServer llm(LlmServer::Options::holdingTheSummary());
  previewWith(llm.settings());
  openMinutes();
  const QString busy =
      QStringLiteral("A recording is being processed. You can preview once it finishes.");
  const std::string status = state_ + "/pipeline-status";
  const auto processing = [&] {
    klovi::testing::writeFile(status,
                              "pid=" + std::to_string(::getpid()) + "\nphase=transcribing\n");
  };

  // While a run is in progress the line stays away, busy or not.
  press();
  processing();
  ASSERT_TRUE(waitFor([&] { return preview_.pipelinePhase().has_value(); }));
  EXPECT_FALSE(shows(busy));
  EXPECT_EQ(buttonText(), "Cancel preview");
  EXPECT_TRUE(button()->isEnabled());
  press();
  ASSERT_TRUE(waitFor([&] { return !preview_.isRunning(); }));

  // Idle: the button is off and the line says why, until processing ends.
  EXPECT_TRUE(shows(busy));
  EXPECT_FALSE(button()->isEnabled());
  fs::remove(status);
  ASSERT_TRUE(waitFor([&] { return !preview_.pipelinePhase().has_value(); }));
  EXPECT_FALSE(shows(busy));
  EXPECT_TRUE(button()->isEnabled());
}

}  // namespace
}  // namespace klovi::gui::ai
