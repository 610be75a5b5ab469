// The first-note step over a real application model in a temporary home:
// the texts by destination, the watch that finds the pipeline's run record
// and the note it landed, "Open your note" through the desktop's opener
// (a recorder of the links), a failed run's guidance shown once, and
// "Finish" and "Skip" ending the walkthrough.
#include "klovi/gui/walkthrough/first_note_step_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <filesystem>

#include "find_accessible.h"
#include "klovi/gui/app/walkthrough_screens.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/walkthrough/blocked_callout.h"
#include "klovi/gui/walkthrough/wizard_view.h"
#include "klovi/testing/file_contents.h"
#include "support/shell_home.h"

namespace klovi::gui::walkthrough {
namespace {

using gui::testing::visibleNamed;
using Destination = FirstNoteStepView::Destination;

// Each test builds a WizardView over an AppModel and finds the FirstNoteStepView inside it, while
// the fixture supplies the temporary home, a hand-moved clock and the list of opened links. The
// watch is driven in a fixed order: wait for the first answer, write a run record, advance the
// clock by one poll period, then wait for the next answer. Only after that are labels, buttons and
// pending timers looked at, because the check runs on a worker. Models and windows are locals of
// the tests, so they are destroyed before the fixture members they use.
class FirstNoteStepViewTest : public ::testing::Test {
 protected:
  // The index counts from zero, so 5 is the sixth step, firstNote. It is stored before a test body
  // builds its model.
  void SetUp() override { home_.setDefault("wizard.currentIndex", "5"); }

  // The recorder captures this fixture, so a model built from these seams must not outlive it.
  // Returning true reports the link as opened.
  app::AppModel::Seams seams() {
    app::AppModel::Seams seams = home_.seams();
    seams.openLink = [this](const std::string& url) {
      opened_.push_back(url);
      return true;
    };
    return seams;
  }
  // A run record as the processing pipeline writes it, started now.
  void writeRun(const std::string& name, const std::string& status, const std::string& target) {
    // The cast drops the fraction of a second, so 10.9 becomes 10, which lies before the call. The
    // added second makes it 11, so the stamp is never earlier than the moment the record is
    // written.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     1;
    std::filesystem::create_directories(home_.stateDir() + "/runs");
    // The values are joined into the JSON unescaped, so name, status and target must hold no
    // quotes or backslashes.
    klovi::testing::writeFile(home_.stateDir() + "/runs/" + name + ".json",
                              R"({"marker":")" + name + R"(","target":")" + target +
                                  R"(","status":")" + status + R"(","started_at":)" +
                                  std::to_string(now) + R"(,"finished_at":)" + std::to_string(now) +
                                  "}");
  }
  // Waits for the view's answer number `n` (the check runs on a worker;
  // the first may have come while the window was being shown).
  // A view that moved the walkthrough on goes once its call has returned.
  static bool answer(FirstNoteStepView& view, int n) {
    // The pointer turns null when the view is destroyed, and that also ends the wait with true.
    // The count is cumulative, hence "at least n": an answer that came before the call still
    // counts. False means 20 seconds passed.
    QPointer<FirstNoteStepView> shown(&view);
    return QTest::qWaitFor([shown, n] { return !shown || shown->answers() >= n; }, 20000);
  }
  // The whole label text must match, not a part of it. Visibility is judged relative to root, so a
  // label inside a hidden page of root is skipped.
  static bool showsText(QWidget& root, const QString& text) {
    for (QLabel* label : root.findChildren<QLabel*>())
      if (label->isVisibleTo(&root) && label->text() == text) return true;
    return false;
  }
  // A failed ASSERT here leaves only this helper; the calling test is marked as failed but runs
  // on.
  static void grab(QWidget& window, const char* name) {
    const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/walkthrough";
    ASSERT_TRUE(QDir().mkpath(dir));
    // Delivers layout work that is still queued, so the picture shows the finished arrangement.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(window.grab().save(dir + "/" + QString::fromUtf8(name) + ".png"));
  }
  // The state is tested again after every signal, since a change may be announced while the model
  // is still advancing. There is no time limit: the loop ends only when walkthroughChanged arrives
  // and isAdvancing() has become false.
  static void settle(app::AppModel& model) {
    while (model.isAdvancing()) {
      QEventLoop loop;
      QObject::connect(&model, &app::AppModel::walkthroughChanged, &loop, &QEventLoop::quit);
      loop.exec();
    }
  }

