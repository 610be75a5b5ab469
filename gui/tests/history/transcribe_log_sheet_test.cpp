// The transcription log sheet as a person meets it: the pipeline's own
// transcribe.log in a temporary state folder (a meeting whose summary
// failed, among other recordings' lines), the sheet opened from the
// recording's row, its lines shown, copied to the application's clipboard
// and the whole log handed to the desktop's opener; then what a log of
// 20 MiB, a log that is a link, a missing or empty one and one with more
// matches than it shows give. One grab per state goes to
// screenshots/history/ in the build folder.
#include "klovi/gui/history/transcribe_log_sheet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <filesystem>
#include <fstream>
#include <string>

#include "llm_server.h"
#include "recordings_screens_fixture.h"

namespace klovi::gui::history {
namespace {

namespace fs = std::filesystem;
using bundle::testing::LlmServer;
using klovi::app::testing::kGuardMs;
using testing::RecordingsScreensTest;

constexpr const char* kMarker = "TRANSCRIPT_PENDING_1765965600_4242";

class TranscribeLogSheetTest : public RecordingsScreensTest {
 protected:
  std::string logPath() const { return statePath("transcribe.log"); }
  void appendLog(const std::string& text) const {
    fs::create_directories(state());
    std::ofstream out(logPath(), std::ios::app | std::ios::binary);
    out << text;
  }
  TranscribeLogSeams seams() {
    return TranscribeLogSeams{
        .fs = &platform::FileSystem::posix(),
        .clock = &clock_,
        .clipboard = &kit::QtClipboard::application(),
        .open =
            [this](const std::string& url) {
              opened_.push_back(url);
              return openerWorks_;
            },
        .reveal = [this](const std::string& path) { revealed_.push_back(path); }};
  }
  // A sheet over the state folder, shown over the window, once it has read.
  TranscribeLogSheet& open(std::optional<klovi::app::TranscribeLogSubject> subject) {
    sheet_ = std::make_unique<TranscribeLogSheet>(state(), std::move(subject), seams(), &window());
    sheet_->open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet_->excerpt().has_value(); }, kGuardMs));
    return *sheet_;
  }
  static klovi::app::TranscribeLogSubject weekly() {
    return {"Weekly sync", "TRANSCRIPT_PENDING_1765965600_7", std::nullopt, std::nullopt, {}};
  }
  void TearDown() override {
    sheet_.reset();
    RecordingsScreensTest::TearDown();
  }

  std::unique_ptr<TranscribeLogSheet> sheet_;
};

TEST_F(TranscribeLogSheetTest, ARecordingsLinesAreShownCopiedAndTheWholeLogOpened) {
  writeDestinations();
  const std::string audio = meeting("meeting.m4a");
  writeTranscript(audio);
  appendLog("[pipeline] TRANSCRIPT_PENDING_1765965000_1 transcribed another meeting\n");
  {
    LlmServer llm(LlmServer::Options::failingWith(500));
    writeSettings(llm.settings() + "KLOVI_AUDIO_DIR=" + recordings() + "\n");
    const auto result = run({script("lib/transcribe-and-append.sh"), audio, "", kMarker});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
  }
  appendLog("[pipeline] TRANSCRIPT_PENDING_1765966000_2 transcribed a later meeting\n");
  RecordingsHistoryModel& model = loadedModel();
  HistoryRowView* row = rowOf(model, kMarker);
  ASSERT_NE(row, nullptr);
  row->perform(klovi::app::HistoryRowAction::openLog);
  auto* sheet = sheetOf<TranscribeLogSheet>(*row);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->size(), QSize(640, 440));
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->excerpt().has_value(); }, kGuardMs));

  // The header: the note, the keys its lines were picked by, the log.
  const std::string note = row->entry().target().value_or("");
  ASSERT_FALSE(note.empty());
  const QString title = QString::fromStdString(fs::path(note).stem().string());
  for (const QString& line : {title, QString(kMarker), QStringLiteral("meeting.m4a"),
                              QString::fromStdString(note), QString::fromStdString(logPath())}) {
    EXPECT_NE(named(sheet, line), nullptr) << line.toStdString();
  }
  // Only this recording's lines, its summary failure among them.
  const QString shown = sheet->linesView()->toPlainText();
  EXPECT_TRUE(sheet->excerpt()->filtered);
  EXPECT_FALSE(sheet->excerpt()->isEmpty());
  EXPECT_FALSE(shown.contains("another meeting")) << shown.toStdString();
  EXPECT_FALSE(shown.contains("a later meeting")) << shown.toStdString();
  for (const auto& line : sheet->excerpt()->lines) {
    const bool mentions = line.text.find(kMarker) != std::string::npos ||
                          line.text.find("meeting.m4a") != std::string::npos ||
                          line.text.find(note) != std::string::npos;
    EXPECT_TRUE(mentions) << line.text;
  }
  // A filtered read of a small log leaves nothing out.
  EXPECT_EQ(sheet->caveatText(), QString());
  EXPECT_TRUE(sheet->copyButton()->isEnabled());
  grab(sheet, "log_lines");

  // Copy: the lines as shown, "Copied" for a second and a half.
  QTest::mouseClick(sheet->copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), sheet->excerpt()->text());
  EXPECT_EQ(sheet->copyButton()->text(), QStringLiteral("Copied"));
  EXPECT_NE(named(sheet, QStringLiteral("Copied")), nullptr);
  clock_.advance(1.4);
  EXPECT_TRUE(sheet->copied());
  clock_.advance(0.1);
  EXPECT_FALSE(sheet->copied());
  EXPECT_EQ(sheet->copyButton()->text(), QStringLiteral("Copy"));

  // Open full log: the log's own address, to the desktop's opener.
  QTest::mouseClick(sheet->openButton(), Qt::LeftButton);
  EXPECT_EQ(opened_, std::vector<std::string>{"file://" + logPath()});
  EXPECT_TRUE(revealed_.empty());

  // Escape closes it, and the keyboard is back where it was.
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return row->dialog() == nullptr; }, kGuardMs));
}

