// Residency in process: Close Windows (Ctrl+Q) closes the window and keeps
// panels, the process keeps running, and a reopen shows the window again.
#include "klovi/gui/app/app_shell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QTest>

#include "find_accessible.h"
#include "klovi/gui/quick_notes/quick_notes_window.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/voice/quick_notes/quick_note_deliverer.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

// A parentless Qt::Tool widget stands in for a panel. It is a top-level window like the shell's
// own, so a Ctrl+Q that closed each top-level window would hide it too and fail the test.
TEST(AppShellTest, CtrlQClosesTheWindowButNotPanelsAndAReopenShowsItAgain) {
  testing::ShellHome home;
  AppModel model(home.seams());
  platform::ManualClock clock;
  // The shell is declared last and so destroyed first, while the model, the clock and the
  // temporary home it was built over still exist. Keep this order in new tests.
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  shell.reopen();
  // The key click below needs a window that is really on screen, as Qt matches shortcuts against
  // the active window.
  gui::testing::showAndExpose(&shell.window());
  QWidget panel(nullptr, Qt::Tool);
  panel.show();

  QTest::keyClick(&shell.window(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(shell.window().isVisible());
  EXPECT_TRUE(panel.isVisible());
  EXPECT_FALSE(QApplication::closingDown());

  // This reopen runs on a shell whose window has already been closed once, so it covers the way
  // back and not just the first show.
  shell.reopen();
  EXPECT_TRUE(shell.window().isVisible());
}

TEST(AppShellTest, AMalformedMarkerOpensNothingButSaysWhyAndAWebAddressRaisesTheAppleNotesAlert) {
  testing::ShellHome home;
  AppModel model(home.seams());
  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  ASSERT_FALSE(shell.window().isVisible());
  // A malformed marker opens nothing, only says why; a web address raises
  // the Apple Notes alert.
  model.openURL("klovi://open-note?marker=..%2F");
  // %2F is an encoded slash, so the marker reads "../", a path step and not a recording's name.
  // The checks follow without a wait, so the refusal has to be set before openURL returns.
  EXPECT_FALSE(shell.window().isVisible());
  EXPECT_EQ(model.requestedHomeTab(), std::nullopt);
  EXPECT_EQ(model.linkRefusalMessage(),
            "Klovi couldn't open that link: it doesn't name a recording Klovi can look up.");
  // The two refusals use separate messages: a klovi link sets linkRefusalMessage, while an address
  // of another scheme ends in appleNotesOpenMessage.
  model.openURL("https://example.com/");
  EXPECT_EQ(model.appleNotesOpenMessage(), AppModel::kUnrecognisedAppleNotesLink);
}

}  // namespace
}  // namespace klovi::gui::app

namespace klovi::gui::app {
namespace {

TEST(AppShellTest, TheMenuCommandsReachTheModel) {
  testing::ShellHome home;
  // Written before the model is built, so that the setting is in place whenever the model first
  // reads it.
  home.setDefault("wizard.completed", "true");
  AppModel model(home.seams());
  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  shell.window().action(QStringLiteral("Find Setting"))->trigger();
  // Triggered twice because the model counts requests. With a plain flag, a second Find Setting
  // would change nothing and could not be told from the first.
  shell.window().action(QStringLiteral("Find Setting"))->trigger();
  EXPECT_EQ(model.settingsSearchFocusRequests(), 2);
  shell.window().action(QStringLiteral("Send Feedback\u2026"))->trigger();
  EXPECT_EQ(model.activeSheet(), AppModel::ActiveSheet::feedback);
  // Closing the windows also drops the sheet the model holds; otherwise the feedback sheet would
  // still count as active with no window to show it.
  shell.closeWindows();
  EXPECT_EQ(model.activeSheet(), std::nullopt);
}

// A keyboard user reaches the Quick notes window from the menu bar (Alt,
// then the arrows), works in it without the mouse and leaves it with
// Escape.
TEST(AppShellTest, TheQuickNotesWindowIsReachedFromTheMenuBarByKeyboardAndLeftWithEscape) {
  testing::ShellHome home;
  home.setDefault("wizard.completed", "true");
  klovi::testing::writeFile(home.home() + "/.config/klovi/env", "KLOVI_QUICKNOTE_MODE=app\n");
  AppModel model(home.seams());
  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  ASSERT_NE(model.quickNoteDeliverer(), nullptr);
  // Two notes are needed: with a single one, the Down key further on would have no other row to
  // move the selection to.
  ASSERT_TRUE(model.quickNoteDeliverer()->deliver("call the printer people").has_value());
  ASSERT_TRUE(model.quickNoteDeliverer()->deliver("book the shuttle").has_value());
  shell.reopen();
  gui::testing::showAndExpose(&shell.window());
  // The keys below go to QApplication::focusWidget(), which is null unless one of the
  // application's windows is active.
  QApplication::setActiveWindow(&shell.window());

  // Alt pressed and released with no other key between moves the focus to the menu bar. The Down
  // that follows then opens the menu standing first there.
  QTest::keyPress(&shell.window(), Qt::Key_Alt, Qt::AltModifier);
  QTest::keyRelease(&shell.window(), Qt::Key_Alt);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  QWidget* menu = QApplication::activePopupWidget();
  ASSERT_NE(menu, nullptr) << "the Klovi menu opens";
  // Check for Updates..., Re-run Walkthrough..., Open quick notes.
  QTest::keyClick(menu, Qt::Key_Down);
  // The menu opens with its first item highlighted, so two Downs go from item 1 to 2 to 3, Open
  // quick notes. An item added or moved above it changes the number of presses needed here.
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Return);
  quick_notes::QuickNotesWindowController* controller = model.quickNotesWindow();
  ASSERT_NE(controller, nullptr);
  quick_notes::QuickNotesReaderWindow* window = controller->window();
  ASSERT_NE(window, nullptr) << "the menu item opens the window";

