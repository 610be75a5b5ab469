// The re-summarize sheet as a person meets it: a meeting delivered into a
// real vault by the bundle's pipeline, the sheet opened from its row, a
// template chosen from the menu and instructions typed, then the bundle's
// klovi-resummarize against a loopback model server: only the note's
// summary changes; a second re-summary of the note while the first runs is
// refused, from this sheet and from another screen's. The menu's sections,
// the title and the keys of the field. One grab per state goes to
// screenshots/history/.
#include "klovi/gui/history/resummarize_sheet.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <filesystem>
#include <string>

#include "klovi/app/templates/templates_model.h"
#include "llm_server.h"
#include "recordings_screens_fixture.h"

namespace klovi::gui::history {
namespace {

namespace fs = std::filesystem;
using bundle::testing::LlmServer;
using klovi::app::testing::kGuardMs;
using testing::RecordingsScreensTest;

constexpr const char* kMarker = "TRANSCRIPT_PENDING_1765965600_4242";
constexpr const char* kFirstSummary = "The team agreed to ship the release on Friday.";
constexpr const char* kSecondSummary = "Written again: the buyer needs the guide by Thursday.";

class ResummarizeSheetTest : public RecordingsScreensTest {
 protected:
  void SetUp() override {
    RecordingsScreensTest::SetUp();
    writeDestinations();
    audio_ = meeting("meeting.m4a");
    writeTranscript(audio_);
  }
  void TearDown() override {
    templates_.reset();
    RecordingsScreensTest::TearDown();
  }
  void useServer(const LlmServer& llm) const {
    writeSettings(llm.settings() + "KLOVI_AUDIO_DIR=" + recordings() + "\n");
  }
  // The pipeline's note for the meeting, with its first summary.
  std::string deliver() {
    LlmServer::Options options = LlmServer::Options::grounding(kOthersLine, kMeLine);
    options.summary = std::string("## Summary\n\n") + kFirstSummary;
    LlmServer llm(options);
    useServer(llm);
    const auto result = run({script("lib/transcribe-and-append.sh"), audio_, "", kMarker});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const auto notes = vaultNotes();
    EXPECT_EQ(notes.size(), 1u);
    return notes.empty() ? "" : notes[0];
  }
  klovi::app::TemplatesModel& templates() {
    if (!templates_) {
      templates_ = std::make_unique<klovi::app::TemplatesModel>(
          env(), std::map<std::string, std::string>{{"HOME", home()}}, sys_, refusals_);
    }
    return *templates_;
  }
  ResummarizeSheet* openFrom(HistoryRowView& row) {
    row.perform(klovi::app::HistoryRowAction::resummarize);
    return sheetOf<ResummarizeSheet>(row);
  }
  static QStringList items(QComboBox* menu) {
    QStringList out;
    for (int i = 0; i < menu->count(); ++i) out << menu->itemText(i);
    return out;
  }
  static void choose(QComboBox* menu, const QString& label) {
    const int at = menu->findText(label);
    ASSERT_GE(at, 0) << label.toStdString();
    menu->setCurrentIndex(at);
  }
  // A template of the user's in templates.json.
  void userTemplate(const std::string& id, const std::string& name) const {
    klovi::testing::writeFile(
        home() + "/.config/klovi/templates.json",
        R"({"default_template_id":"builtin.standard","templates":[{"id":")" + id + R"(","name":")" +
            name +
            R"(","sections":[{"heading":"Summary","required":true}],"style":{"banned_phrases":[],"terminology":[],"verbosity":"standard"}}],"v":1})"
            "\n");
  }

  std::string audio_;
  std::unique_ptr<klovi::app::TemplatesModel> templates_;
};