  app::testing::ShellHome home_;
  kit::ManualUiClock clock_;
  std::vector<std::string> opened_;
};

TEST_F(FirstNoteStepViewTest, TheTextsFollowTheDestinationKind) {
  const struct {
    Destination kind;
    const char* third;
    const char* skip;
  } cases[] = {
      {Destination::obsidian, "Click it again to stop. Klovi does the rest.",
       "Skip \u2192 open Obsidian"},
      {Destination::appleNotes, "Click Stop. Your note lands in Apple Notes.",
       "Skip \u2192 open Apple Notes"},
      {Destination::notion, "Click Stop. Your note lands in Notion.", "Skip \u2192 open Notion"},
      {Destination::folder, "Click Stop. Your note lands in your folder.",
       "Skip \u2192 open your notes folder"},
  };
  for (const auto& c : cases) {
    // The index counts from zero: value(2) is the third instruction, the one whose wording depends
    // on the destination.
    EXPECT_EQ(FirstNoteStepView::steps(c.kind).value(2), QString::fromUtf8(c.third));
    EXPECT_EQ(FirstNoteStepView::skipTitle(c.kind), QString::fromUtf8(c.skip));
  }
  EXPECT_EQ(
      FirstNoteStepView::closing(Destination::obsidian),
      QStringLiteral("That's the whole loop. Record in Obsidian and notes arrive on their own."));
}

TEST_F(FirstNoteStepViewTest, ARunThatLandsItsNoteShowsWhereAndOpensItAndFinishEnds) {
  // This folder is what makes the step report Destination::folder below; without the call, as in
  // the last test, it reports obsidian.
  const std::string folder = home_.configureReadyDestination();
  app::AppModel model(seams());
  WizardView window(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&window);
  auto* view = window.findChild<FirstNoteStepView*>();
  ASSERT_NE(view, nullptr);
  // The first answer is taken before any record exists, so the landing below has to come from the
  // second check.
  ASSERT_TRUE(answer(*view, 1));
  EXPECT_EQ(view->destination(), Destination::folder);
  EXPECT_TRUE(showsText(*view, QStringLiteral("Click Stop. Your note lands in your folder.")));
  EXPECT_TRUE(visibleNamed(*view, QStringLiteral("Skip \u2192 open your notes folder")));
  // No note yet: no "Finish".
  EXPECT_FALSE(window.primaryButton()->isVisible());
  grab(window, "firstNote_waiting");

  const std::string note = folder + "/2026-12-30 Standup.md";
  // The note is written before the record that names it, so a check that finds the record also
  // finds its target.
  klovi::testing::writeFile(note, "## Summary\n");
  writeRun("REC_1", "ok", note);
  // One full poll period makes the next check due without real waiting; its result still comes
  // from the worker, so the wait follows.
  clock_.advance(FirstNoteStepView::kPollSeconds);
  ASSERT_TRUE(answer(*view, 2));
  ASSERT_TRUE(view->landed());
  EXPECT_TRUE(showsText(*view, QStringLiteral("Your first note landed")));
  EXPECT_TRUE(visibleNamed(*view, QString::fromStdString(note)));
  EXPECT_FALSE(showsText(
      *view, QStringLiteral("(Shown for reference. This path can't be opened from here.)")));
  grab(window, "firstNote_landed");

  auto* open = static_cast<QPushButton*>(
      gui::testing::findByAccessibleName(view, QStringLiteral("Open your note")));
  ASSERT_TRUE(open->isEnabled());
  QTest::mouseClick(open, Qt::LeftButton);
  ASSERT_EQ(opened_.size(), 1u);
  // Only the scheme is compared, because the space in the note's name is encoded in a link and the
  // rest differs from the plain path.
  EXPECT_TRUE(opened_[0].starts_with("file://")) << opened_[0];
  // Landed: nothing is polled any more.
  EXPECT_EQ(clock_.pending(), 0);

  ASSERT_TRUE(window.primaryButton()->isVisible());
  EXPECT_EQ(window.primaryButton()->text(), QStringLiteral("Finish"));
  QTest::mouseClick(window.primaryButton(), Qt::LeftButton);
  // Finishing may go on after the click returns, so completion is read only once the model has
  // stopped advancing.
  settle(model);
  EXPECT_TRUE(model.wizardCompleted());
}

