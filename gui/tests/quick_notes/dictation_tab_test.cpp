// The Dictation tab on the offscreen platform, driven by accessible name
// over a real settings file written by the auto-save controller: the
// switch, the pickers and the shortcut field write the file; a refused
// combination is not written; the rows wait for quick notes; the notes and
// chips say what the model says; the tab re-reads the trust each second
// while it shows, and leaving it stops a test insertion. Each state is
// grabbed to screenshots/quick_notes/.
#include "klovi/gui/quick_notes/dictation_tab.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "find_accessible.h"
#include "keyboard.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/dictation/live_insertion_os.h"
#include "manual_scheduler.h"
#include "test_services.h"

namespace klovi::gui::quick_notes {
namespace {

using klovi::gui::testing::findByAccessibleName;
using klovi::testing::readFile;
using klovi::testing::writeFile;

// Counts how often the shortcut field asks for the global hotkeys to be held back while it
// records. Resuming is accepted and not counted.
class Suspension final : public platform::HotkeySuspension {
 public:
  void suspend(const std::string&) override { ++suspends; }
  void resume(const std::string&) override {}
  int suspends = 0;
};

// Wires the tab to a model, the auto-save controller and a settings file in a temporary folder. A
// test calls open() first, since model_ and tab_ are null until then; it then works the controls
// by accessible name and reads the result from the file through saved() or from the tab through
// shows().
class DictationTabTest : public ::testing::Test {
 protected:
  // The two arguments are separate sources of truth: file is what the settings now say, and
  // runtime is what the running application started with. Tests set them at odds to get the notes
  // about relaunching. The order is fixed: the file is written, then loaded into the auto-save
  // controller, then the model is built over that, and the tab over the model.
  void open(const std::string& file, voice::DictationRuntimeState runtime) {
    ::mkdir((dir_.path() + "/.config").c_str(), 0700);
    ::mkdir((dir_.path() + "/.config/klovi").c_str(), 0700);
    // The folders are made one level at a time above, because mkdir creates no missing parents and
    // the file needs both.
    writeFile(envPath_, file);
    runtime_ = runtime;
    autoSave_.configure(settingsModel_.load(envPath_), envPath_);
    voice::DictationBlockModel::Params params;
    params.settings = &autoSave_;
    params.runtime = [this] { return runtime_; };
    // Another application holds ctrl+alt+y.
    params.hotkeyHeldElsewhere = [](const voice::HotkeySpec& spec) {
      // Compares parsed combinations, not their text. Dereferencing the parse result relies on the
      // literal being a valid hotkey.
      return spec == *voice::HotkeySpec::parse("ctrl+alt+y");
    };
    // Starts from the inert layer and replaces only the trust question. The inner lambda reads
    // trusted_ each time it is asked, so a test can change the answer after open().
    params.insertionOS = [this] {
      voice::DictationInsertionOS os = voice::inertInsertionOS();
      os.isAccessibilityTrusted = [this] { return trusted_; };
      return os;
    };
    // Also read at each call, so setting busUp_ later shows at the next reading.
    params.accessibilityBus = [this] { return busUp_; };
    params.processes = &platform::ProcessTable::system();
    params.configEnvPath = envPath_;
    params.sys = &services_.sys;
    params.refusals = &services_.refusals;
    // The countdown never ends by itself here.
    params.sleep = [this](double) {
      // The requested duration is ignored; the caller is parked until the destructor sets
      // released_. Because the wait checks the flag first, a sleep that begins after the release
      // returns at once instead of missing the notification.
      std::unique_lock<std::mutex> hold(mu_);
      cv_.wait(hold, [this] { return released_; });
    };
    model_ = std::make_unique<voice::DictationBlockModel>(std::move(params));
    // The tab's parts refer to the model and to the fixture's clock, suspension, arming, hints and
    // focus channel, so all of these must outlive it.
    tab_ = std::make_unique<DictationTab>(
        DictationBlock::Parts{*model_, clock_, suspension_, arming_, hints_, focus_});
    tab_->resize(560, 640);
    klovi::gui::testing::showAndExpose(tab_.get());
  }
  // Frees a parked countdown first, so that nothing is still stuck in the sleep when the model
  // goes, then destroys the tab before the model it refers to.
  ~DictationTabTest() override {
    {
      // The lock is held only to set the flag; the block ends before the notification, so the
      // woken thread can take the mutex straight away.
      std::lock_guard<std::mutex> hold(mu_);
      released_ = true;
    }
    cv_.notify_all();
    tab_.reset();
    model_.reset();
  }

