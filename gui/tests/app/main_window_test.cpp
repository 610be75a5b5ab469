// The window's content and menu over a real model: a damaged install, the
// walkthrough, the home window, and the walkthrough position restored.
#include "klovi/gui/app/main_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <filesystem>
#include <memory>

#include "find_accessible.h"
#include "klovi/app/delivery/outbox_model.h"
#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/gui/app/broken_install_view.h"
#include "klovi/gui/history/recordings_tab.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/quick_notes/quick_notes_window.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/voice/quick_notes/quick_note_deliverer.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

// A title the window does not have fails the test here as well as returning false, so an
// EXPECT_FALSE on a misspelt item cannot pass unnoticed.
bool enabled(MainWindow& window, const char* title) {
  QAction* item = window.action(QString::fromUtf8(title));
  EXPECT_NE(item, nullptr) << title;
  return item != nullptr && item->isEnabled();
}

TEST(MainWindowTest, ADamagedInstallShowsOnlyTheDamagedScreenAndDisablesWhatNeedsTheStack) {
  testing::ShellHome home(false);
  AppModel model(home.seams());
  MainWindow window(model);
  gui::testing::showAndExpose(&window);
  auto* broken = gui::testing::findByAccessibleName(&window, QStringLiteral("Damaged install"));
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->width(), 460);
  // The damaged screen is the central widget itself, not a page beside others, so no walkthrough
  // can be reached behind it.
  EXPECT_EQ(window.centralWidget(), broken);
  EXPECT_NE(
      gui::testing::findByAccessibleName(&window, QString::fromUtf8(BrokenInstallView::kTitle)),
      nullptr);
  EXPECT_EQ(gui::testing::findByAccessibleName(&window, QStringLiteral("Walkthrough")), nullptr);
  // Each of these acts on something the stack provides, and a damaged install has no stack. The
  // three further down work without one and must stay on.
  for (const char* off : {"Re-run Walkthrough\u2026", "Copy My Usage Summary", "Find Setting",
                          "Show menu bar icon", "Open quick notes"}) {
    EXPECT_FALSE(enabled(window, off)) << off;
  }
  for (const char* on : {"Close Windows", "Send Feedback\u2026", "Check for Updates\u2026"}) {
    EXPECT_TRUE(enabled(window, on)) << on;
  }
}

