// The split sheet as a person meets it: a recording of the library (its
// ledger line, its audio and transcript in the recordings folder, its note
// in a real vault), the sheet opened from its row, the real klovi-engine
// (through the bundle's klovi-resplit) proposing the cuts, which the user
// toggles on the timeline and between transcript rows with real mouse and
// key events, then the split applied into the vault with the row showing
// its progress, and a split that stops half way saying how many pieces
// landed. The timeline's geometry, the states without a plan, a long
// transcript built lazily, and the keyboard's order. One grab per state
// goes to screenshots/history/.
#include "klovi/gui/history/split_sheet.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "klovi/gui/history/split_timeline.h"
#include "klovi/gui/history/split_transcript_list.h"
#include "klovi/gui/history/split_transcript_rows.h"
#include "klovi/testing/loopback_server.h"
#include "recordings_screens_fixture.h"

namespace klovi::gui::history {
namespace {

namespace fs = std::filesystem;
using klovi::app::SplitEditorModel;
using klovi::app::testing::kGuardMs;
using testing::RecordingsScreensTest;

constexpr const char* kMarker = "TRANSCRIPT_PENDING_1765965600_77";

TEST(SplitTimelineGeometryTest, TimesAndPlacesFollowTheRecordingsLength) {
  struct Case {
    const char* name;
    double t, duration, width, x;
  };
  const Case places[] = {
      {"the middle", 50, 100, 400, 200},
      {"before the start", -5, 100, 400, 0},
      {"after the end", 150, 100, 400, 400},
      {"a second or less counts as one", 0.5, 0.25, 400, 200},
      {"no width", 50, 100, 0, 0},
  };
  for (const Case& c : places) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(SplitTimelineGeometry::x(c.t, c.duration, c.width), c.x);
  }
  EXPECT_DOUBLE_EQ(SplitTimelineGeometry::t(100, 415.5, 400), 103.875);
  EXPECT_DOUBLE_EQ(SplitTimelineGeometry::t(-20, 415.5, 400), 0);
  EXPECT_DOUBLE_EQ(SplitTimelineGeometry::t(900, 415.5, 400), 415.5);
  EXPECT_DOUBLE_EQ(SplitTimelineGeometry::t(10, 0.5, 20), 0.5);
  EXPECT_DOUBLE_EQ(SplitTimelineGeometry::t(10, 100, 0), 0);
  // The time 6 points stand for.
  EXPECT_DOUBLE_EQ(SplitTimelineGeometry::slop(6, 400, 600), 4);
  EXPECT_DOUBLE_EQ(SplitTimelineGeometry::slop(6, 0.2, 600), 0.01);
  EXPECT_DOUBLE_EQ(SplitTimelineGeometry::slop(6, 400, 0), 0);
  // The band is never narrower than 3 points.
  EXPECT_EQ(SplitTimelineGeometry::band(100, 200, 400, 400), std::make_pair(100.0, 100.0));
  EXPECT_EQ(SplitTimelineGeometry::band(100, 100.5, 400, 400), std::make_pair(100.0, 3.0));
}

// A model server for the pieces' summaries: each answered at once, except
// the one numbered `holdAt` (from 1), which waits until released.
class PieceSummaries {
 public:
  explicit PieceSummaries(int holdAt) : holdAt_(holdAt) {
    server_.server().Post("/v1/chat/completions", [this](const httplib::Request& request,
                                                         httplib::Response& response) {
      if (request.body.find("action_items") != std::string::npos) {
        response.set_content(answer(R"({\"decisions\":[],\"action_items\":[]})"),
                             "application/json");
        return;
      }
      int number = 0;
      {
        std::lock_guard lock(mutex_);
        number = ++summaries_;
      }
      arrived_.notify_all();
      if (number == holdAt_) server_.gate().wait();
      response.set_content(
          answer("## Summary\\n\\nPart " + std::to_string(number) + " of the day."),
          "application/json");
    });
    server_.start();
  }
  ~PieceSummaries() { server_.gate().open(); }

