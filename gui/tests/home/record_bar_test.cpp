// The walkthrough's record bar in a host page, over the application's
// record bar model and the record scripts of a temporary resource root:
// one meeting from start to the finished note, a failed run, the idle
// destination line, an action error during a recording, and the poll that
// the bar and the rail's record button keep running together.
#include "klovi/gui/home/record_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "klovi/gui/home/rail_record_button.h"
#include "record_bar_fixture.h"

namespace klovi::gui::home {
namespace {

using klovi::app::TranscribeLogSubject;
using testing::kGuardMs;

// Drives a real RecordBar with mouse clicks and compares what it shows with the model behind it. A
// test prepares the vault, the record scripts or a recording already under way, builds the bar
// through bar(), clicks, and waits with settled() or destinationRead() before it looks. A run file
// written later is followed by tick() before the result is expected. The host callbacks only note
// their arguments in logs_ and opened_, so a test reads there what the bar asked of its host.
class RecordBarTest : public testing::RecordControlsTest {
 protected:
  // Built on the first call and reused after, so a test can lay out its scripts and state before
  // the bar exists.
  RecordBar& bar() {
    if (!bar_) {
      bar_ = new RecordBar(
          model(), RecordBarHost{.openLog =
                                     [this](const std::optional<TranscribeLogSubject>& subject) {
                                       logs_.push_back(subject);
                                     },
                                 .openAppleNotesURL = nullptr,
                                 .openUrl =
                                     [this](const std::string& url) {
                                       opened_.push_back(url);
                                       // Read through this at each call, so a test can change the
                                       // answer after the bar is built.
                                       return opens_;
                                     }});
      host(bar_);
    }
    return *bar_;
  }
  void grab(const QString& name) {
    const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/home";
    QDir().mkpath(dir);
    // Lets pending layout and paint events run first, or the picture could show the state before
    // the last change.
    QApplication::processEvents();
    EXPECT_TRUE(host_->grab().save(dir + "/" + name + ".png")) << name.toStdString();
  }

  RecordBar* bar_ = nullptr;
  // One entry per request for the log; an empty optional means the bar named no particular run.
  std::vector<std::optional<TranscribeLogSubject>> logs_;
  std::vector<std::string> opened_;
  bool opens_ = true;
};

TEST_F(RecordBarTest, OneMeetingFromStartToItsNote) {
  vaultDestination("Team vault");
  const std::string marker = "TRANSCRIPT_PENDING_1700000000_1";
  // The 59 given here is what the bar later shows as 00:59.
  script("record-start", starts(marker, 59));
  script("record-stop", stops());
  bar();
  // The destination is not there at once, so the line is checked only after its read has ended.
  ASSERT_TRUE(destinationRead());
  EXPECT_TRUE(shows("→ Team vault"));
  grab("record_bar_idle");

  QTest::mouseClick(find("Start recording"), Qt::LeftButton);
  ASSERT_TRUE(settled());
  EXPECT_EQ(runs("record-start"), 1);
  EXPECT_TRUE(shows("Recording · 00:59"));
  EXPECT_FALSE(shows("Start recording"));
  grab("record_bar_recording");

  QTest::mouseClick(find("Stop recording"), Qt::LeftButton);
  ASSERT_TRUE(settled());
  EXPECT_EQ(runs("record-stop"), 1);
  // The pipeline has the recording; a new one may start meanwhile.
  EXPECT_EQ(model().state().kind, klovi::app::RecordBarState::Kind::processing);
  EXPECT_TRUE(shows("Start recording"));
  EXPECT_FALSE(shows("Stop recording"));

  const std::string note = vault() + "/Weekly sync.md";
  klovi::testing::writeFile(note, "# Weekly sync\n");
  // Carries the marker the start script was given, which ties this result to the meeting just
  // recorded.
  runFile(marker, "ok", note);
  tick();
  EXPECT_TRUE(shows("Notes ready"));
  grab("record_bar_completed");
  // From here the host reports that opening failed, which is what brings up the action error.
  opens_ = false;
  QTest::mouseClick(find("Open note"), Qt::LeftButton);
  // Waits for both the request and the error, since the error can only follow the host's answer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opened_.empty() && model().actionError(); }, kGuardMs));
  // Only the file name is spelled out escaped: "Weekly sync.md" becomes "Weekly%20sync.md", while
  // the folder is joined on as it is. The check therefore relies on a vault path that needs no
  // escaping.
  EXPECT_EQ(opened_, std::vector<std::string>{"file://" + note.substr(0, note.rfind('/')) +
                                              "/Weekly%20sync.md"});
  EXPECT_TRUE(shows("Couldn't open the note. Open it from the Recordings tab."));
  // The error joins the finished run's line and does not replace it; one Dismiss then clears both.
  EXPECT_TRUE(shows("Notes ready"));

  QTest::mouseClick(find("Dismiss"), Qt::LeftButton);
  EXPECT_FALSE(model().actionError());
  EXPECT_FALSE(shows("Notes ready"));
  EXPECT_FALSE(shows("Couldn't open the note. Open it from the Recordings tab."));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows("→ Team vault"); }, kGuardMs));
}

