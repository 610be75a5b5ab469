// The walkthrough window over a real application model in a temporary home:
// the step shown with its dots, strip, callout and footer, and every move
// made through the model's operations by the footer's buttons and keys.
#include "klovi/gui/walkthrough/wizard_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <functional>

#include "find_accessible.h"
#include "klovi/app/onboarding/permission_step.h"
#include "klovi/gui/app/walkthrough_screens.h"
#include "klovi/gui/destinations/destination_picker.h"
#include "klovi/gui/general/warmup_strip_view.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/walkthrough/blocked_callout.h"
#include "klovi/gui/walkthrough/step_dots_view.h"
#include "klovi/json/json_value.h"
#include "klovi/testing/file_contents.h"
#include "support/shell_home.h"

namespace klovi::gui::walkthrough {
namespace {

using klovi::app::StepOutcome;

// Most tests share this pattern: prepare the home, build the model, build the view over it, then
// show it. The view is declared after the model and so is destroyed before it. Tests that loop
// over cases make a separate home for each one, so that no stored step or setting carries over.
class WizardViewTest : public ::testing::Test {
 protected:
  void configureReadyDestination() { home_.configureReadyDestination(); }

  // A missing widget and a hidden one give the same answer. Tests that need to tell them apart
  // look for the widget itself.
  static bool visibleNamed(QWidget& root, const char* name) {
    QWidget* found = gui::testing::findByAccessibleName(&root, QString::fromUtf8(name));
    return found != nullptr && found->isVisibleTo(&root);
  }

  static bool showsText(QWidget& root, const QString& text) {
    for (QLabel* label : root.findChildren<QLabel*>())
      if (label->isVisibleTo(&root) && label->text() == text) return true;
    return false;
  }

  // The window as it is, kept under the build folder's screenshots.
  static void grab(QWidget& view, const QString& name) {
    // An ASSERT inside a helper returns from the helper only, so a folder that cannot be made
    // fails the test without ending it.
    const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/walkthrough";
    ASSERT_TRUE(QDir().mkpath(dir));
    QCoreApplication::sendPostedEvents();  // the layout of what was just shown
    EXPECT_TRUE(view.grab().save(dir + "/" + name + ".png"));
  }