  std::string settings() const {
    return "LLM_PROVIDER=ollama\nOLLAMA_MODEL=qwen3:8b\nOLLAMA_ENDPOINT=" + server_.url() + "\n";
  }
  // Blocks until the summary numbered `number` has been asked for.
  void awaitSummary(int number) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return summaries_ >= number; });
  }
  void release() { server_.gate().open(); }

 private:
  static std::string answer(const std::string& content) {
    return R"({"choices":[{"finish_reason":"stop","message":{"content":")" + content +
           R"(","role":"assistant"}}]})";
  }

  int holdAt_;
  klovi::testing::LoopbackServer server_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  int summaries_ = 0;
};

class SplitSheetTest : public RecordingsScreensTest {
 protected:
  // The planned meeting's recording, transcript and note, and its ledger
  // line. `realAudio`: a tone recording the apply can measure; else bytes
  // enough for the candidates.
  void plannedRecording(bool realAudio) {
    writeDestinations();
    audio_ = realAudio ? toneRecording("planning.m4a", 420) : recordings() + "/planning.m4a";
    if (!realAudio) {
      fs::create_directories(recordings());
      klovi::testing::writeFile(audio_, "not audio: the candidates read the transcript");
    }
    klovi::testing::writeFile(audio_ + ".transcript.json",
                              testing::transcriptJson(testing::plannedMeeting()));
    note_ = vault() + "/Planning.md";
    klovi::testing::writeFile(note_, "# Planning\n\nThe whole day.\n");
    appendUsage(usageLine(1'765'965'600, kMarker, "ok", audio_, note_));
  }
  SplitSheet* openFromRow(RecordingsHistoryModel& model) {
    row_ = rowOf(model, kMarker);
    if (row_ == nullptr) return nullptr;
    row_->perform(klovi::app::HistoryRowAction::split);
    return sheetOf<SplitSheet>(*row_);
  }
  static bool ready(SplitSheet* sheet) {
    return sheet->editor() != nullptr && sheet->editor()->phase() == SplitEditorModel::Phase::ready;
  }
  static std::vector<std::string> cuts(const klovi::app::SplitPlan& plan) {
    std::vector<std::string> out;
    // A manual cut by its kind: how the editor numbers them is its own.
    for (const auto& cut : plan.cuts()) {
      out.push_back((cut.origin.isManual ? std::string("manual") : cut.id) + "@" +
                    std::to_string(static_cast<int>(cut.t)) + (cut.isOn ? "" : " off"));
    }
    return out;
  }
  // A point of the timeline at `t` seconds, on its track.
  static QPoint at(SplitTimeline* timeline, double t) {
    return QPoint(static_cast<int>(std::lround(
                      SplitTimelineGeometry::x(t, timeline->plan().duration(), timeline->width()))),
                  35);
  }
  std::vector<std::string> pieceNotes() const {
    std::vector<std::string> out;
    for (const auto& note : vaultNotes()) {
      if (fs::path(note).filename().string().starts_with("recording-segment-")) out.push_back(note);
    }
    return out;
  }

  std::string audio_;
  std::string note_;
  HistoryRowView* row_ = nullptr;
};

TEST_F(SplitSheetTest, TheEnginesCutsLoadIntoTheTimelineAndTheTranscript) {
  plannedRecording(false);
  RecordingsHistoryModel& model = loadedModel();
  SplitSheet* sheet = openFromRow(model);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->size(), QSize(760, 560));
  EXPECT_EQ(sheet->minimumSize(), QSize(640, 440));
  EXPECT_EQ(sheet->maximumSize(), QSize(1100, 860));
  EXPECT_NE(named(sheet, QStringLiteral("Planning")), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready(sheet); }, kGuardMs));

  // The engine's three proposals fall on two boundaries; each is on.
  SplitTimeline* timeline = sheet->timeline();
  ASSERT_NE(timeline, nullptr);
  EXPECT_EQ(timeline->height(), 76);
  EXPECT_EQ(cuts(timeline->plan()), (std::vector<std::string>{"found-0@164", "found-2@302"}));
  EXPECT_EQ(sheet->splitButton()->text(), QStringLiteral("Split into 3"));
  EXPECT_TRUE(sheet->splitButton()->isEnabled());
  EXPECT_EQ(timeline->accessibleDescription(),
            QStringLiteral("3 notes: 3 min, 2 min, 2 min. From 0:00 to 6:55."));

  // The transcript: no boundary above the first segment, the proposed cuts
  // as check boxes named by their time and reason, "Split here" elsewhere;
  // a speaker's name only where the speaker changes.
  SplitTranscriptList* list = sheet->transcript();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->boundaryRow(0), nullptr);
  ASSERT_NE(list->segmentRow(0), nullptr);
  EXPECT_EQ(list->segmentRow(0)->speakerLabel()->text(), QStringLiteral("You"));
  EXPECT_EQ(list->segmentRow(1)->speakerLabel()->text(), QStringLiteral("Others"));
  EXPECT_EQ(list->segmentRow(0)->timeLabel()->text(), QStringLiteral("0:00"));
  EXPECT_EQ(list->segmentRow(0)->textLabel()->text(),
            QStringLiteral("I will draft item 1 for the budget"));
  SplitBoundaryRow* thanks = list->boundaryRow(21);
  ASSERT_NE(thanks, nullptr);
  auto* box = qobject_cast<QCheckBox*>(thanks->control());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->accessibleName(), QStringLiteral("2:44 \u201cthanks for your time\u201d"));
  EXPECT_TRUE(box->isChecked());
  SplitBoundaryRow* offer = list->boundaryRow(5);
  ASSERT_NE(offer, nullptr);
  EXPECT_EQ(offer->control()->accessibleName(), QStringLiteral("Split here"));
  EXPECT_FALSE(offer->drawn());
  EXPECT_EQ(offer->height(), 8);
  EXPECT_EQ(thanks->height(), 24);

  // The note beside which the pieces land may be archived.
  QCheckBox* archive = sheet->archiveBox();
  EXPECT_TRUE(archive->isVisible());
  EXPECT_EQ(archive->accessibleName(), QStringLiteral("Archive \u201cPlanning\u201d"));
  EXPECT_EQ(archive->toolTip(), QString::fromStdString(note_));
  // Only the transcript's rows near the view are made.
  EXPECT_LT(list->builtCount(), 63);
  EXPECT_FALSE(list->onScreen().empty());
  ASSERT_TRUE(timeline->band().has_value());
  grab(sheet, "split_ready");
}