TEST_F(RecordBarTest, AFailedRunOffersItsLogAndGoesOnDismiss) {
  vaultDestination("Team vault");
  const std::string marker = "TRANSCRIPT_PENDING_1700000000_2";
  // Set up before the bar is built, so the bar meets a recording it did not start.
  recording(marker);
  bar();
  // With the state file gone the recording counts as over, and the run file written next decides
  // what the bar shows.
  std::filesystem::remove(state() + "/recording-state");
  runFile(marker, "failed", vault() + "/Design review.md");
  tick();
  EXPECT_TRUE(shows("The recording pipeline reported a failure."));
  grab("record_bar_failed");
  QTest::mouseClick(find("Open log"), Qt::LeftButton);
  // Stops the test here on a wrong count, because the next lines index the list and dereference
  // its entry.
  ASSERT_EQ(logs_.size(), 1u);
  ASSERT_TRUE(logs_[0]);
  EXPECT_EQ(logs_[0]->marker, marker);
  // No note was written in this test: the title matches the file name in the run file's path,
  // without its folder and ".md".
  EXPECT_EQ(logs_[0]->title, "Design review");
  QTest::mouseClick(find("Dismiss"), Qt::LeftButton);
  EXPECT_FALSE(shows("The recording pipeline reported a failure."));
  EXPECT_EQ(model().state(), klovi::app::RecordBarState::idle());
}

TEST_F(RecordBarTest, TheIdleLineSaysWhyTheDestinationCannotBeUsed) {
  bar();
  ASSERT_TRUE(destinationRead());
  EXPECT_TRUE(shows("No vault is chosen. Choose one from the \u201cFolder\u201d menu in General."));
  EXPECT_TRUE(shows("Start recording"));
  grab("record_bar_no_destination");
  // The vault is chosen while the bar is already up, so the same bar has to replace its line.
  vaultDestination("Team vault");
  ASSERT_TRUE(destinationRead());
  EXPECT_FALSE(
      shows("No vault is chosen. Choose one from the \u201cFolder\u201d menu in General."));
  EXPECT_TRUE(shows("→ Team vault"));
}

TEST_F(RecordBarTest, AFailedStopShowsUnderTheRecordingWithItsLog) {
  vaultDestination("Team vault");
  script("record-stop", fails("The recorder did not answer."));
  recording("TRANSCRIPT_PENDING_1700000000_3");
  bar();
  tick();
  QTest::mouseClick(find("Stop recording"), Qt::LeftButton);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(shows("The recorder did not answer."));
  EXPECT_TRUE(shows("Recording · 00:10"));
  // A live recording is never dismissed.
  EXPECT_FALSE(shows("Dismiss"));
  grab("record_bar_stop_failed");
  QTest::mouseClick(find("Open log"), Qt::LeftButton);
  ASSERT_EQ(logs_.size(), 1u);
  // A failed stop asks for the log without a subject, unlike the failed run, which names its
  // marker and title.
  EXPECT_FALSE(logs_[0]);
}

TEST_F(RecordBarTest, BothControlsKeepTheModelPollingWhileEitherShows) {
  vaultDestination("Team vault");
  // The stall holds the start script open until release(), so the busy state lasts long enough to
  // be checked.
  script("record-start", stall() + "\n" + starts("TRANSCRIPT_PENDING_1700000000_4"));
  RecordBar& b = bar();
  auto* rail = new RailRecordButton(model(), nullptr);
  host_->layout()->addWidget(rail);
  rail->show();
  EXPECT_TRUE(model().isPolling());

  // A start from the bar leaves the rail's button working, not clickable.
  QTest::mouseClick(gui::testing::findByAccessibleName(&b, "Start recording"), Qt::LeftButton);
  EXPECT_TRUE(model().busy());
  EXPECT_TRUE(shows("Working…"));
  EXPECT_FALSE(rail->localAction());
  EXPECT_EQ(rail->status().accessibilityValue, "Working…");
  QWidget* railStart = nullptr;
  // Searches the rail button's own children, because the bar has a control with the same
  // accessible name.
  for (QWidget* w : rail->findChildren<QWidget*>()) {
    if (w->accessibleName() == "Start recording") railStart = w;
  }
  ASSERT_NE(railStart, nullptr);
  EXPECT_FALSE(railStart->isEnabled());
  release();
  ASSERT_TRUE(settled());
  EXPECT_EQ(runs("record-start"), 1);

  // Hides one control at a time, then both: polling must outlast either one alone and stop only
  // with the last.
  rail->hide();
  EXPECT_TRUE(model().isPolling());
  rail->show();
  b.hide();
  EXPECT_TRUE(model().isPolling());
  rail->hide();
  EXPECT_FALSE(model().isPolling());
  // A button that goes while shown lets go of the poll too.
  b.show();
  rail->show();
  // Deleted without being hidden first. Polling goes on for the bar, and its stop once the bar
  // hides shows that the deleted button left no hold behind.
  delete rail;
  EXPECT_TRUE(model().isPolling());
  b.hide();
  EXPECT_FALSE(model().isPolling());
}

}  // namespace
}  // namespace klovi::gui::home