// A second template and instructions: the note's summary is written again,
// and nothing else in the vault changes.
TEST_F(ResummarizeSheetTest, AnotherTemplateAndInstructionsChangeOnlyTheSummary) {
  const std::string note = deliver();
  const std::string before = read(note);
  ASSERT_NE(before.find(kFirstSummary), std::string::npos) << before;
  const auto notesBefore = vaultNotes();

  // An answer in the sales template's own sections.
  LlmServer::Options rewrite = LlmServer::Options::grounding(kOthersLine, kMeLine);
  rewrite.summary = std::string("## Summary\n\n### TL;DR\n") + kSecondSummary +
                    "\n\n### Pain & Impact\n- The migration guide is late.\n\n### Next Steps\n"
                    "- [ ] Anna \u2014 write the migration guide by Thursday";
  LlmServer llm(rewrite);
  useServer(llm);
  RecordingsHistoryModel& model = loadedModel();
  rowTemplates_ = &templates();
  HistoryRowView* row = rowOf(model, kMarker);
  ASSERT_NE(row, nullptr);
  ResummarizeSheet* sheet = openFrom(*row);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->width(), 380);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_NE(named(sheet, QString::fromStdString(fs::path(note).stem().string())), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->instructions()->hasFocus(); }, kGuardMs));
  EXPECT_EQ(sheet->templateMenu()->currentText(), QStringLiteral("Default"));

  QTest::keyClicks(sheet->instructions(), QStringLiteral("Name the buyer's deadline"));
  choose(sheet->templateMenu(), QStringLiteral("Sales discovery"));
  EXPECT_EQ(sheet->chosenTemplate(), std::optional<std::string>("builtin.sales-discovery"));
  grab(sheet, "resummarize_filled");
  // Return ends the typing; the next one re-summarizes.
  sheet->instructions()->setFocus();
  QTest::keyClick(sheet->instructions(), Qt::Key_Return);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->instructions()->toPlainText(), QStringLiteral("Name the buyer's deadline"));
  QTest::keyClick(sheet, Qt::Key_Return);
  // It closes at once; the re-summary runs on the row.
  EXPECT_TRUE(QTest::qWaitFor([&] { return row->dialog() == nullptr; }, kGuardMs));
  EXPECT_EQ(model.activities()[kMarker], klovi::app::HistoryRowActivity::resummarizing);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.activities().isRunning(kMarker); }, kGuardMs));
  EXPECT_FALSE(model.resummarizeFailed().contains(kMarker));

  // The model was asked in the sales template's words, with the
  // instructions as typed.
  bool asked = false;
  for (const auto& request : llm.requests()) {
    asked = asked || (request.body.find("Name the buyer's deadline") != std::string::npos &&
                      request.body.find("### Pain & Impact") != std::string::npos);
  }
  EXPECT_TRUE(asked);
  // Only the summary changed, in the one note: what stands before its
  // heading and after its signature is as it was; the signature names the
  // template.
  const std::string after = read(note);
  ASSERT_NE(after.find(kSecondSummary), std::string::npos) << after;
  EXPECT_NE(after.find("### Pain & Impact"), std::string::npos) << after;
  EXPECT_EQ(after.find(kFirstSummary), std::string::npos) << after;
  EXPECT_EQ(after.find("failed validation"), std::string::npos) << after;
  const auto head = [](const std::string& text) { return text.substr(0, text.find("## Summary")); };
  const auto tail = [](const std::string& text) {
    return text.substr(text.find("\n---\n\n<details>"));
  };
  EXPECT_NE(after.find("_Summarized by **ollama** (qwen3:8b) \u00b7 template: Sales discovery_"),
            std::string::npos)
      << after;
  EXPECT_EQ(head(after), head(before));
  EXPECT_EQ(tail(after), tail(before));
  EXPECT_EQ(vaultNotes(), notesBefore);
}

// While the first re-summary runs, a second one is refused: this sheet's
// controls are off (Cancel stays), and another screen's model is told no.
TEST_F(ResummarizeSheetTest, ASecondReSummaryOfTheNoteIsRefused) {
  const std::string note = deliver();
  LlmServer::Options held = LlmServer::Options::holdingTheSummary();
  held.summary = std::string("## Summary\n\n") + kSecondSummary;
  LlmServer llm(held);
  useServer(llm);
  RecordingsHistoryModel& model = loadedModel();
  HistoryRowView* row = rowOf(model, kMarker);
  ASSERT_NE(row, nullptr);
  ResummarizeSheet* first = openFrom(*row);
  ASSERT_NE(first, nullptr);
  QTest::mouseClick(first->resummarizeButton(), Qt::LeftButton);
  ASSERT_TRUE(llm.awaitSummaryRequest()) << "no summary request came";

  ResummarizeSheet* second = openFrom(*row);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->busy());
  EXPECT_FALSE(second->instructions()->isEnabled());
  EXPECT_FALSE(second->templateMenu()->isEnabled());
  EXPECT_FALSE(second->resummarizeButton()->isEnabled());
  EXPECT_TRUE(second->cancelButton()->isEnabled());
  grab(second, "resummarize_busy");
  // Return does nothing while busy, away from Cancel (on it, it cancels);
  // Cancel closes.
  second->cancelButton()->clearFocus();
  QTest::keyClick(second, Qt::Key_Return);
  EXPECT_TRUE(second->isVisible());

  // The history sheet's own model, on the same note: refused.
  RecordingsHistoryModel& other = loadedModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return entryOf(other, kMarker) != nullptr; }, kGuardMs));
  other.resummarize(*entryOf(other, kMarker), vault(), "", std::nullopt);
  ASSERT_TRUE(other.resummarizeFailed().contains(kMarker));
  EXPECT_EQ(other.resummarizeFailed().at(kMarker),
            klovi::app::HistoryActions::ResummarizeOutcome::unavailable);

  llm.release();
  // The first one ends: the open sheet's controls come back.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !second->busy(); }, kGuardMs));
  EXPECT_TRUE(second->resummarizeButton()->isEnabled());
  EXPECT_TRUE(second->instructions()->isEnabled());
  QTest::mouseClick(second->cancelButton(), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return row->dialog() == nullptr; }, kGuardMs));
  EXPECT_NE(read(note).find(kSecondSummary), std::string::npos);
}