TEST_F(SplitSheetTest, CutsToggleOnTheTimelineAndBetweenTranscriptRows) {
  plannedRecording(false);
  RecordingsHistoryModel& model = loadedModel();
  SplitSheet* sheet = openFromRow(model);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready(sheet); }, kGuardMs));
  SplitTimeline* timeline = sheet->timeline();
  SplitTranscriptList* list = sheet->transcript();

  // A click on a found cut's handle switches it off, and on again.
  QTest::mouseClick(timeline, Qt::LeftButton, {}, at(timeline, 164));
  EXPECT_EQ(cuts(timeline->plan()), (std::vector<std::string>{"found-0@164 off", "found-2@302"}));
  EXPECT_EQ(sheet->splitButton()->text(), QStringLiteral("Split into 2"));
  auto* box = qobject_cast<QCheckBox*>(list->boundaryRow(21)->control());
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked());
  // Its check box gives the same plan as its handle.
  list->centre(21);
  box = qobject_cast<QCheckBox*>(list->boundaryRow(21)->control());
  ASSERT_NE(box, nullptr);
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_EQ(cuts(timeline->plan()), (std::vector<std::string>{"found-0@164", "found-2@302"}));

  // Away from every cut, a click places one at the nearest boundary, and the
  // transcript glides there.
  QTest::mouseClick(timeline, Qt::LeftButton, {}, at(timeline, 361));
  EXPECT_EQ(cuts(timeline->plan()),
            (std::vector<std::string>{"found-0@164", "found-2@302", "manual@362"}));
  EXPECT_EQ(sheet->splitButton()->text(), QStringLiteral("Split into 4"));
  clock_.advance(0.2);
  const int id = timeline->plan().firstIndex(362);
  EXPECT_TRUE(list->onScreen().contains(id));
  const int middle = list->entryTop(id) - list->verticalScrollBar()->value();
  EXPECT_NEAR(middle, list->viewport()->height() / 2, 40);
  ASSERT_NE(list->boundaryRow(id), nullptr);
  EXPECT_EQ(list->boundaryRow(id)->control()->accessibleName(), QStringLiteral("Remove"));
  grab(sheet, "split_manual_cut");
  // Its "Remove" takes it away; the boundary offers a cut again.
  QTest::mouseClick(list->boundaryRow(id)->control(), Qt::LeftButton);
  EXPECT_EQ(cuts(timeline->plan()), (std::vector<std::string>{"found-0@164", "found-2@302"}));
  EXPECT_EQ(list->boundaryRow(id)->control()->accessibleName(), QStringLiteral("Split here"));

  // "Split here" between two rows places a cut there; a click on its rule
  // removes it again.
  list->verticalScrollBar()->setValue(0);
  SplitBoundaryRow* offer = list->boundaryRow(5);
  ASSERT_NE(offer, nullptr);
  QTest::mouseMove(offer, QPoint(200, 4));
  EXPECT_TRUE(offer->drawn());
  QTest::mouseClick(offer->control(), Qt::LeftButton, {}, QPoint(200, 4));
  EXPECT_EQ(cuts(timeline->plan()),
            (std::vector<std::string>{"manual@30", "found-0@164", "found-2@302"}));
  EXPECT_EQ(list->boundaryRow(5)->height(), 24);
  QTest::mouseClick(list->boundaryRow(5), Qt::LeftButton, {}, QPoint(300, 12));
  EXPECT_EQ(cuts(timeline->plan()), (std::vector<std::string>{"found-0@164", "found-2@302"}));

  // The pointer over the timeline: a line at the nearest boundary and the
  // words either side of it, kept inside the timeline at its ends.
  QTest::mouseMove(timeline, at(timeline, 97));
  ASSERT_TRUE(timeline->hoverLine().has_value());
  EXPECT_DOUBLE_EQ(*timeline->hoverLine(), 96);
  ASSERT_TRUE(timeline->bubble()->isVisible());
  EXPECT_EQ(timeline->bubble()->before(), QStringLiteral("point 8 in the budget sync"));
  EXPECT_EQ(timeline->bubble()->after(), QStringLiteral("I will draft item 9 for"));
  EXPECT_TRUE(timeline->bubble()->shownBefore().startsWith(QStringLiteral("\u2026")));
  EXPECT_TRUE(timeline->bubble()->shownAfter().endsWith(QStringLiteral("\u2026")));
  EXPECT_TRUE(timeline->rect().contains(timeline->bubble()->geometry()));
  grab(sheet, "split_hover");
  QTest::mouseMove(timeline, QPoint(1, 35));
  EXPECT_EQ(timeline->bubble()->x(), 0);
  QTest::mouseMove(timeline, QPoint(timeline->width() - 1, 35));
  EXPECT_EQ(timeline->bubble()->geometry().right(), timeline->width() - 1);
  EXPECT_TRUE(timeline->rect().contains(timeline->bubble()->geometry()));
}