// Two copies a second apart: the label is back to "Copy" when the first
// one's second and a half is over.
TEST_F(TranscribeLogSheetTest, TheFirstCopysResetEndsCopied) {
  appendLog("[pipeline] TRANSCRIPT_PENDING_1765965600_7 started\n");
  TranscribeLogSheet& sheet = open(weekly());
  sheet.copy();
  clock_.advance(1.0);
  sheet.copy();
  EXPECT_TRUE(sheet.copied());
  clock_.advance(0.5);
  EXPECT_FALSE(sheet.copied());
}

// Return goes to the button that has the keyboard: Copy copies and Open
// full log opens, the sheet staying; neither closes it as Close would.
TEST_F(TranscribeLogSheetTest, ReturnPressesTheFocusedButtonNotClose) {
  appendLog("[pipeline] TRANSCRIPT_PENDING_1765965600_7 started\n");
  TranscribeLogSheet& sheet = open(weekly());
  QGuiApplication::clipboard()->clear();
  sheet.copyButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(sheet.copyButton(), Qt::Key_Return);
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_TRUE(sheet.copied());
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), sheet.excerpt()->text());
  sheet.openButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(sheet.openButton(), Qt::Key_Return);
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(opened_, std::vector<std::string>{"file://" + logPath()});
}

TEST_F(TranscribeLogSheetTest, WhatTheSheetShowsForEachLog) {
  const std::string filler(180, 'x');
  struct Case {
    const char* name;
    std::function<void()> write;
    std::optional<klovi::app::TranscribeLogSubject> subject;
    QString message;  // empty: the lines show
    int lines;
    QString caveat;
  };
  const std::vector<Case> cases = {
      {"missing", [] {}, weekly(), "The log is missing or couldn't be opened.", 0, ""},
      {"a link to a log",
       [&] {
         klovi::testing::writeFile(path("elsewhere.log"),
                                   "[pipeline] TRANSCRIPT_PENDING_1765965600_7 started\n");
         fs::create_directories(state());
         fs::create_symlink(path("elsewhere.log"), logPath());
       },
       weekly(), "The log is missing or couldn't be opened.", 0, ""},
      {"empty, no subject", [&] { appendLog(""); }, std::nullopt, "The log is empty.", 0, ""},
      {"nothing about the subject",
       [&] { appendLog("[pipeline] TRANSCRIPT_PENDING_1765965000_1 started\n"); }, weekly(),
       "Nothing in the log mentions this recording.", 0, ""},
      {"the tail, no subject",
       [&] {
         for (int i = 0; i < 250; ++i) appendLog("line " + std::to_string(i) + "\n");
       },
       std::nullopt, "", 200, "The last 200 lines."},
      {"more matches than shown",
       [&] {
         std::string text;
         for (int i = 0; i < 2500; ++i)
           text += "[pipeline] TRANSCRIPT_PENDING_1765965600_7 step " + std::to_string(i) + "\n";
         appendLog(text);
       },
       weekly(), "", 2000, "500 older matching lines not shown."},
      {"20 MiB, the subject's lines at the end",
       [&] {
         std::string block;
         while (block.size() < 1024 * 1024) block += filler + "\n";
         for (int i = 0; i < 20; ++i) appendLog(block);
         appendLog("[pipeline] TRANSCRIPT_PENDING_1765965600_7 summary failed\n");
       },
       weekly(), "", 1,
       "Only the last 8 MB of the log was searched. Click Open full log to see the rest."},
      {"20 MiB, no subject",
       [&] {
         std::string block;
         while (block.size() < 1024 * 1024) block += filler + "\n";
         for (int i = 0; i < 20; ++i) appendLog(block);
       },
       std::nullopt, "", 200,
       "The last 200 lines. Only the last 8 MB of the log was searched. Click Open full log to see "
       "the rest."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state());
    fs::create_directories(state());
    c.write();
    TranscribeLogSheet& sheet = open(c.subject);
    EXPECT_EQ(sheet.bodyMessage(), c.message);
    if (!c.message.isEmpty()) {
      EXPECT_NE(named(&sheet, c.message), nullptr);
    }
    EXPECT_EQ(static_cast<int>(sheet.excerpt()->lines.size()), c.lines);
    EXPECT_EQ(sheet.caveatText(), c.caveat);
    EXPECT_EQ(sheet.copyButton()->isEnabled(), c.lines > 0);
    if (c.lines > 0) {
      EXPECT_EQ(sheet.linesView()->document()->blockCount(), c.lines);
    }
    EXPECT_NE(named(&sheet, c.subject ? QString::fromStdString(c.subject->title)
                                      : QStringLiteral("Transcription log")),
              nullptr);
    sheet.reject();
  }
}

