// The permissions step over a real application model in a temporary home:
// the track rows read from the published outcome, the warnings and their
// buttons, and the running label while a check runs.
#include "klovi/gui/walkthrough/permission_step_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "find_accessible.h"
#include "klovi/gui/app/walkthrough_screens.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/walkthrough/wizard_view.h"
#include "klovi/json/json_value.h"
#include "klovi/testing/file_contents.h"
#include "support/shell_home.h"

namespace klovi::gui::walkthrough {
namespace {

using gui::testing::visibleNamed;
using klovi::app::PermissionStep;
using klovi::app::StepOutcome;
using State = PermissionStepView::TrackState;

// The state functions are static and depend only on their arguments, so the table needs neither a
// window nor a model.
TEST(PermissionTrackStatesTest, EachOutcomeMarksTheTrackAtFault) {
  // A blocked outcome tells the tracks apart by its guidance text. This is the exact sentence that
  // puts the microphone at fault, and a changed word in it would make the row fall back to "not
  // checked yet".
  const std::string micMissing =
      "Microphone access is missing. Open Settings \u2192 Sound \u2192 Input, make sure a "
      "microphone is selected and not muted, then run the check again.";
  // Verification wins over any outcome: the last row has the same blocked text as "microphone
  // missing", yet both tracks read as working. Silence on the system side still proves the
  // microphone, so that row expects working and needs attention. Guidance that matches neither
  // track, as when the recorder exits, leaves both unchecked.
  const struct {
    const char* what;
    std::optional<StepOutcome> outcome;
    bool verified;
    State mic;
    State system;
  } cases[] = {
      {"nothing yet", std::nullopt, false, State::notChecked, State::notChecked},
      {"verified when shown", std::nullopt, true, State::working, State::working},
      {"satisfied", StepOutcome::satisfied(), false, State::working, State::working},
      {"needs work", StepOutcome::needsWork(), false, State::notChecked, State::notChecked},
      {"microphone missing", StepOutcome::blocked(micMissing), false, State::needsAttention,
       State::notChecked},
      {"system side silent", StepOutcome::blocked(PermissionStep::systemAudioGuidance()), false,
       State::working, State::needsAttention},
      {"recorder failed", StepOutcome::blocked("The recorder exited before it was ready."), false,
       State::notChecked, State::notChecked},
      {"verified beats blocked", StepOutcome::blocked(micMissing), true, State::working,
       State::working},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PermissionStepView::micState(c.outcome, c.verified), c.mic);
    EXPECT_EQ(PermissionStepView::systemState(c.outcome, c.verified), c.system);
  }
  // These words end the accessible names of the rows, such as "Microphone: not checked yet", which
  // the window tests below look up. Changing one breaks those lookups too.
  EXPECT_EQ(PermissionStepView::word(State::notChecked), QStringLiteral("not checked yet"));
  EXPECT_EQ(PermissionStepView::word(State::working), QStringLiteral("working"));
  EXPECT_EQ(PermissionStepView::word(State::needsAttention), QStringLiteral("needs attention"));
}

class PermissionStepViewTest : public ::testing::Test {
 protected:
  // Compares whole label texts, and skips labels that are hidden within root, since the view may
  // keep a label it is not showing at the moment.
  static bool showsText(QWidget& root, const char* text) {
    for (QLabel* label : root.findChildren<QLabel*>())
      if (label->isVisibleTo(&root) && label->text() == QString::fromUtf8(text)) return true;
    return false;
  }