  app::testing::ShellHome home_;
  kit::ManualUiClock clock_;
};

TEST_F(WizardViewTest, TheFirstStepWelcomesWithTheChooserAndContinuesOnlyWithAChoice) {
  // Nothing is stored in this home, so the walkthrough starts at index 0.
  app::AppModel model(home_.seams());
  WizardView view(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&view);
  EXPECT_EQ(view.size(), QSize(680, 640));
  EXPECT_EQ(view.stepID(), "destination");
  EXPECT_TRUE(showsText(view, QStringLiteral("Welcome to Klovi")));
  EXPECT_TRUE(showsText(view, QStringLiteral("Today Klovi writes Markdown to an Obsidian vault or "
                                             "any folder, or delivers to Apple Notes on this "
                                             "computer. Notion is planned.")));
  auto* dots = view.findChild<StepDotsView*>();
  ASSERT_NE(dots, nullptr);
  EXPECT_EQ(dots->accessibleName(), QStringLiteral("Step 1 of 6: Destination"));
  EXPECT_FALSE(visibleNamed(view, "Back"));
  EXPECT_FALSE(visibleNamed(view, "Blocked"));
  // The strip is not merely hidden on this step: no such widget exists.
  EXPECT_EQ(view.findChild<general::WarmupStripView*>(), nullptr);
  QPushButton* primary = view.primaryButton();
  EXPECT_EQ(primary->text(), QStringLiteral("Continue"));
  // No folder chosen yet: Return does nothing.
  EXPECT_FALSE(primary->isEnabled());
  // The key goes to the window and not to the button, so this covers the window's own handling of
  // Return, which must respect the disabled button.
  QTest::keyClick(&view, Qt::Key_Return);
  EXPECT_FALSE(model.isAdvancing());
  grab(view, QStringLiteral("destination"));

  // The chooser's answer reaches the footer.
  model.setDestinationContinueEnabled(true);
  EXPECT_TRUE(primary->isEnabled());
}

TEST_F(WizardViewTest, AStepTallerThanTheWindowScrollsAndOneThatFitsDoesNot) {
  // The application font is shared by the whole process. It is kept here and put back at the end,
  // or later tests would run with doubled text.
  const QFont usual = QApplication::font();
  for (const double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    QFont font = usual;
    font.setPointSizeF(usual.pointSizeF() * scale);
    // Set before the view is built, so every widget takes its size from this font.
    QApplication::setFont(font);
    app::AppModel model(home_.seams());
    WizardView view(app::walkthroughModels(model), clock_);
    gui::testing::showAndExpose(&view);
    // The sizes compared below are only right once the pending layout requests have been
    // delivered.
    QCoreApplication::sendPostedEvents();
    auto* area = view.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    ASSERT_NE(area->widget(), nullptr);
    // Compares the height the step asks for with the height the area has. At the usual size the
    // step fits and no bar shows; at twice the size it does not fit and the bar must appear.
    const bool taller = area->widget()->sizeHint().height() > area->height();
    EXPECT_EQ(taller, scale > 1.0);
    EXPECT_EQ(area->verticalScrollBar()->isVisible(), taller);
    // The content takes the width the bar leaves it, no more.
    EXPECT_LE(area->widget()->width(), area->viewport()->width());
    if (taller) {
      EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    }
  }
  QApplication::setFont(usual);
}

TEST_F(WizardViewTest, ContinueMovesToTheStepTheFlowStopsAtAndBackReviewsTheOneBefore) {
  configureReadyDestination();
  app::AppModel model(home_.seams());
  WizardView view(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&view);
  // The destination was configured before the model was built, so the chooser already has an
  // answer and the button is enabled without a click.
  ASSERT_TRUE(view.primaryButton()->isEnabled());

  QTest::keyClick(&view, Qt::Key_Return);
  // The advance is still running here. Everything up to the settling describes this in-between
  // state and could not be seen afterwards.
  EXPECT_TRUE(model.isAdvancing());
  // While it runs: no Back, the spinner turns, the button takes no press.
  EXPECT_FALSE(visibleNamed(view, "Back"));
  EXPECT_TRUE(visibleNamed(view, "Working"));
  EXPECT_FALSE(view.primaryButton()->isEnabled());
  app::testing::settleWalkthrough(model);

  // Past the plug-in step (no Obsidian) to the unchecked permissions step.
  EXPECT_EQ(view.stepID(), "permissions");
  // The index counts from 0: one Continue went from 0 past the plug-in step at 1 to 2.
  EXPECT_EQ(view.findChild<StepDotsView*>()->currentIndex(), 2);
  EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Run the check"));
  EXPECT_FALSE(visibleNamed(view, "Working"));
  EXPECT_FALSE(visibleNamed(view, "Blocked"));
  ASSERT_TRUE(visibleNamed(view, "Back"));

  QTest::mouseClick(gui::testing::findByAccessibleName(&view, QStringLiteral("Back")),
                    Qt::LeftButton);
  // Back moves one step at a time, from 2 to 1, and so shows the plug-in step although the flow
  // went past it without stopping.
  EXPECT_EQ(model.displayIndex(), 1);
  EXPECT_TRUE(model.isReviewing());
  EXPECT_EQ(view.stepID(), "plugin");
  EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Install plugin"));
}

TEST_F(WizardViewTest, TheKeyboardStaysInTheWindowAcrossAContinueAndACheck) {
  configureReadyDestination();
  app::AppModel model(home_.seams());
  WizardView view(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&view);
  // The focus on a control of the step, which goes with the step.
  QWidget* chooser = gui::testing::findByAccessibleName(&view, QStringLiteral("Markdown folder"));
  ASSERT_NE(chooser, nullptr);
  // This control is destroyed when the step changes. Qt would then leave the window without a
  // focused widget unless the view placed the focus itself.
  chooser->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(view.focusWidget(), chooser);
  QTest::keyClick(&view, Qt::Key_Return);
  app::testing::settleWalkthrough(model);
  ASSERT_EQ(view.stepID(), "permissions");
  // After the move the focus is on the primary button, which belongs to the window's footer and
  // outlives the steps.
  ASSERT_EQ(view.focusWidget(), view.primaryButton());

  // Return runs the check; the button it disables gives the focus back
  // once the check is over.
  QTest::keyClick(&view, Qt::Key_Return);
  EXPECT_TRUE(model.isAdvancing());
  app::testing::settleWalkthrough(model);
  EXPECT_NE(view.focusWidget(), nullptr);
  // Any widget inside the window will do here. What matters is that disabling the button during
  // the check did not leave the keyboard with nothing.
  EXPECT_TRUE(view.isAncestorOf(view.focusWidget()));
  ASSERT_TRUE(model.lastOutcome().has_value());
  EXPECT_EQ(model.lastOutcome()->kind, StepOutcome::Kind::blocked);  // no recorder here
  // A second Return starts another check, which shows that the keyboard still works after a
  // blocked outcome.
  QTest::keyClick(&view, Qt::Key_Return);
  EXPECT_TRUE(model.isAdvancing());
  app::testing::settleWalkthrough(model);
}

// Return goes to the push button that has the keyboard, as on this
// desktop's sheets, and not to the step's primary action: Back reviews
// the step before rather than running the check, "Continue anyway" accepts
// the warning rather than checking again (which would clear the
// acceptance), and Retry starts the models' warm-up again rather than
// continuing.
TEST_F(WizardViewTest, ReturnOnAFocusedPushButtonPressesThatButton) {
  using Hook = std::function<void(app::AppModel&, WizardView&)>;
  // Each case runs in a fixed order: before acts on the model while there is no window, shown
  // waits until the button is there, and pressed checks the result directly after the key, before
  // anything settles.
  const struct {
    const char* button;
    const char* stored;
    std::function<void(app::AppModel&)> before;  // before the window opens
    Hook shown;
    Hook pressed;
  } cases[] = {
      {"Back", "2", [](app::AppModel&) {}, [](app::AppModel&, WizardView&) {},
       [](app::AppModel& model, WizardView& view) {
         // Had Return reached the primary button, "Run the check" would have started and the model
         // would be advancing now.
         EXPECT_FALSE(model.isAdvancing());
         EXPECT_EQ(view.stepID(), "plugin");
         EXPECT_TRUE(model.isReviewing());
       }},
      {"Continue anyway", "1",
       [](app::AppModel& model) {
         // The flow catches up with the step shown, whose check has not
         // run; with no acceptance stored, the window warns.
         model.autoAdvance("plugin");
         model.continuePastPermissions();
         app::testing::settleWalkthrough(model);
         ASSERT_EQ(model.lastOutcome(), StepOutcome::needsWork());
         // Cleared before the window opens, so the first showing already finds no acceptance and
         // offers the button.
         ASSERT_TRUE(model.defaults()
                         .set(klovi::app::PermissionStep::kAckKey, json::JSONValue::boolean(false))
                         .has_value());
       },
       [](app::AppModel&, WizardView& view) { ASSERT_EQ(view.stepID(), "permissions"); },
       [](app::AppModel& model, WizardView&) {
         // Running the check again would not have stored the acceptance, so a true value here
         // shows which button took the key.
         EXPECT_TRUE(model.defaults().boolValue(klovi::app::PermissionStep::kAckKey));
       }},
      {"Retry", "3", [](app::AppModel&) {},
       [](app::AppModel&, WizardView& view) {
         // No engine in this install: the warm-up the step starts fails.
         ASSERT_TRUE(QTest::qWaitFor([&] { return visibleNamed(view, "Retry"); }, 30000));
       },
       [](app::AppModel& model, WizardView& view) {
         // Retry restarts the warm-up without touching the flow, so no advance may be running and
         // the step stays.
         EXPECT_FALSE(model.isAdvancing());
         EXPECT_EQ(view.stepID(), "models");
         // The warm-up runs again, and fails again.
         EXPECT_TRUE(QTest::qWaitFor([&] { return visibleNamed(view, "Retry"); }, 30000));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    app::testing::ShellHome home;
    home.configureReadyDestination();
    home.setDefault("wizard.currentIndex", c.stored);
    app::AppModel model(home.seams());
    c.before(model);
    WizardView view(app::walkthroughModels(model), clock_);
    gui::testing::showAndExpose(&view);
    c.shown(model, view);
    QPushButton* button = nullptr;
    // The accessible name is matched together with visibility, because a button of that name may
    // exist while hidden.
    for (auto* each : view.findChildren<QPushButton*>()) {
      if (each->accessibleName() == QString::fromUtf8(c.button) && each->isVisibleTo(&view))
        button = each;
    }
    ASSERT_NE(button, nullptr);
    // These two conditions give the case its meaning. If the button were the primary one, or if
    // the primary were disabled, a key that went to the wrong place could not be noticed.
    ASSERT_NE(button, view.primaryButton());
    ASSERT_TRUE(view.primaryButton()->isEnabled());
    button->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(view.focusWidget(), button);
    QTest::keyClick(button, Qt::Key_Return);
    c.pressed(model, view);
    app::testing::settleWalkthrough(model);
  }
}

// Away from a push button, Return is still the primary action's: in a
// text field and on a choice of the step it continues.
TEST_F(WizardViewTest, ReturnInAFieldOrOnAChoiceContinues) {
  // One text field and two choices of the destination step. Each gets a fresh home, because a
  // completed advance stores the new step and the next window would open there instead.
  for (const char* control : {"File name pattern", "Create a new note", "Markdown folder"}) {
    SCOPED_TRACE(control);
    app::testing::ShellHome home;
    home.configureReadyDestination();
    app::AppModel model(home.seams());
    WizardView view(app::walkthroughModels(model), clock_);
    gui::testing::showAndExpose(&view);
    QWidget* focused = gui::testing::findByAccessibleName(&view, QString::fromUtf8(control));
    ASSERT_NE(focused, nullptr);
    ASSERT_TRUE(focused->isVisibleTo(&view));
    focused->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(view.focusWidget(), focused);
    // The key is sent to the focused control itself. That control has to let Return through to the
    // window for the advance to begin.
    QTest::keyClick(focused, Qt::Key_Return);
    EXPECT_TRUE(model.isAdvancing());
    app::testing::settleWalkthrough(model);
    EXPECT_EQ(view.stepID(), "permissions");
  }
}

TEST_F(WizardViewTest, ABlockedStepShowsItsGuidanceUnderTheStep) {
  app::AppModel model(home_.seams());
  WizardView view(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&view);
  // Called on the model directly, since the footer's button is disabled while no destination is
  // chosen.
  model.advance();  // no destination chosen
  app::testing::settleWalkthrough(model);
  ASSERT_TRUE(model.lastOutcome().has_value());
  ASSERT_EQ(model.lastOutcome()->kind, StepOutcome::Kind::blocked);
  auto* callout = view.findChild<BlockedCallout*>();
  ASSERT_NE(callout, nullptr);
  EXPECT_TRUE(callout->isVisible());
  EXPECT_EQ(callout->guidance(), QString::fromStdString(model.lastOutcome()->guidance));
  // The guidance is also the accessible description, so a screen reader gets the same text as the
  // callout shows.
  EXPECT_EQ(callout->accessibleDescription(), callout->guidance());
  grab(view, QStringLiteral("destination_blocked"));

  // Back to no outcome: the callout goes.
  model.setDestinationContinueEnabled(false);
  // The files are written after the model was built, so the second advance has to read the
  // destination anew to get past this step.
  configureReadyDestination();
  model.advance();
  app::testing::settleWalkthrough(model);
  // The pointer found earlier is still used here: the callout belongs to the window, so it is
  // hidden when the step changes and not destroyed with the step.
  EXPECT_FALSE(callout->isVisible());
}

TEST_F(WizardViewTest, ThePluginStepsWaitingButtonGoesWithItsGuidanceWhenTheStepChanges) {
  home_.setDefault("wizard.currentIndex", "1");
  app::AppModel model(home_.seams());
  WizardView view(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&view);
  ASSERT_EQ(view.stepID(), "plugin");
  // Set on the model directly, in place of the step's own watch. The footer follows at once,
  // without any advance.
  model.setPluginInlineGuidance("Enable Klovi in Obsidian.");
  EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Waiting for Obsidian\u2026"));
  EXPECT_FALSE(view.primaryButton()->isEnabled());

  // Takes the id of the step that is shown and moves on by one, from 1 to 2. Nothing needs
  // settling, and the guidance is cleared in the same call, or the next step would inherit a
  // disabled button.
  model.autoAdvance("plugin");
  EXPECT_EQ(view.stepID(), "permissions");
  EXPECT_EQ(model.pluginInlineGuidance(), std::nullopt);
  EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Run the check"));
}

TEST_F(WizardViewTest, TheWarmupStripShowsOnTheLaterStepsOnceStartedCompactAfterTheModels) {
  // strip says whether the step has the strip at all, and bars whether it names the models
  // separately. From index 3 on there is a strip, but only the models step shows bars; the two
  // steps after it get the compact form.
  const struct {
    const char* stored;
    const char* step;
    bool strip;
    bool bars;
  } cases[] = {{"0", "destination", false, false},  {"1", "plugin", false, false},
               {"2", "permissions", false, false},  {"3", "models", true, true},
               {"4", "launchAtLogin", true, false}, {"5", "firstNote", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    app::testing::ShellHome home;
    home.setDefault("wizard.currentIndex", c.stored);
    app::AppModel model(home.seams());
    WizardView view(app::walkthroughModels(model), clock_);
    gui::testing::showAndExpose(&view);
    ASSERT_EQ(view.stepID(), c.step);
    auto* strip = view.findChild<general::WarmupStripView*>();
    ASSERT_EQ(strip != nullptr, c.strip);
    if (!strip) continue;
    // Nothing started yet (the models step starts its warm-up when shown).
    if (std::string_view(c.step) != "models") {
      EXPECT_FALSE(strip->isVisible());
    }
    // The strip appears from the shared state alone: a start and one progress update make it
    // visible without any engine running.
    model.modelWarmup()->markStarted();
    klovi::app::ProgressUpdate update;
    update.stage = "download";
    update.model = "acme/base";
    update.pct = 20;
    model.modelWarmup()->apply(update);
    EXPECT_TRUE(strip->isVisible());
    // A bar carries the part of the model's name after the slash, so "acme/base" is looked up as
    // "base". On the compact strips the same update must leave no such widget.
    EXPECT_EQ(gui::testing::findByAccessibleName(strip, QStringLiteral("base")) != nullptr, c.bars);
    grab(view, QString::fromUtf8(c.step));
  }
}

TEST_F(WizardViewTest, TheFirstNoteStepsNoteReplacesTheStripsHeadlineAndGoesWithTheStep) {
  home_.setDefault("wizard.currentIndex", "5");
  app::AppModel model(home_.seams());
  WizardView view(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&view);
  model.modelWarmup()->markStarted();
  // The note takes its place in the strip, which shows only once a warm-up has started; hence
  // markStarted comes first.
  view.setFirstNoteSpeechModelPending(true);
  const QString note = QString::fromUtf8(WizardView::kSpeechModelPendingNote);
  EXPECT_TRUE(showsText(view, note));
  view.setFirstNoteCelebrating(true);
  // Celebrating changes the footer's action from the step's usual one to "Finish".
  EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Finish"));

  QTest::mouseClick(gui::testing::findByAccessibleName(&view, QStringLiteral("Back")),
                    Qt::LeftButton);
  // Both flags belong to the first note step only. Leaving it from 5 to 4 resets them, so a later
  // visit starts without the note and with the usual button.
  EXPECT_FALSE(view.firstNoteCelebrating());
  EXPECT_FALSE(view.firstNoteSpeechModelPending());
  // The id matches the step shown, so only the review keeps this call from moving on to the first
  // note step again.
  model.autoAdvance("launchAtLogin");  // reviewing: stays
  EXPECT_EQ(view.stepID(), "launchAtLogin");
  EXPECT_FALSE(showsText(view, note));
}

TEST_F(WizardViewTest, AStartAfterAQuitShowsTheSameStepAndBackKeepsTheChosenFolder) {
  configureReadyDestination();
  {
    // The inner scope destroys the window and then the model. What the second model knows can come
    // only from the files in the home.
    app::AppModel model(home_.seams());
    WizardView view(app::walkthroughModels(model), clock_);
    gui::testing::showAndExpose(&view);
    QTest::keyClick(&view, Qt::Key_Return);
    app::testing::settleWalkthrough(model);
    ASSERT_EQ(view.stepID(), "permissions");
  }  // the process ends here: nothing more is written

  app::AppModel model(home_.seams());
  WizardView view(app::walkthroughModels(model), clock_);
  gui::testing::showAndExpose(&view);
  EXPECT_EQ(view.stepID(), "permissions");
  // Two steps back, from 2 over the plug-in step at 1 to the destination at 0.
  QTest::mouseClick(gui::testing::findByAccessibleName(&view, QStringLiteral("Back")),
                    Qt::LeftButton);
  QTest::mouseClick(gui::testing::findByAccessibleName(&view, QStringLiteral("Back")),
                    Qt::LeftButton);
  ASSERT_EQ(view.stepID(), "destination");
  auto* picker = view.findChild<destinations::DestinationPicker*>();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->kind(), destinations::DestinationPicker::Kind::markdownFolder);
  // The picker is a new widget, so its kind and folder were read from the stored destination and
  // not remembered from the first window.
  EXPECT_EQ(picker->folder(), home_.path("notes"));
  // The restored choice also enables the button, so the user can continue without choosing the
  // folder again.
  EXPECT_TRUE(view.primaryButton()->isEnabled());
}

}  // namespace
}  // namespace klovi::gui::walkthrough