  // A missing control is reported with EXPECT because ASSERT can't be used in a function that
  // returns a value; the failure then carries the name that was looked for.
  QWidget* control(const QString& name) {
    QWidget* found = findByAccessibleName(tab_.get(), name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }
  // Asks for visibility as well as presence, since a row's text or button may exist while hidden.
  // A false answer thus means either absent or hidden.
  bool shows(const std::string& text) {
    QWidget* found = findByAccessibleName(tab_.get(), QString::fromStdString(text));
    return found != nullptr && found->isVisibleTo(tab_.get());
  }
  // Pushes a pending save through before reading: the scheduler is manual, so work queued on it
  // runs only when the test advances it.
  std::string saved() {
    autoSave_.flushPendingSave();
    scheduler_.advance(10);
    return readFile(envPath_);
  }
  void grab(const char* name) {
    const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/quick_notes"));
    ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
    // Runs the event loop briefly, so that pending layout and paint events are handled before the
    // picture is taken.
    QTest::qWait(20);
    EXPECT_TRUE(tab_->grab().save(kept.filePath(QString::fromLatin1(name) + ".png")));
  }
  // The state of an application started with quick notes and dictation on and the default hotkey.
  // Passing false gives the same state with the hotkey refused by the desktop.
  static voice::DictationRuntimeState running(bool registered = true) {
    voice::DictationRuntimeState state;
    state.voiceCapture = true;
    state.dictation = true;
    state.hotkeyRaw = "alt+shift+space";
    state.hotkeyRegistered = registered;
    return state;
  }

  // The order of the members matters: the paths and services come from dir_, the auto-save
  // controller refers to the settings model and the scheduler, and the hints refer to the clock.
  klovi::testing::TempDir dir_;
  std::string envPath_ = dir_.path() + "/.config/klovi/env";
  app::testing::TestServices services_{dir_.path()};
  app::SettingsModel settingsModel_{services_.sys, services_.refusals};
  app::testing::ManualScheduler scheduler_;
  app::SettingsAutoSaveController autoSave_{settingsModel_, scheduler_, {}};
  voice::DictationRuntimeState runtime_;
  bool trusted_ = true;
  bool busUp_ = true;
  kit::ManualUiClock clock_;
  Suspension suspension_;
  kit::ShortcutArming arming_;
  kit::InfoHintPresenter hints_{clock_};
  kit::SettingsFocusChannel focus_{[](int) {}};
  // Guards released_, which the parked sleep and the destructor share.
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  // Declared after all that the model and tab refer to, the mutex and condition variable included.
  std::unique_ptr<voice::DictationBlockModel> model_;
  std::unique_ptr<DictationTab> tab_;
};

TEST_F(DictationTabTest, TheControlsWriteTheSettingsFileThroughTheAutoSave) {
  open("KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\n", running());
  grab("dictation_tab");
  auto* enable = static_cast<kit::SwitchButton*>(control("Enable dictation"));
  ASSERT_TRUE(enable->isChecked());
  EXPECT_EQ(enable->knobPosition(), 1.0) << "drawn on, as it is";
  QTest::mouseClick(enable, Qt::LeftButton);
  // The quotes matter: open() wrote the unquoted KLOVI_DICTATION=1, so finding the quoted "0"
  // shows that the auto-save wrote the line.
  EXPECT_NE(saved().find("KLOVI_DICTATION=\"0\""), std::string::npos) << readFile(envPath_);
  EXPECT_TRUE(shows("Saved. Relaunch Klovi to apply."));

  auto* activation = static_cast<QComboBox*>(control("Dictation activation"));
  activation->setFocus();
  // One step down from the default, hold, selects toggle.
  QTest::keyClick(activation, Qt::Key_Down);
  EXPECT_NE(saved().find("KLOVI_DICTATION_ACTIVATION=\"toggle\""), std::string::npos);
  // The hint is found through the picker's parent, as both sit in the same row. Its text must
  // already describe toggle, the mode just chosen.
  auto* info = static_cast<kit::InfoHint*>(activation->parentWidget()->findChild<kit::InfoHint*>());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->hintText(), QStringLiteral("Press to start, press again to insert."));
  auto* insertion = static_cast<QComboBox*>(control("Insertion method"));
  EXPECT_EQ(insertion->currentText(), QStringLiteral("Paste (recommended)"));
  insertion->setFocus();
  // End jumps to the last entry, which is typing; the check above has shown that the picker starts
  // on paste.
  QTest::keyClick(insertion, Qt::Key_End);
  EXPECT_NE(saved().find("KLOVI_DICTATION_INSERTION=\"typing\""), std::string::npos);