TEST_F(ResummarizeSheetTest, TheTemplateMenuListsDefaultThenItsSections) {
  appendUsage(usageLine(1'700'000'000, kMarker, "ok", "", vault() + "/Weekly sync.md"));
  RecordingsHistoryModel& model = loadedModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return entryOf(model, kMarker) != nullptr; }, kGuardMs));
  const auto entry = *entryOf(model, kMarker);
  {
    ResummarizeSheet sheet(entry, vault(), model, &templates(), &window());
    EXPECT_EQ(items(sheet.templateMenu()),
              (QStringList{"Default", "Built-in", "Standard", "Meeting minutes", "One-on-one",
                           "Sales discovery", "Interview / user research", "Journal / dictation"}));
    // A section's heading is read, never chosen.
    auto* list = qobject_cast<QStandardItemModel*>(sheet.templateMenu()->model());
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->item(1)->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(sheet.chosenTemplate(), std::nullopt);
    choose(sheet.templateMenu(), "Meeting minutes");
    EXPECT_EQ(sheet.chosenTemplate(), std::optional<std::string>("builtin.meeting-minutes"));
    choose(sheet.templateMenu(), "Default");
    EXPECT_EQ(sheet.chosenTemplate(), std::nullopt);
    EXPECT_NE(named(&sheet, QStringLiteral("Weekly sync")), nullptr);
  }
  userTemplate("user.retro", "Retro");
  templates_.reset();
  ResummarizeSheet sheet(entry, vault(), model, &templates(), &window());
  const QStringList withYours = items(sheet.templateMenu());
  ASSERT_GE(withYours.size(), 2);
  EXPECT_EQ(withYours.mid(withYours.size() - 2), (QStringList{"Yours", "Retro"}));
  choose(sheet.templateMenu(), "Retro");
  EXPECT_EQ(sheet.chosenTemplate(), std::optional<std::string>("user.retro"));
  sheet.open();
  gui::testing::showAndExpose(&sheet);
  sheet.templateMenu()->showPopup();
  grab(&sheet, "resummarize_yours");
  sheet.templateMenu()->hidePopup();
}

// Without a note or its delivery the sheet is titled "(no note)". Escape
// in the field puts back what it held and stays; a second Escape closes.
TEST_F(ResummarizeSheetTest, EscapePutsTheTextBackThenCloses) {
  const klovi::app::HistoryEntry entry(library::RecordingRow{.id = kMarker});
  RecordingsHistoryModel& model = loadedModel();
  ResummarizeSheet sheet(entry, std::nullopt, model, nullptr, &window());
  sheet.open();
  gui::testing::showAndExpose(&sheet);
  EXPECT_NE(named(&sheet, QStringLiteral("(no note)")), nullptr);
  EXPECT_EQ(items(sheet.templateMenu()), QStringList{"Default"});
  QPlainTextEdit* field = sheet.instructions();
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("Shorter"));
  QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(field, QStringLiteral("please"));
  EXPECT_EQ(field->toPlainText(), QStringLiteral("Shorter\nplease"));
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(field->toPlainText(), QString());
  EXPECT_TRUE(sheet.isVisible());
  QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &sheet,
                  Qt::Key_Escape);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Rejected);
}

// Return goes to the button that has the keyboard: on Cancel it closes the
// sheet without re-summarizing.
TEST_F(ResummarizeSheetTest, ReturnOnTheFocusedCancelClosesWithoutReSummarizing) {
  const klovi::app::HistoryEntry entry(library::RecordingRow{.id = kMarker});
  RecordingsHistoryModel& model = loadedModel();
  ResummarizeSheet sheet(entry, std::nullopt, model, nullptr, &window());
  sheet.open();
  gui::testing::showAndExpose(&sheet);
  ASSERT_TRUE(sheet.resummarizeButton()->isEnabled());
  sheet.cancelButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(sheet.cancelButton(), Qt::Key_Return);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Rejected);
  EXPECT_FALSE(model.activities().isRunning(kMarker));
}

// The field grows with its text from three lines to six, then scrolls.
TEST_F(ResummarizeSheetTest, TheInstructionsGrowFromThreeToSixLines) {
  const klovi::app::HistoryEntry entry(library::RecordingRow{.id = kMarker});
  RecordingsHistoryModel& model = loadedModel();
  ResummarizeSheet sheet(entry, std::nullopt, model, nullptr, &window());
  sheet.open();
  gui::testing::showAndExpose(&sheet);
  QPlainTextEdit* field = sheet.instructions();
  const int three = field->height();
  field->setPlainText("1\n2\n3");
  EXPECT_EQ(field->height(), three);
  field->setPlainText("1\n2\n3\n4\n5");
  const int five = field->height();
  EXPECT_GT(five, three);
  field->setPlainText("1\n2\n3\n4\n5\n6\n7\n8\n9");
  const int nine = field->height();
  field->setPlainText("1\n2\n3\n4\n5\n6");
  EXPECT_EQ(field->height(), nine);
  EXPECT_GT(nine, five);
}

}  // namespace
}  // namespace klovi::gui::history