  // The rail holds the keys as soon as the notes are in.
  const auto selected = [&] { return window->view().model().selectedID().value_or(""); };
  // The notes load asynchronously, and the selection reads as an empty string until one is chosen.
  // Sending keys before then would test an empty rail.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !selected().empty(); }, 60'000));
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("Quick notes"));
  const std::string first = selected();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_NE(selected(), first) << "the arrows move the selection";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  // The controller outlives its window and reports null once that is gone, so the window pointer
  // taken above must not be used after Escape.
  EXPECT_TRUE(QTest::qWaitFor([&] { return controller->window() == nullptr; }, 60'000));
}

TEST(AppShellTest, ADamagedInstallStillOpensTheFeedbackSheetButFindsNoSetting) {
  testing::ShellHome home(false);
  AppModel model(home.seams());
  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  model.focusSettingsSearch();
  // The request is dropped, not kept for later: the count stays at 0 when the home is built with
  // false, the damaged install.
  EXPECT_EQ(model.settingsSearchFocusRequests(), 0);
  shell.window().action(QStringLiteral("Send Feedback\u2026"))->trigger();
  EXPECT_EQ(model.activeSheet(), AppModel::ActiveSheet::feedback);
}

// "Send Feedback…" shows its sheet over whichever content stands (the
// damaged-install screen, the walkthrough, the home window); its Close
// clears the model's sheet.
TEST(AppShellTest, SendFeedbackShowsItsSheetOverEveryContent) {
  for (const std::string content : {"damaged install", "walkthrough", "home"}) {
    SCOPED_TRACE(content);
    // Two switches give the three contents: false here makes the damaged install, an intact
    // install without wizard.completed shows the walkthrough, and one with it shows the home
    // window.
    testing::ShellHome home(content != "damaged install");
    if (content == "home") home.setDefault("wizard.completed", "true");
    AppModel model(home.seams());
    platform::ManualClock clock;
    AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
    shell.reopen();
    gui::testing::showAndExpose(&shell.window());
    shell.window().action(QStringLiteral("Send Feedback\u2026"))->trigger();
    QDialog* sheet = nullptr;
    // The sheet appears from the event loop, so it is polled for. A dialog is a top-level widget
    // even when it has a parent, which is why the search goes through the application's list and
    // tells it by its accessible name.
    ASSERT_TRUE(QTest::qWaitFor([&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (dialog != nullptr && dialog->isVisible() && dialog->accessibleName() == "Feedback") {
          sheet = dialog;
        }
      }
      return sheet != nullptr;
    }));
    EXPECT_EQ(sheet->parentWidget()->window(), &shell.window());
    // Window modality blocks the sheet's parent window only, so separate panels stay usable while
    // feedback is being written.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    QTest::mouseClick(gui::testing::findByAccessibleName(sheet, QStringLiteral("Cancel")),
                      Qt::LeftButton);
    // Cancel has to clear both sides, the model's active sheet and the window's pointer to the
    // dialog. If either kept its value, the two would disagree about what is showing.
    EXPECT_EQ(model.activeSheet(), std::nullopt);
    EXPECT_EQ(shell.window().sheet(), nullptr);
  }
}