// Confirming hands the cuts to the split and closes at once; the row shows
// the pieces being made, and they land in the vault beside the note, which
// is archived.
TEST_F(SplitSheetTest, ConfirmingSplitsTheRecordingIntoTheVaultWithTheRowsProgress) {
  PieceSummaries summaries(2);
  plannedRecording(true);
  writeSettings(summaries.settings() + "KLOVI_AUDIO_DIR=" + recordings() + "\n");
  RecordingsHistoryModel& model = loadedModel();
  SplitSheet* sheet = openFromRow(model);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready(sheet); }, kGuardMs));
  ASSERT_TRUE(sheet->archiveBox()->isChecked());
  // Return, with the keyboard on the check box (it opened on Cancel, the
  // one control there while the sheet loaded).
  sheet->archiveBox()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(sheet->archiveBox(), Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return row_->dialog() == nullptr; }, kGuardMs));
  EXPECT_TRUE(model.splits().isRunning(kMarker));

  summaries.awaitSummary(2);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return named(row_, QStringLiteral("Summarizing 2 of 3\u2026")) != nullptr; },
      kGuardMs));
  grab(row_, "split_progress_row");
  summaries.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.splits().isRunning(kMarker); }, kGuardMs));
  EXPECT_FALSE(model.splits().failures().contains(kMarker));

  const auto pieces = pieceNotes();
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_NE(read(pieces[0]).find("Part 1 of the day."), std::string::npos) << read(pieces[0]);
  EXPECT_NE(read(pieces[0]).find("source_range: 00:00-02:44"), std::string::npos)
      << read(pieces[0]);
  EXPECT_NE(read(pieces[1]).find("source_range: 02:44-05:02"), std::string::npos)
      << read(pieces[1]);
  EXPECT_NE(read(pieces[2]).find("source_range: 05:02-end"), std::string::npos) << read(pieces[2]);
  EXPECT_FALSE(fs::exists(note_));
  int split = 0, parts = 0;
  for (const auto& line : lines("usage.jsonl")) {
    split += line.find("\"event\":\"split\"") != std::string::npos ? 1 : 0;
    parts += line.find("\"source\":\"split\"") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(split, 1);
  EXPECT_EQ(parts, 3);
  EXPECT_TRUE(fs::exists(audio_));
}

