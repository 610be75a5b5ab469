// The models step over a real application model in a temporary home whose
// install has no engine: the warm-up its showing starts fails, "Retry"
// starts another, and a warm-up that ends ready moves the walkthrough on
// at the next poll.
#include "klovi/gui/walkthrough/model_gate_step_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "find_accessible.h"
#include "klovi/gui/app/walkthrough_screens.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/walkthrough/sample_note_text.h"
#include "klovi/gui/walkthrough/wizard_view.h"
#include "support/shell_home.h"

namespace klovi::gui::walkthrough {
namespace {

using klovi::app::WarmupState;

// Each test stores wizard.currentIndex before it builds the model, which decides the step the
// window opens on. Poll timers run on clock_ and fire only when a test advances it, while the
// warm-up itself runs in real time and has to be waited for.
class ModelGateStepViewTest : public ::testing::Test {
 protected:
  // Returns at once when nothing is advancing. Otherwise it blocks in a nested loop until the next
  // walkthroughChanged and then looks again, since that signal may report some other change. There
  // is no time limit, so an advance that never finishes hangs the test.
  static void settle(app::AppModel& model) {
    while (model.isAdvancing()) {
      QEventLoop loop;
      QObject::connect(&model, &app::AppModel::walkthroughChanged, &loop, &QEventLoop::quit);
      loop.exec();
    }
  }
  // Runs the event loop until the warm-up has ended.
  static bool ended(WarmupState& state) {
    // Reads the recorded end rather than waiting for a signal, so a warm-up that is already over
    // returns true at once. After 30000 ms without an end the answer is false.
    return QTest::qWaitFor([&state] { return state.terminal().has_value(); }, 30000);
  }
  static bool showsText(QWidget& root, const char* text) {
    for (QLabel* label : root.findChildren<QLabel*>())
      if (label->isVisibleTo(&root) && label->text() == QString::fromUtf8(text)) return true;
    return false;
  }
  static bool visibleNamed(QWidget& root, const char* name) {
    // A name that is not found counts as not visible, so a false answer covers both a button that
    // was never made and one that is hidden.
    QWidget* w = gui::testing::findByAccessibleName(&root, QString::fromUtf8(name));
    return w != nullptr && w->isVisibleTo(&root);
  }

  app::testing::ShellHome home_;
  kit::ManualUiClock clock_;
};

TEST_F(ModelGateStepViewTest, ShowingStartsTheWarmUpAndAFailureThatMayBeRetriedOffersRetry) {
  home_.setDefault("wizard.currentIndex", "3");
  app::AppModel model(home_.seams());
  WarmupState& state = *model.modelWarmup();
  // Checked before the window exists, so that the started() seen after showing can only come from
  // the showing.
  ASSERT_FALSE(state.started());
  WizardView window(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&window);
  auto* view = window.findChild<ModelGateStepView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(state.started());
  EXPECT_NE(view->findChild<SampleNoteText*>(), nullptr);
  EXPECT_TRUE(showsText(*view, ModelGateStepView::kTitle));

  // The warm-up's end is announced on this thread after it is recorded.
  ASSERT_TRUE(QTest::qWaitFor([view] { return visibleNamed(*view, "Retry"); }, 30000));
  ASSERT_EQ(state.terminal()->kind, WarmupState::Terminal::Kind::failed);
  ASSERT_TRUE(state.terminal()->retryable);
  EXPECT_FALSE(showsText(*view, ModelGateStepView::kExplanation));
  const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/walkthrough";
  ASSERT_TRUE(QDir().mkpath(dir));
  // Delivers the pending layout requests, so the picture has the Retry button in its final place.
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window.grab().save(dir + "/models_failed.png"));

  // Retry runs a warm-up again: its start and its end are announced.
  QSignalSpy announced(&state, &WarmupState::changed);
  // The spy is attached before this click because the start may be announced during the click
  // itself.
  QTest::mouseClick(gui::testing::findByAccessibleName(view, QStringLiteral("Retry")),
                    Qt::LeftButton);
  // Waiting for "Retry" alone could succeed on the button left from the first failure. Two
  // announcements, the start and the end, show that a second run has finished.
  ASSERT_TRUE(QTest::qWaitFor([&announced] { return announced.size() >= 2; }, 30000));
  // Still failing here: no engine in this install.
  EXPECT_TRUE(visibleNamed(*view, "Retry"));
}

TEST_F(ModelGateStepViewTest, AWarmUpThatEndsReadyShowsItAndTheNextPollMovesOn) {
  home_.setDefault("wizard.currentIndex", "3");
  app::AppModel model(home_.seams());
  WarmupState& state = *model.modelWarmup();
  WizardView window(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&window);
  auto* view = window.findChild<ModelGateStepView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([view] { return visibleNamed(*view, "Retry"); }, 30000));
  // A failure does not end the polling: one timer stays pending, and that timer is what later
  // notices the ready state.
  ASSERT_TRUE(view->polling());
  EXPECT_EQ(clock_.pending(), 1);

  // From here the test drives the state by hand in place of an engine. Starting again clears the
  // failure and brings the explanation back, and markReady then replaces the explanation with the
  // readiness text.
  state.markStarted();
  EXPECT_TRUE(showsText(*view, ModelGateStepView::kExplanation));
  state.markReady(model.stack()->walkthrough->models->currentModel());
  EXPECT_TRUE(showsText(*view, klovi::app::ModelGateStep::kReadinessCopy));
  EXPECT_FALSE(visibleNamed(*view, "Retry"));
  EXPECT_FALSE(showsText(*view, ModelGateStepView::kExplanation));
  // Being ready changes what the step shows but not which step is shown. The move waits for the
  // poll, and the clock has not advanced yet.
  EXPECT_EQ(window.stepID(), "models");

  // The poll only begins the advance, which finishes later on the event loop. Without settling,
  // the step would still read "models". Afterwards the index has gone from 3 to 4.
  clock_.advance(ModelGateStepView::kPollSeconds);
  settle(model);
  EXPECT_EQ(window.stepID(), "launchAtLogin");
  EXPECT_EQ(model.displayIndex(), 4);
}

TEST_F(ModelGateStepViewTest, WhileReviewingAReadyWarmUpLeavesTheStepOnScreen) {
  // The flow stands at step 4, and back() before the window opens shows step 3 as a review.
  home_.setDefault("wizard.currentIndex", "4");
  app::AppModel model(home_.seams());
  model.back();
  WarmupState& state = *model.modelWarmup();
  WizardView window(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&window);
  ASSERT_EQ(window.stepID(), "models");
  // The real warm-up has to end first, or its late failure could overwrite the ready state set by
  // hand below.
  ASSERT_TRUE(ended(state));
  state.markStarted();
  state.markReady(model.stack()->walkthrough->models->currentModel());
  clock_.advance(ModelGateStepView::kPollSeconds);
  EXPECT_EQ(window.stepID(), "models");
  // The step name alone would also be unchanged while an advance was still running, so this checks
  // that the poll did not begin one.
  EXPECT_FALSE(model.isAdvancing());
}

}  // namespace
}  // namespace klovi::gui::walkthrough