TEST(AppShellTest, AClickForARecordingNotDeliveredInTimeShowsTheRecordingsTab) {
  testing::ShellHome home;
  home.setDefault("wizard.completed", "true");
  AppModel model(home.seams());
  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  ASSERT_FALSE(shell.window().isVisible());
  model.openURL("klovi://open-note?marker=TRANSCRIPT_PENDING_1772870700_1234");
  // The history shows no such recording: after the wait the tab is asked
  // for and the window comes back; no link is opened.
  EXPECT_TRUE(QTest::qWaitFor([&] { return model.requestedHomeTab().has_value(); }, 30000));
  EXPECT_EQ(model.requestedHomeTab(), "recordings");
  // Checked without a wait of its own, so the window must be back by the time the wait above sees
  // the tab request.
  EXPECT_TRUE(shell.window().isVisible());
}

TEST(AppShellTest, CopyMyUsageSummaryPutsTheCountsOnTheClipboardAndIntoAMailDraft) {
  testing::ShellHome home;
  home.setDefault("wizard.completed", "true");
  std::vector<std::string> opened;
  AppModel::Seams seams = home.seams();
  // Replaced before the seams are moved into the model, so the mail draft's address is recorded
  // here and no mail program starts. Returning true reports the link as opened.
  seams.openLink = [&opened](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  AppModel model(std::move(seams));
  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  // Emptied first, so that text left by an earlier test cannot pass for the summary.
  QGuiApplication::clipboard()->clear();
  QString copied;
  // Connected before the command is triggered, since a signal emitted earlier would be lost and
  // the wait below would run out.
  QObject::connect(&model, &AppModel::usageSummaryCopied,
                   [&copied](const QString& text) { copied = text; });
  shell.window().action(QStringLiteral("Copy My Usage Summary"))->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !copied.isEmpty(); }, 30000));
  EXPECT_TRUE(copied.startsWith(QLatin1Char('{'))) << copied.toStdString();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), copied);
  ASSERT_EQ(opened.size(), 1u);
  // %7B is an encoded opening brace, so the draft's body begins with the same character as the
  // JSON on the clipboard. Spaces must be %20, as a mailto link does not read a plus sign as a
  // space.
  EXPECT_TRUE(opened[0].starts_with("mailto:?subject=My%20Klovi%20usage%20summary&body=%7B"))
      << opened[0];
}

TEST(AppShellTest, FindSettingFocusesTheHistorySearchWhileTheHistorySheetShows) {
  testing::ShellHome home;
  home.setDefault("wizard.completed", "true");
  AppModel model(home.seams());
  model.setActiveSheet(AppModel::ActiveSheet::history);
  // The same call serves both searches: the active sheet decides which counter rises, and the
  // other must stay at 0.
  model.focusSettingsSearch();
  EXPECT_EQ(model.historySearchFocusRequests(), 1);
  EXPECT_EQ(model.settingsSearchFocusRequests(), 0);
}

TEST(AppModelTest, AnAppleNotesLinkNoDeliveryLandedOnSaysTheNoteCannotBeFound) {
  testing::ShellHome home;
  AppModel model(home.seams());
  // One identifier fills both the note's id and store_uuid, so the two parts of the link agree and
  // the refusal comes from the lookup, not from a mismatch.
  const std::string uuid = "0F3C2B1A-1111-2222-3333-444455556666";
  model.openAppleNotesURL("klovi-applenotes://show?note_id=x-coredata://" + uuid +
                          "/ICNote/p12&store_uuid=" + uuid);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.appleNotesOpenMessage().has_value(); }, 30000));
  EXPECT_EQ(model.appleNotesOpenMessage(), "This note can't be found. It may have been deleted.");
}

TEST(AppModelTest, OnlyAValidTabNameFromTheOpenTabNoticeIsRequested) {
  testing::ShellHome home;
  AppModel model(home.seams());
  const struct {
    QVariant object;
    bool taken;
  } cases[] = {{QVariant(QStringLiteral("recordings")), true},
               {QVariant(QStringLiteral("no-such-tab")), false},
               {QVariant(7), false},
               {QVariant(), false}};
  // The valid name comes first on purpose: the unknown name, the number and the empty variant
  // after it must each return false and also leave "recordings" standing, which the check after
  // the loop confirms.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object.toString().toStdString());
    EXPECT_EQ(model.requestHomeTab(c.object), c.taken);
  }
  EXPECT_EQ(model.requestedHomeTab(), "recordings");
}

}  // namespace
}  // namespace klovi::gui::app