// The folder the pieces go to is gone after the first piece: the row says
// how many landed, and the original note is where it was.
TEST_F(SplitSheetTest, ASplitThatStopsHalfWaySaysHowManyPiecesLanded) {
  PieceSummaries summaries(2);
  plannedRecording(true);
  writeSettings(summaries.settings() + "KLOVI_AUDIO_DIR=" + recordings() + "\n");
  RecordingsHistoryModel& model = loadedModel();
  SplitSheet* sheet = openFromRow(model);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready(sheet); }, kGuardMs));
  QTest::mouseClick(sheet->archiveBox(), Qt::LeftButton, {},
                    QPoint(8, sheet->archiveBox()->height() / 2));
  ASSERT_FALSE(sheet->archiveBox()->isChecked());
  QTest::mouseClick(sheet->splitButton(), Qt::LeftButton);
  summaries.awaitSummary(2);
  // Where the vault was, a file now stands.
  fs::rename(vault(), vault() + ".moved");
  klovi::testing::writeFile(vault(), "not a folder");
  summaries.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.splits().isRunning(kMarker); }, kGuardMs));
  const QString caption =
      QStringLiteral("the split stopped after 1 of 3 pieces, and the original is unchanged");
  ASSERT_TRUE(QTest::qWaitFor([&] { return named(row_, caption) != nullptr; }, kGuardMs));
  grab(row_, "split_failed_row");
  EXPECT_TRUE(fs::exists(vault() + ".moved/Planning.md"));
}

TEST_F(SplitSheetTest, WithoutAPlanTheSheetSaysWhyAndOffersOnlyCancel) {
  struct Case {
    const char* name;
    std::string transcript;
    QString message;
    SplitEditorModel::Phase phase;
  };
  const std::vector<Case> cases = {
      {"a transcript that is no JSON", "{not json", "This recording's transcript couldn't be read.",
       SplitEditorModel::Phase::unreadable},
      {"one segment", testing::transcriptJson({{0, 30, "me", "a single long thought"}}),
       "Nothing to split in this recording.", SplitEditorModel::Phase::nothingToSplit},
      {"segments that all start together",
       testing::transcriptJson(
           {{0, 5, "me", "one"}, {0, 6, "others", "two"}, {0, 7, "me", "three"}}),
       "Nothing to split in this recording.", SplitEditorModel::Phase::nothingToSplit},
  };
  RecordingsHistoryModel& model = loadedModel();
  const klovi::app::HistoryEntry entry(library::RecordingRow{.id = kMarker});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(recordings());
    const std::string audio = recordings() + "/odd.m4a";
    klovi::testing::writeFile(audio, "bytes");
    klovi::testing::writeFile(audio + ".transcript.json", c.transcript);
    SplitSheet sheet(entry,
                     klovi::app::SplitTarget(audio, audio + ".transcript.json",
                                             klovi::app::SplitDestination::vault(
                                                 vault() + "/Odd.md", vault() + "/_archive"),
                                             kMarker, 1765965600.0, true),
                     QStringLiteral("Odd"), vault(), model, clock_, &window());
    sheet.open();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sheet.editor() != nullptr && sheet.editor()->phase() == c.phase; }, kGuardMs));
    auto* message = qobject_cast<QLabel*>(named(&sheet, c.message));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    // Whole: as tall as its lines are at the width it has.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_FALSE(sheet.splitButton()->isVisible());
    EXPECT_FALSE(sheet.archiveBox()->isVisible());
    EXPECT_TRUE(sheet.cancelButton()->isVisible());
    if (c.phase == SplitEditorModel::Phase::nothingToSplit) grab(&sheet, "split_nothing");
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
  }
}