  app::testing::ShellHome home_;
  kit::ManualUiClock clock_;
};

TEST_F(PermissionStepViewTest, AFirstVisitShowsBothTracksUncheckedAndACheckThatCannotRunSaysWhy) {
  // Index 2 is the permissions step. Nothing else is stored, so the view opens with no outcome and
  // no earlier verification.
  home_.setDefault("wizard.currentIndex", "2");
  app::AppModel model(home_.seams());
  WizardView window(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&window);
  auto* view = window.findChild<PermissionStepView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(showsText(*view, PermissionStepView::kTitle));
  EXPECT_TRUE(visibleNamed(*view, QStringLiteral("Microphone: not checked yet")));
  EXPECT_TRUE(visibleNamed(*view, QStringLiteral("System audio: not checked yet")));
  EXPECT_FALSE(showsText(*view, PermissionStepView::kRunning));
  EXPECT_FALSE(showsText(*view, PermissionStepView::kConfirmed));
  // With no outcome yet, a missing acknowledgement is not a reason to warn. The warning's buttons
  // must stay away until a check has been tried.
  EXPECT_FALSE(visibleNamed(*view, QStringLiteral("Test again")));
  EXPECT_FALSE(visibleNamed(*view, QStringLiteral("Re-check")));

  // "Run the check" with no recorder in this install: the capture cannot
  // start, the window says why, the rows stay unchecked.
  ASSERT_EQ(window.primaryButton()->text(), QStringLiteral("Run the check"));
  EXPECT_EQ(window.primaryButton()->accessibleName(), QStringLiteral("Run the check"));
  QTest::mouseClick(window.primaryButton(), Qt::LeftButton);
  // The click returns while the check is still running. The running label can only be seen between
  // here and the settling below, so these two checks must come first.
  ASSERT_TRUE(model.isAdvancing());
  EXPECT_TRUE(showsText(*view, PermissionStepView::kRunning));
  app::testing::settleWalkthrough(model);
  EXPECT_FALSE(showsText(*view, PermissionStepView::kRunning));
  ASSERT_TRUE(model.lastOutcome().has_value());
  // The capture never started, so the guidance names neither track. This is the "recorder failed"
  // row of the table above, seen through the whole window.
  EXPECT_EQ(model.lastOutcome()->kind, StepOutcome::Kind::blocked);
  // Looked up from the whole window and not from the step's view, since it is the window that
  // reports a blocked outcome.
  EXPECT_TRUE(visibleNamed(window, QStringLiteral("Blocked")));
  EXPECT_TRUE(visibleNamed(*view, QStringLiteral("Microphone: not checked yet")));
  // A blocked check leaves the walkthrough where it was, with the same button to try again.
  EXPECT_EQ(model.displayIndex(), 2);
  EXPECT_EQ(window.primaryButton()->text(), QStringLiteral("Run the check"));
  const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/walkthrough";
  ASSERT_TRUE(QDir().mkpath(dir));
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window.grab().save(dir + "/permissions_blocked.png"));
}

TEST_F(PermissionStepViewTest, AnUnconfirmedSystemAudioWarnsUntilAcceptedAndEachShowingRereadsIt) {
  // A Markdown folder as the meeting destination: the flow passes the
  // steps before this one.
  home_.configureReadyDestination();
  home_.setDefault("wizard.currentIndex", "1");
  app::AppModel model(home_.seams());
  // Moves the shown step from plugin, index 1, to permissions before the window is built, so the
  // window opens directly on the step under test.
  model.autoAdvance("plugin");
  WizardView window(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&window);
  auto* view = window.findChild<PermissionStepView*>();
  ASSERT_NE(view, nullptr);
  // Continuing past the warnings stores the acknowledgement; the flow
  // catches up to this step, whose check has not run: it needs work.
  model.continuePastPermissions();
  app::testing::settleWalkthrough(model);
  // The check has still not run, so the outcome is needsWork. The stored acknowledgement is what
  // keeps the warning away in the lines below.
  ASSERT_EQ(model.lastOutcome(), StepOutcome::needsWork());
  // The view must be the same object as before. Otherwise the later warning could come from a
  // newly built view and would say nothing about what a repeated showing does.
  ASSERT_EQ(window.findChild<PermissionStepView*>(), view);
  EXPECT_FALSE(visibleNamed(*view, QStringLiteral("Test again")));
  EXPECT_FALSE(visibleNamed(*view, QStringLiteral("Blocked")));

  // The acknowledgement goes (a check elsewhere cleared it): the next
  // showing reads it and warns, with the three ways on.
  ASSERT_TRUE(
      model.defaults().set(PermissionStep::kAckKey, json::JSONValue::boolean(false)).has_value());
  // Hiding and showing gives the existing view a new show event. The model and its outcome are
  // untouched, so the stored flag is the only thing that can have brought the warning.
  window.hide();
  gui::testing::showAndExpose(&window);
  for (const char* button : {"Test again", "Play a video & retry", "Continue anyway"})
    EXPECT_TRUE(visibleNamed(*view, QString::fromUtf8(button))) << button;
  EXPECT_TRUE(visibleNamed(*view, QStringLiteral("Blocked")));
  const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/walkthrough";
  ASSERT_TRUE(QDir().mkpath(dir));
  QCoreApplication::sendPostedEvents();  // the layout of what was just shown
  EXPECT_TRUE(window.grab().save(dir + "/permissions_warning.png"));

  // "Continue anyway" accepts it again at once.
  QPushButton* past = nullptr;
  // Picks the button by its text among those visible in the view, because findChildren also
  // returns hidden ones.
  for (QPushButton* button : view->findChildren<QPushButton*>())
    if (button->text() == QStringLiteral("Continue anyway") && button->isVisibleTo(view))
      past = button;
  ASSERT_NE(past, nullptr);
  QTest::mouseClick(past, Qt::LeftButton);
  // Read before settling: the acknowledgement is stored during the click, not at the end of any
  // advance it starts.
  EXPECT_TRUE(model.defaults().boolValue(PermissionStep::kAckKey));
  EXPECT_FALSE(visibleNamed(*view, QStringLiteral("Test again")));
  // Lets any advance begun by the click finish before the window, the model and the temporary home
  // are destroyed.
  app::testing::settleWalkthrough(model);
}

}  // namespace
}  // namespace klovi::gui::walkthrough