TEST_F(FirstNoteStepViewTest, AFailedRunShowsItsGuidanceOnceAndTheWatchGoesOn) {
  home_.configureReadyDestination();
  app::AppModel model(seams());
  WizardView window(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&window);
  auto* view = window.findChild<FirstNoteStepView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(answer(*view, 1));
  // The target is empty because a failed run has no note to point to.
  writeRun("REC_2", "failed", "");
  clock_.advance(FirstNoteStepView::kPollSeconds);
  ASSERT_TRUE(answer(*view, 2));
  EXPECT_FALSE(view->landed());
  int shown = 0;
  // The search covers the whole window, not just the step, so a second callout shown by the
  // surrounding wizard would make the count 2.
  for (BlockedCallout* callout : window.findChildren<BlockedCallout*>())
    if (callout->isVisibleTo(&window)) ++shown;
  EXPECT_EQ(shown, 1);
  // One timer still waits, so the next poll will come; after a landed note the same count is 0.
  EXPECT_EQ(clock_.pending(), 1);
}

TEST_F(FirstNoteStepViewTest, WithNoDestinationSkipEndsTheWalkthroughAndOpensObsidian) {
  // No destination is configured in this home, and the step then falls back to Obsidian for its
  // texts and its skip link.
  app::AppModel model(seams());
  WizardView window(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&window);
  auto* view = window.findChild<FirstNoteStepView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(answer(*view, 1));
  EXPECT_EQ(view->destination(), Destination::obsidian);
  EXPECT_TRUE(showsText(*view, QStringLiteral("Open Obsidian.")));
  // The script to read aloud dictates an action item, a decision and an
  // open question.
  EXPECT_TRUE(showsText(
      *view, QStringLiteral(
                 "Today I tried Klovi for the first time, and I'm recording this note so I can "
                 "see what it does with my own voice. Three things I want it to remember: first, "
                 "send the project update to the team before Friday. Second, I decided to keep "
                 "the weekly review on Monday mornings because that's when I actually do it. And "
                 "third, an open question — should the next trip be in October or November? "
                 "Okay, that's everything. Stopping the recording now.")));
  // The tour leaves the page in place.
  QTest::mouseClick(
      gui::testing::findByAccessibleName(view, QStringLiteral("Take the 1-minute tour")),
      Qt::LeftButton);
  EXPECT_EQ(model.activeSheet(), app::AppModel::ActiveSheet::tour);
  EXPECT_EQ(window.stepID(), "firstNote");
  // The tour is closed before skipping, so the click is made with the step on its own again.
  model.closeTour();
  auto* skip = static_cast<QAbstractButton*>(
      gui::testing::findByAccessibleName(view, QStringLiteral("Skip \u2192 open Obsidian")));
  ASSERT_NE(skip, nullptr);
  QTest::mouseClick(skip, Qt::LeftButton);
  // Skipping completes the walkthrough within the click, so nothing is awaited here. The view may
  // be gone from now on, and only the model and the recorded links are read.
  EXPECT_TRUE(model.wizardCompleted());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], "obsidian://open");
}

}  // namespace
}  // namespace klovi::gui::walkthrough