// Return goes to the button that has the keyboard: on Cancel it closes the
// sheet and nothing is split.
TEST_F(SplitSheetTest, ReturnOnTheFocusedCancelClosesWithoutSplitting) {
  plannedRecording(true);
  RecordingsHistoryModel& model = loadedModel();
  SplitSheet* sheet = openFromRow(model);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready(sheet); }, kGuardMs));
  ASSERT_TRUE(sheet->splitButton()->isEnabled());
  std::vector<int> results;
  QObject::connect(sheet, &QDialog::finished, [&](int result) { results.push_back(result); });
  sheet->cancelButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(sheet->cancelButton(), Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return row_->dialog() == nullptr; }, kGuardMs));
  EXPECT_EQ(results, std::vector<int>{QDialog::Rejected});
  EXPECT_FALSE(model.splits().isRunning(kMarker));
  EXPECT_TRUE(pieceNotes().empty());
}

// Return on a boundary's button presses that button, never "Split": on
// "Split here" it places a cut, on "Remove" it takes the cut away, and the
// sheet stays open with nothing split.
TEST_F(SplitSheetTest, ReturnOnABoundarysButtonPressesItAndSplitsNothing) {
  plannedRecording(false);
  RecordingsHistoryModel& model = loadedModel();
  SplitSheet* sheet = openFromRow(model);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready(sheet); }, kGuardMs));
  ASSERT_TRUE(sheet->splitButton()->isEnabled());
  SplitTranscriptList* list = sheet->transcript();
  list->verticalScrollBar()->setValue(0);
  ASSERT_NE(list->boundaryRow(2), nullptr);
  list->boundaryRow(2)->control()->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("Split here"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(cuts(sheet->timeline()->plan()),
            (std::vector<std::string>{"manual@12", "found-0@164", "found-2@302"}));
  ASSERT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("Remove"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(cuts(sheet->timeline()->plan()),
            (std::vector<std::string>{"found-0@164", "found-2@302"}));
  EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("Split here"));
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(row_->dialog(), sheet);
  EXPECT_FALSE(model.splits().isRunning(kMarker));
}

// Closed while the engine is still asked, the sheet leaves nothing behind;
// the next one starts loading afresh.
TEST_F(SplitSheetTest, ClosingWhileItLoadsDropsTheLoad) {
  plannedRecording(false);
  RecordingsHistoryModel& model = loadedModel();
  SplitSheet* sheet = openFromRow(model);
  ASSERT_NE(sheet, nullptr);
  ASSERT_NE(sheet->editor(), nullptr);
  EXPECT_EQ(sheet->editor()->phase(), SplitEditorModel::Phase::loading);
  EXPECT_NE(named(sheet, QStringLiteral("Loading the transcript")), nullptr);
  grab(sheet, "split_loading");
  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return row_->dialog() == nullptr; }, kGuardMs));
  EXPECT_FALSE(model.splits().isRunning(kMarker));
  row_->perform(klovi::app::HistoryRowAction::split);
  SplitSheet* again = sheetOf<SplitSheet>(*row_);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->editor()->phase(), SplitEditorModel::Phase::loading);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready(again); }, kGuardMs));
}