TEST(MainWindowTest, AGoodInstallShowsTheWalkthroughAtItsStoredStepKeptInRange) {
  const struct {
    const char* stored;
    // The step shown for each stored text: 7 is past the end and comes back as 5, -2 comes up to
    // 0, and the quoted "4" is a string rather than a number, so it counts as no step and gives 0.
    int shown;
  } cases[] = {{nullptr, 0}, {"3", 3}, {"7", 5}, {"-2", 0}, {"\"4\"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "absent");
    // A home for each case, so that a step stored by one is not there for the "absent" case or the
    // next one.
    testing::ShellHome home;
    if (c.stored) home.setDefault("wizard.currentIndex", c.stored);
    AppModel model(home.seams());
    ASSERT_TRUE(model.stack().has_value());
    EXPECT_EQ(model.displayIndex(), c.shown);
    EXPECT_FALSE(model.wizardCompleted());
    MainWindow window(model);
    EXPECT_NE(gui::testing::findByAccessibleName(&window, QStringLiteral("Walkthrough")), nullptr);
    EXPECT_TRUE(enabled(window, "Re-run Walkthrough\u2026"));
    EXPECT_FALSE(enabled(window, "Find Setting"));
    EXPECT_FALSE(enabled(window, "Open quick notes"));
  }
}

TEST(MainWindowTest, ACompletedWalkthroughShowsTheHomeWindowWithItsCommands) {
  testing::ShellHome home;
  home.setDefault("wizard.completed", "true");
  AppModel model(home.seams());
  EXPECT_TRUE(model.wizardCompleted());
  // History is active as soon as the model is built over a completed walkthrough, before there is
  // any window.
  EXPECT_TRUE(model.stack()->history->isActive());
  MainWindow window(model);
  EXPECT_NE(gui::testing::findByAccessibleName(&window, QStringLiteral("Home")), nullptr);
  EXPECT_TRUE(enabled(window, "Find Setting"));
  EXPECT_EQ(window.action(QStringLiteral("Close Windows"))->shortcut(),
            QKeySequence(QStringLiteral("Ctrl+Q")));
}

// The home window is a child of the main window, which alone hears that it
// went to the back or came to the front.
class MainWindowActivationTest : public ::testing::Test {
 protected:
  // Both steps come before a test builds its model: the completed walkthrough makes the window
  // show the home view, and the link puts the real delivery program in the installation's bin
  // folder.
  MainWindowActivationTest() {
    home_.setDefault("wizard.completed", "true");
    std::filesystem::create_symlink(KLOVI_CLI_BINARY, home_.root() + "/bin/klovi");
  }
  // Brings the window to the front and lets the first reading of the notes owed finish. Without
  // the two waits at the end, a late start-up count could pick up meetings a test saves
  // afterwards, and the test would pass without the window's return having done anything.
  void open(MainWindow& window, AppModel& model) {
    gui::testing::showAndExpose(&window);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.awaitingDeliveryObservationGeneration() > 0; },
                                kGuardMs));
    bool counted = false;
    model.stack()->outboxCount->refresh([&counted] { counted = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return counted; }, kGuardMs));
  }
  // Another window of this process takes the activation. setActiveWindow tells Qt directly, since
  // activateWindow is only a request that the window system may leave unanswered. The widget is
  // kept in the fixture because it has to outlive this call to stay in front.
  void toTheBack(MainWindow& window) {
    other_ = std::make_unique<QWidget>();
    gui::testing::showAndExpose(other_.get());
    other_->activateWindow();
    QApplication::setActiveWindow(other_.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isActiveWindow(); }, kGuardMs));
  }
  void toTheFront(MainWindow& window) {
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // Meetings saved by the delivery program and never delivered.
  void saveMeetings() {
    const auto saved = home_.saveUndeliveredMeetings(KLOVI_CLI_BINARY);
    ASSERT_EQ(saved.status, 0) << saved.err;
  }

  // Bounds a failing run only: qWaitFor returns as soon as its condition holds.
  static constexpr int kGuardMs = 60'000;
  // The fixture outlives the test body, so the model and window, which are locals there, are gone
  // before this home is.
  testing::ShellHome home_;
  std::unique_ptr<QWidget> other_;
};

TEST_F(MainWindowActivationTest, LeavingTheWindowWritesAnEditAndComingBackRecountsTheNotesOwed) {
  AppModel model(home_.seams());
  MainWindow window(model);
  home::HomeView* view = window.home();
  ASSERT_NE(view, nullptr);
  open(window, model);

  auto settings = view->autoSave().settings();
  settings.ollamaEndpoint = "http://127.0.0.1:1/left";
  view->autoSave().setSettings(settings);
  // The edit must still be waiting here; otherwise the check after the window leaves would say
  // nothing about leaving.
  ASSERT_TRUE(view->autoSave().hasPendingSave());
  toTheBack(window);
  // Checked without a further wait: the edit is written by the time the window is seen to be
  // inactive.
  EXPECT_FALSE(view->autoSave().hasPendingSave());
  EXPECT_NE(
      klovi::testing::readFile(home_.home() + "/.config/klovi/env").find("http://127.0.0.1:1/left"),
      std::string::npos);

  // Saved while the window is at the back, so its return is what prompts the new count. The tab's
  // accessible name carries that count, 3.
  saveMeetings();
  toTheFront(window);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return gui::testing::findByAccessibleName(&window, QStringLiteral("Recordings (3)")) !=
               nullptr;
      },
      kGuardMs));
}