// Warning lines stand on an orange band; a screen reader hears how many.
TEST_F(TranscribeLogSheetTest, WarningLinesAreMarkedForTheEyeAndTheEar) {
  appendLog(
      "[pipeline] TRANSCRIPT_PENDING_1765965600_7 started\n"
      "[pipeline] TRANSCRIPT_PENDING_1765965600_7 summary failed: 500\n"
      "[pipeline] TRANSCRIPT_PENDING_1765965600_7 note written\n");
  TranscribeLogSheet& sheet = open(weekly());
  QTextBlock block = sheet.linesView()->document()->begin();
  std::vector<bool> banded;
  for (; block.isValid(); block = block.next()) {
    banded.push_back(block.blockFormat().background().style() != Qt::NoBrush);
  }
  EXPECT_EQ(banded, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(sheet.linesView()->accessibleDescription(),
            QStringLiteral("3 lines, 1 of them warnings"));
  grab(&sheet, "log_warning");
}

TEST_F(TranscribeLogSheetTest, OpenFullLogMakesAMissingLogAndFallsBackToTheFileManager) {
  // No log: an empty one is made, owner-only, and opened.
  fs::create_directories(state());
  TranscribeLogSheet& sheet = open(weekly());
  EXPECT_FALSE(sheet.copyButton()->isEnabled());
  QTest::mouseClick(sheet.openButton(), Qt::LeftButton);
  EXPECT_EQ(opened_, std::vector<std::string>{"file://" + logPath()});
  struct stat made {};
  ASSERT_EQ(::stat(logPath().c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0600u);
  EXPECT_EQ(made.st_size, 0);
  grab(&sheet, "log_missing");

  // The opener fails: the log is shown in the file manager.
  openerWorks_ = false;
  QTest::mouseClick(sheet.openButton(), Qt::LeftButton);
  EXPECT_EQ(revealed_, std::vector<std::string>{logPath()});

  // A link in its place is neither opened nor replaced: the folder shows.
  sheet.reject();
  opened_.clear();
  revealed_.clear();
  fs::remove(logPath());
  klovi::testing::writeFile(path("elsewhere.log"), "theirs\n");
  fs::create_symlink(path("elsewhere.log"), logPath());
  TranscribeLogSheet& linked = open(weekly());
  QTest::mouseClick(linked.openButton(), Qt::LeftButton);
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(revealed_, std::vector<std::string>{state()});
  EXPECT_TRUE(fs::is_symlink(logPath()));
  EXPECT_EQ(klovi::testing::readFile(path("elsewhere.log")), "theirs\n");
}

TEST_F(TranscribeLogSheetTest, WithoutAnEnvironmentTheHostSaysSoAndCloses) {
  std::unique_ptr<QDialog> host(
      TranscribeLogSheetHost::make(std::nullopt, weekly(), seams(), &window()));
  host->open();
  gui::testing::showAndExpose(host.get());
  EXPECT_NE(
      named(host.get(),
            QStringLiteral("The log is unavailable. Klovi couldn't resolve its environment.")),
      nullptr);
  grab(host.get(), "log_unavailable");
  QTest::mouseClick(named(host.get(), QStringLiteral("Close")), Qt::LeftButton);
  EXPECT_FALSE(host->isVisible());
}

}  // namespace
}  // namespace klovi::gui::history