// A three-hour transcript: only the rows near the view exist while it
// opens and while it scrolls to the end, and the band follows.
TEST_F(SplitSheetTest, ALongTranscriptBuildsOnlyTheRowsNearTheView) {
  std::vector<testing::Said> said;
  for (int i = 0; i < 4000; ++i) {
    said.push_back({i * 2.7, i * 2.7 + 2.4, i % 3 == 0 ? "others" : "me",
                    "segment " + std::to_string(i) + " of the long planning day"});
  }
  fs::create_directories(recordings());
  const std::string audio = recordings() + "/long.m4a";
  klovi::testing::writeFile(audio, "bytes");
  klovi::testing::writeFile(audio + ".transcript.json", testing::transcriptJson(said));
  RecordingsHistoryModel& model = loadedModel();
  SplitSheet sheet(klovi::app::HistoryEntry(library::RecordingRow{.id = kMarker}),
                   klovi::app::SplitTarget(audio, audio + ".transcript.json",
                                           klovi::app::SplitDestination::vault(
                                               vault() + "/Long.md", vault() + "/_archive"),
                                           kMarker, 1765965600.0, false),
                   QStringLiteral("Long"), vault(), model, clock_, &window());
  sheet.open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready(&sheet); }, kGuardMs));
  SplitTranscriptList* list = sheet.transcript();
  QApplication::processEvents();
  EXPECT_GT(list->builtCount(), 0);
  EXPECT_LT(list->builtCount(), 200);
  const auto first = sheet.timeline()->band();
  ASSERT_TRUE(first.has_value());
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  QApplication::processEvents();
  EXPECT_LT(list->builtCount(), 200);
  EXPECT_TRUE(list->onScreen().contains(3999));
  ASSERT_NE(list->segmentRow(3999), nullptr);
  EXPECT_EQ(list->segmentRow(3999)->textLabel()->text(),
            QStringLiteral("segment 3999 of the long planning day"));
  const auto last = sheet.timeline()->band();
  ASSERT_TRUE(last.has_value());
  EXPECT_GT(last->first, first->first);
  EXPECT_EQ(sheet.editor()->viewport().visible(), list->onScreen());

  // Revealing a segment brings it to the middle, again after the list was
  // scrolled away (the second click takes the first one's cut away).
  const int id = sheet.timeline()->plan().firstIndex(5400);
  const auto centred = [&] {
    const SplitSegmentRow* row = list->segmentRow(id);
    if (row == nullptr) return false;
    const int y = row->mapTo(list->viewport(), QPoint(0, 0)).y();
    return std::abs(y - list->viewport()->height() / 2) < 40;
  };
  for (int reveal = 0; reveal < 2; ++reveal) {
    SCOPED_TRACE(reveal);
    list->verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    EXPECT_FALSE(centred());
    sheet.editor()->clickBar(5400, 0);
    clock_.advance(0.2);
    EXPECT_TRUE(centred());
  }
  grab(&sheet, "split_long");
}

// The keyboard goes from the transcript's boundaries, in order, to the
// archive check box, Cancel and the split button; Space on "Split here"
// places a cut and leaves the keyboard on its "Remove".
TEST_F(SplitSheetTest, TheKeyboardWalksTheBoundariesThenTheFooter) {
  plannedRecording(false);
  RecordingsHistoryModel& model = loadedModel();
  SplitSheet* sheet = openFromRow(model);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready(sheet); }, kGuardMs));
  SplitTranscriptList* list = sheet->transcript();
  QAbstractButton* first = list->boundaryRow(1)->control();
  first->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(list->boundaryRow(1)->drawn());
  std::vector<int> boundaries;
  QWidget* now = first;
  for (int step = 0; step < 80 && now != sheet->archiveBox(); ++step) {
    for (int id = 1; id < 63; ++id) {
      if (list->boundaryRow(id) != nullptr && list->boundaryRow(id)->control() == now) {
        boundaries.push_back(id);
      }
    }
    QTest::keyClick(now, Qt::Key_Tab);
    now = QApplication::focusWidget();
  }
  std::vector<int> all;
  for (int id = 1; id < 63; ++id) all.push_back(id);
  EXPECT_EQ(boundaries, all);
  EXPECT_EQ(QApplication::focusWidget(), sheet->archiveBox());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), sheet->cancelButton());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), sheet->splitButton());

  // Back to the second boundary; Space places a cut there.
  list->verticalScrollBar()->setValue(0);
  ASSERT_NE(list->boundaryRow(2), nullptr);
  list->boundaryRow(2)->control()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(cuts(sheet->timeline()->plan()),
            (std::vector<std::string>{"manual@12", "found-0@164", "found-2@302"}));
  EXPECT_EQ(QApplication::focusWidget(), list->boundaryRow(2)->control());
  EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("Remove"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("Split here"));
  grab(sheet, "split_keyboard");
}

}  // namespace
}  // namespace klovi::gui::history