  // The shortcut field records Ctrl+Alt+D; the quick-note hotkey is
  // refused and written nowhere.
  QWidget* field = control("Dictation hotkey Alt+Shift+Space");
  // The click starts recording, which must suspend the global hotkeys once, or a combination
  // already in use could fire instead of being recorded.
  QTest::mouseClick(field, Qt::LeftButton);
  EXPECT_EQ(suspension_.suspends, 1);
  // Ctrl+Shift+Space belongs to quick notes, so the saved value stays at the default. The field
  // goes on recording after the refusal: the next combination is taken without another click.
  QTest::keyClick(field, Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_NE(saved().find("KLOVI_DICTATION_HOTKEY=\"alt+shift+space\""), std::string::npos);
  QTest::keyClick(field, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_NE(saved().find("KLOVI_DICTATION_HOTKEY=\"ctrl+alt+d\""), std::string::npos);
  clock_.advance(1.0);
  // Searched for afresh because the field's accessible name includes the combination, so the old
  // name no longer fits.
  EXPECT_NE(findByAccessibleName(tab_.get(), QStringLiteral("Dictation hotkey Ctrl+Alt+D")),
            nullptr);
}

TEST_F(DictationTabTest, TheNotesAndChipsSayWhatTheModelSays) {
  // Two hotkey troubles at once. The file names ctrl+alt+y, which open() reports as held by
  // another application, so the first note speaks of the next launch; the runtime state says that
  // the current alt+shift+space was refused, which gives the second.
  open(
      "KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\nKLOVI_DICTATION_HOTKEY=ctrl+alt+y\n"
      "KLOVI_DICTATION_ACTIVATION=sideways\n",
      running(false));
  EXPECT_TRUE(
      shows("ctrl+alt+y, which takes effect the next time Klovi launches, is already held by "
            "another app on this desktop, so Klovi can't listen for it. Choose another combo. "
            "The default is alt+shift+space."));
  EXPECT_TRUE(
      shows("The desktop refused this hotkey. Another app is probably using it. Choose a "
            "different combo, then relaunch Klovi."));
  // An unreadable mode falls back to hold, and the note quotes the value as it stands in the file.
  EXPECT_TRUE(shows("\"sideways\" isn't a valid activation mode. Using hold instead."));
  EXPECT_TRUE(shows("Accessibility access is on."));
  grab("dictation_tab_warnings");

  // The trust is read again each second while the tab shows.
  trusted_ = false;
  // The clock is manual, so this one second is what brings the next reading, and no real time
  // passes.
  clock_.advance(1.0);
  EXPECT_TRUE(
      shows("Dictation needs Accessibility access to type into other apps. Until then, "
            "dictated text is saved to Quick Notes. Here that access is an X display with the "
            "XTEST extension, which this session doesn't offer: sign in to an X11 session, then "
            "relaunch Klovi."));
  EXPECT_FALSE(shows("Open Settings")) << "no settings turn XTEST on";
}

// Without the accessibility bus the row says what to do and, where the
// desktop has accessibility settings (here a gnome-control-center of the
// test's own, which says on a pipe what it was asked to open), offers them
// by keyboard as by mouse.
TEST_F(DictationTabTest, WithoutTheAccessibilityBusTheRowOffersTheDesktopsSettings) {
  const std::string bin = dir_.path() + "/bin";
  const std::string pipe = dir_.path() + "/opened";
  ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
  // A named pipe makes the test wait without a timeout: opening it to read blocks until the script
  // opens it to write, and the read ends when the script closes it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The script writes its arguments joined by spaces. It manages with echo, which the shell has
  // built in, as the PATH set below holds nothing but this folder.
  writeFile(bin + "/gnome-control-center", "#!/bin/sh\necho \"$*\" > '" + pipe + "'\n");
  ASSERT_EQ(::chmod((bin + "/gnome-control-center").c_str(), 0700), 0);
  services_.env.set("PATH", bin);
  // Set before open(), so the first reading already finds the bus down.
  busUp_ = false;
  open("KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\n", running());
  EXPECT_TRUE(
      shows("The desktop's accessibility bus isn't running, so Klovi can't insert through "
            "Accessibility and pastes or types instead. Turn on assistive technologies in the "
            "desktop's accessibility settings, or start at-spi-bus-launcher."));
  ASSERT_TRUE(shows("Open Settings"));
  grab("dictation_tab_accessibility_bus");
  QWidget* button = control("Open Settings");
  button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(button, Qt::Key_Space);
  // Blocks until the script has run. The line is the one argument it was given, plus the newline
  // that echo adds.
  EXPECT_EQ(readFile(pipe), "universal-access\n");

  // Once the bus answers, the row is on and offers nothing.
  busUp_ = true;
  clock_.advance(1.0);
  EXPECT_TRUE(shows("Accessibility access is on."));
  EXPECT_FALSE(shows("Open Settings"));
}

TEST_F(DictationTabTest, WithQuickNotesSwitchingOffTheRowsWaitAndTheTabSaysWhy) {
  // Quick notes still run in this session while the file already turns them off for the next one;
  // that mismatch is what the first note reports.
  voice::DictationRuntimeState quickNotesOnly;
  quickNotesOnly.voiceCapture = true;
  open("KLOVI_VOICE_CAPTURE=0\n", quickNotesOnly);
  EXPECT_TRUE(shows("Quick notes are switching off. Dictation stops when you relaunch Klovi."));
  EXPECT_TRUE(shows("Dictation is off, so its hotkey isn't listening."));
  // The rows are disabled, not removed: control() must still find each of them by name.
  EXPECT_FALSE(control("Enable dictation")->isEnabled());
  EXPECT_FALSE(control("Dictation hotkey Alt+Shift+Space")->isEnabled());
  EXPECT_FALSE(control("Dictation activation")->isEnabled());
  EXPECT_FALSE(control("Test insertion")->isEnabled());
  grab("dictation_tab_quick_notes_off");
}

TEST_F(DictationTabTest, TheTestCountsDownAndLeavingTheTabStopsIt) {
  open("KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\n", running());
  auto* test = static_cast<QAbstractButton*>(control("Test insertion"));
  ASSERT_TRUE(test->isEnabled());
  QTest::mouseClick(test, Qt::LeftButton);
  // Checked with no event processing in between, so the button has to be disabled by the click
  // itself, before a second one could start another run.
  EXPECT_FALSE(test->isEnabled()) << "one run at a time";
  auto* line = static_cast<QLabel*>(control("Test insertion status"));
  // The click returned although the sleep never ends, so the countdown waits off this thread; its
  // line needs the event loop to run before it appears. The limit only guards against a hang.
  ASSERT_TRUE(QTest::qWaitFor([&] { return line->isVisibleTo(tab_.get()); }, 30'000));
  // The number stays at 3 because the sleep after it is never released during the test, which also
  // keeps the grab below steady.
  EXPECT_EQ(line->text(),
            QStringLiteral("Inserting in 3\u2026 Click into the app you want the text in."));
  grab("dictation_test_countdown");
  // Hiding the tab counts as leaving it. The sleep is still parked at this point, so the run must
  // end at once and clear its line without waiting for the sleep to return.
  tab_->hide();
  EXPECT_FALSE(model_->testRunning());
  EXPECT_EQ(model_->testLine(), std::nullopt);
}

TEST_F(DictationTabTest, TabWalksTheControlsInReadingOrderBothWays) {
  open("KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\n", running());
  control("Enable dictation")->setFocus(Qt::TabFocusReason);
  std::vector<QString> walk;
  // Eight steps for seven stops: the eighth must be the first control again, which shows that Tab
  // wraps round inside the tab. Each name is noted before Tab is pressed, so the starting control
  // is in the list too.
  for (int i = 0; i < 8; ++i) {
    QWidget* focused = QApplication::focusWidget();
    // If nothing has the focus, an empty name goes into the list and the comparison fails there,
    // while the key goes to the tab itself.
    walk.push_back(focused ? focused->accessibleName() : QString());
    QTest::keyClick(focused ? focused : tab_.get(), Qt::Key_Tab);
  }
  // Each row as it reads: a label's hint before the row's control; the
  // Accessibility row has nothing to press.
  EXPECT_EQ(walk, (std::vector<QString>{
                      QStringLiteral("Enable dictation"),
                      QStringLiteral("Dictation hotkey Alt+Shift+Space"),
                      QStringLiteral("About Activation"), QStringLiteral("Dictation activation"),
                      QStringLiteral("About Insertion"), QStringLiteral("Insertion method"),
                      QStringLiteral("Test insertion"), QStringLiteral("Enable dictation")}));
  // Starts from the last control and lists it first, so the seven names are the forward walk
  // reversed, without the wrap.
  EXPECT_EQ(klovi::gui::testing::tabWalk(control("Test insertion"), /*back=*/true),
            (std::vector<std::string>{"Test insertion", "Insertion method", "About Insertion",
                                      "Dictation activation", "About Activation",
                                      "Dictation hotkey Alt+Shift+Space", "Enable dictation"}))
      << "Shift+Tab walks the same rows back";
}

}  // namespace
}  // namespace klovi::gui::quick_notes