TEST_F(MainWindowActivationTest, BackAtTheFrontTheRecordingsTabReadsTheNotesOwedAgain) {
  AppModel model(home_.seams());
  MainWindow window(model);
  home::HomeView* view = window.home();
  ASSERT_NE(view, nullptr);
  // Asked for before the window opens, so the recordings tab is the one on show throughout.
  ASSERT_TRUE(model.requestHomeTab(QVariant(QStringLiteral("recordings"))));
  open(window, model);
  history::RecordingsTab& tab = view->recordingsTab();
  // Rows are empty before the first load too, so the load must end before an empty list means that
  // nothing is owed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab.historyModel().hasLoaded(); }, kGuardMs));
  EXPECT_TRUE(tab.outbox().rows().empty());

  toTheBack(window);
  saveMeetings();
  toTheFront(window);
  EXPECT_TRUE(QTest::qWaitFor([&] { return tab.outbox().rows().size() == 3; }, kGuardMs));
}

TEST(MainWindowTest, OpenQuickNotesShowsTheOneQuickNotesWindowOverTheApplicationsStore) {
  testing::ShellHome home;
  home.setDefault("wizard.completed", "true");
  klovi::testing::writeFile(home.home() + "/.config/klovi/env", "KLOVI_QUICKNOTE_MODE=app\n");
  AppModel model(home.seams());
  MainWindow window(model);
  EXPECT_TRUE(enabled(window, "Open quick notes"));
  ASSERT_NE(model.quickNoteDeliverer(), nullptr);
  // The note is in the store before the window exists, so the window has to read it from there.
  ASSERT_TRUE(model.quickNoteDeliverer()->deliver("call the printer people").has_value());
  model.openQuickNotes();
  quick_notes::QuickNotesWindowController* controller = model.quickNotesWindow();
  ASSERT_NE(controller, nullptr);
  quick_notes::QuickNotesReaderWindow* shown = controller->window();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->windowTitle(), QStringLiteral("Quick notes"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return gui::testing::findByAccessibleName(
                   shown, QStringLiteral("call the printer people")) != nullptr;
      },
      60'000));
  model.openQuickNotes();
  EXPECT_EQ(controller->window(), shown) << "one window";
}

// "Show menu bar icon" does something only while klovi-menubar is there:
// while it is missing the item is off, a line under it says so and the
// model is asked nothing; installed later, the next opening of the menu
// turns it on.
TEST(MainWindowTest, ShowMenuBarIconSaysSoAndDoesNothingWhileTheHelperIsMissing) {
  testing::ShellHome home;
  home.setDefault("wizard.completed", "true");
  AppModel model(home.seams());
  MainWindow window(model);
  int asked = 0;
  // The hook only counts, so no helper is started by this test.
  window.hooks.showMenubarIcon = [&asked] { ++asked; };
  QAction* item = window.action(QStringLiteral("Show menu bar icon"));
  QAction* missing = window.action(QStringLiteral("Menu bar helper missing from the app bundle"));
  ASSERT_NE(missing, nullptr);
  QMenu* help = window.menu(QStringLiteral("Help"));
  ASSERT_NE(help, nullptr);
  const QList<QAction*> items = help->actions();
  EXPECT_EQ(items.indexOf(missing), items.indexOf(item) + 1);
  EXPECT_FALSE(item->isEnabled());
  EXPECT_TRUE(missing->isVisible());
  EXPECT_FALSE(missing->isEnabled());
  // Qt emits nothing when a disabled action is triggered, so the hook is not reached and the count
  // stays 0.
  item->trigger();
  EXPECT_EQ(asked, 0);

  // The path comes from the model's own environment, so the file appears exactly where the model
  // looks for it.
  const std::string helper = model.stack()->env.menubarHelperApp();
  klovi::testing::writeFile(helper, "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
  // Emitted by hand, this runs what opening the menu runs without putting a popup on the screen.
  // The item's state is read again at this point.
  emit help->aboutToShow();
  EXPECT_TRUE(item->isEnabled());
  EXPECT_FALSE(missing->isVisible());
  item->trigger();
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace klovi::gui::app
