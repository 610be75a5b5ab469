// The quick-note hotkey across a shortcut field's suspension, as a user
// meets it: a real AppModel and HomeView over a temporary home whose
// settings switch quick notes on, the hotkeys grabbed on a private Xvfb, the
// Dictation tab's shortcut field armed and let go by the keyboard, and
// another X client taking the quick-note combination meanwhile. The Quick
// notes tab and the runtime's lines on standard error say whether the
// hotkey came back.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "find_accessible.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/quick_notes/voice_capture_mount.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/xvfb_server.h"
#include "manual_scheduler.h"
#include "standard_error_capture.h"
#include "support/shell_home.h"
// Last: Xlib's macros spoil the headers above.
#include "klovi/testing/x_keyboard.h"

namespace klovi::gui::quick_notes {
namespace {

using home::HomeTab;
using home::HomeView;

// A guard against a hang, never a timing assumption.
constexpr int kGuardMs = 60'000;

const std::string kAccepted = "The desktop accepted this hotkey.";
const std::string kRefused =
    "The desktop refused this hotkey. Another app is probably using it. Set "
    "KLOVI_QUICKNOTE_HOTKEY in ~/.config/klovi/env to a different combo, then relaunch Klovi.";

class VoiceTabHotkeyRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(xvfb_.started());
    ASSERT_TRUE(other_.connected());
    home_ = std::make_unique<app::testing::ShellHome>(app::testing::ShellHome::Options{
        .installed = true, .resourceRoot = {}, .variables = {{"DISPLAY", xvfb_.display()}}});
    home_->setDefault("wizard.completed", "true");
    klovi::testing::writeFile(home_->home() + "/.config/klovi/env",
                              "KLOVI_VOICE_CAPTURE=1\nKLOVI_QUICKNOTE_ACTIVATION=sideways\n");
  }
  void TearDown() override {
    view_.reset();
    model_.reset();
  }

  // Starts the application's model and its window.
  void open() {
    model_ = std::make_unique<app::AppModel>(home_->seams());
    view_ = std::make_unique<HomeView>(app::homeModels(*model_), clock_,
                                       HomeView::Params{.scheduler = &scheduler_});
    gui::testing::showAndExpose(view_.get());
  }
  const VoiceCaptureMount& mount() const { return *model_->voiceMount(); }

  // Whether the Quick notes tab shows `line`.
  bool quickNotesTabShows(const std::string& line) {
    QWidget& page = view_->page(HomeTab::voice);
    QWidget* found = gui::testing::findByAccessibleName(&page, QString::fromStdString(line));
    return found != nullptr && found->isVisibleTo(&page);
  }

  // The Dictation tab's shortcut field armed (the hotkeys go down) and, once
  // `meanwhile` has run, let go with Escape (they are registered again).
  void recordShortcutWhile(const std::function<void()>& meanwhile) {
    view_->setSelectedTab(HomeTab::dictation);
    QWidget* field = gui::testing::findByAccessibleName(
        &view_->page(HomeTab::dictation), QStringLiteral("Dictation hotkey Alt+Shift+Space"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->isVisible(); }, kGuardMs));
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_TRUE(model_->hotkeySuspension().isSuspended());
    meanwhile();
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_FALSE(model_->hotkeySuspension().isSuspended());
    view_->setSelectedTab(HomeTab::voice);
  }

  void grab(const char* name) {
    const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/quick_notes"));
    ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
    // The layout settles on the event loop's next turns, as on screen.
    QTest::qWait(20);
    EXPECT_TRUE(
        view_->page(HomeTab::voice).grab().save(kept.filePath(QString::fromLatin1(name) + ".png")));
  }

  klovi::testing::XvfbServer xvfb_;
  klovi::testing::XClient other_{xvfb_.display()};
  std::unique_ptr<app::testing::ShellHome> home_;
  kit::ManualUiClock clock_;
  klovi::app::testing::ManualScheduler scheduler_;
  std::unique_ptr<app::AppModel> model_;
  std::unique_ptr<HomeView> view_;
};

TEST_F(VoiceTabHotkeyRestoreTest, AHotkeyTakenWhileAShortcutFieldRecordsShowsFailedUntilItIsBack) {
  gui::testing::StandardErrorCapture err(home_->path("stderr"));
  open();
  ASSERT_NE(model_->voiceMount(), nullptr);
  ASSERT_TRUE(mount().hotkeyRegistered());
  view_->setSelectedTab(HomeTab::voice);
  EXPECT_TRUE(quickNotesTabShows(kAccepted));

  // Another application takes the combination while the field records.
  recordShortcutWhile([&] { EXPECT_EQ(other_.grab(XK_space, ControlMask | ShiftMask), 0); });
  EXPECT_FALSE(mount().hotkeyRegistered());
  EXPECT_TRUE(quickNotesTabShows(kRefused));
  EXPECT_FALSE(quickNotesTabShows(kAccepted));
  grab("voice_tab_hotkey_not_restored");

  // Once it lets go, the next suspension brings the hotkey back.
  recordShortcutWhile([&] { other_.ungrabAll(); });
  EXPECT_TRUE(mount().hotkeyRegistered());
  EXPECT_TRUE(quickNotesTabShows(kAccepted));
  EXPECT_FALSE(quickNotesTabShows(kRefused));

  EXPECT_EQ(err.take("[quicknote-hud] "),
            (std::vector<std::string>{
                "[quicknote-hud] \"sideways\" isn't a valid activation mode. Using toggle instead.",
                "[quicknote-hud] hotkey registered: ctrl+shift+space",
                "[quicknote-hud] hotkey NOT restored for ctrl+shift+space \u2014 another app took "
                "the combo while a shortcut field was capturing.",
                "[quicknote-hud] hotkey restored for ctrl+shift+space after a shortcut field "
                "released it."}));
}

}  // namespace
}  // namespace klovi::gui::quick_notes
