// klovi-app's quick-note runtime as a user meets it: the real klovi-app on
// a private Xvfb (its hotkeys grabbed there, its heads-up display drawn
// there), pressed through XTest from another client, recording with the
// real klovi-recorder on a private PulseAudio daemon that hears espeak-ng,
// transcribing with the build's klovi-engine on a generated speech model,
// over a temporary home and installation and a private session bus. What
// the runtime did is read from its lines on standard error, the store's
// files and the capture root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "ggml_model.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/testing/xvfb_server.h"
#include "screen_grabs.h"
#include "support/app_log.h"
#include "support/private_bus.h"
#include "support/shell_home.h"
// Last: Xlib's macros spoil the headers above.
#include "klovi/testing/x_keyboard.h"

namespace klovi::gui::app {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;
namespace fs = std::filesystem;

class VoiceRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(xvfb_.started());
    ASSERT_TRUE(daemon_.started());
    for (const char* folder : {"home/.config/klovi", "root/bin", "state", "tmp", "run"}) {
      fs::create_directories(tmp_ / folder);
    }
    ::chmod((tmp_ / "run").c_str(), 0700);
    fs::create_symlink(KLOVI_ENGINE_BINARY, tmp_ / "root/bin/klovi-engine");
    fs::create_symlink(KLOVI_RECORDER_BINARY, tmp_ / "root/bin/klovi-recorder");
    const fs::path model =
        tmp_ /
        "home/Documents/huggingface/models/velmarin/sondrel-coreml/openai_whisper-tiny/"
        "ggml-model.bin";
    fs::create_directories(model.parent_path());
    klovi::engine::testing::writeGgmlModel(model.string(), klovi::engine::testing::narrowShape(),
                                           true, klovi::engine::testing::GgmlSteering::oneWord);
  }

  // The one-time switch-on of voice capture has run in this home, so the
  // settings file says what is on.
  void markVoiceCaptureMigrated() {
    klovi::testing::writeFile(tmp_ / "home/.config/klovi/user-defaults.json",
                              "{\"voiceCapture.flipMigration.v1\":true}");
  }
  void writeSettings(const std::string& text) {
    klovi::testing::writeFile(tmp_ / "home/.config/klovi/env",
                              "export SONDREL_MODEL=\"tiny\"\nexport LANGUAGE=\"en\"\n" + text);
  }

  ChildProcess start() const {
    const std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "HOME=" + (tmp_ / "home"), "TMPDIR=" + (tmp_ / "tmp"),
        "KLOVI_STATE_DIR=" + (tmp_ / "state"), "KLOVI_DEV_REPO=" + (tmp_ / "root"),
        // The display is the test's server: the hotkey is grabbed and the
        // heads-up display drawn there.
        "QT_QPA_PLATFORM=xcb", xvfb_.displayEnv(), "XDG_RUNTIME_DIR=" + (tmp_ / "run"),
        "PULSE_SERVER=" + daemon_.server(), bus_.envEntry(),
        // A hub that cannot be reached: nothing reaches out of the machine.
        "HF_ENDPOINT=http://127.0.0.1:1"};
    return ChildProcess(
        {KLOVI_APP},
        ChildOptions{
            .env = env, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::pipe()});
  }

  // The quick-note hotkey, ctrl+shift+space, pressed and held or let go.
  void hotkey(bool down) {
    const std::vector<KeySym> keys = {XK_Control_L, XK_Shift_L, XK_space};
    if (down) {
      for (KeySym key : keys) keyboard_.key(key, true);
    } else {
      for (auto key = keys.rbegin(); key != keys.rend(); ++key) keyboard_.key(*key, false);
    }
  }
  void say(const std::string& words) {
    daemon_.waitPlayer(
        daemon_.play("microphone", klovi::testing::makeSpeech(tmp_ / "say.wav", words)));
  }

  // Every note the store's month files hold.
  std::string stored() const {
    std::string all;
    const fs::path root = tmp_ / "home/.local/share/klovi/quicknotes";
    if (!fs::exists(root)) return all;
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.path().extension() == ".md") all += klovi::testing::readFile(entry.path());
    }
    return all;
  }
  int captureFolders() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(tmp_ / "tmp")) {
      if (entry.path().filename().string().starts_with("klovi-quicknote-")) ++count;
    }
    return count;
  }

  // The whole screen of the test's server, grabbed by another client, kept
  // under the build folder's screenshots/.
  void keepScreenshot(const std::string& name) {
    const std::string shot = tmp_ / (name + ".png");
    const auto grabbed =
        klovi::testing::runProcess({KLOVI_GUI_SCREEN_GRAB, shot}, "",
                                   {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", xvfb_.displayEnv(),
                                    "HOME=" + (tmp_ / "home"), "XDG_RUNTIME_DIR=" + (tmp_ / "run"),
                                    // No bus: with none named, libdbus would fork the grab
                                    // to autolaunch one for the display.
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (tmp_ / "run/no-bus")});
    ASSERT_EQ(grabbed.status, 0) << grabbed.err;
    const QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 5);
    const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/quick_notes"));
    ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
    const QString target = kept.filePath(QString::fromStdString(name + ".png"));
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(QString::fromStdString(shot), target));
  }

  klovi::testing::TempDir tmp_;
  klovi::testing::XvfbServer xvfb_;
  klovi::testing::XClient keyboard_{xvfb_.display()};
  klovi::testing::PulseDaemon daemon_;
  testing::PrivateBus bus_;
  testing::AppLog log_;
};

TEST_F(VoiceRuntimeTest, TheHeldHotkeyRecordsAQuickNoteIntoTheStoreWithItsToast) {
  writeSettings("KLOVI_VOICE_CAPTURE=1\nKLOVI_QUICKNOTE_ACTIVATION=hold\n");
  ChildProcess app = start();
  ASSERT_TRUE(log_.await(app, "[app] ready")) << log_.text();
  ASSERT_TRUE(log_.await(app, "[quicknote-hud] hotkey registered: ctrl+shift+space"))
      << log_.text();

  hotkey(true);
  ASSERT_TRUE(log_.await(app, "[quicknote-hud] listening")) << log_.text();
  EXPECT_EQ(captureFolders(), 1);
  say("buy oat milk");
  keepScreenshot("hud_recording_in_app");
  hotkey(false);
  ASSERT_TRUE(log_.await(app, "[quicknote-hud] toast: Saved to Quick Notes")) << log_.text();
  EXPECT_FALSE(stored().empty()) << log_.text();
  EXPECT_EQ(captureFolders(), 0) << "a stored note's capture folder goes";

  app.kill(SIGTERM);
  EXPECT_TRUE(log_.await(app, "[app] quitting")) << log_.text();
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(VoiceRuntimeTest, AQuitDuringACaptureWaitsUntilItIsSaved) {
  writeSettings("KLOVI_VOICE_CAPTURE=1\nKLOVI_QUICKNOTE_ACTIVATION=hold\n");
  ChildProcess app = start();
  ASSERT_TRUE(log_.await(app, "[quicknote-hud] hotkey registered: ctrl+shift+space"))
      << log_.text();
  hotkey(true);
  ASSERT_TRUE(log_.await(app, "[quicknote-hud] listening")) << log_.text();
  say("buy oat milk");

  app.kill(SIGTERM);
  ASSERT_TRUE(log_.await(app, "[app] quit waits for the gates")) << log_.text();
  EXPECT_TRUE(log_.await(app, "[app] quitting")) << log_.text();
  EXPECT_EQ(app.wait(), 0);
  hotkey(false);
  EXPECT_FALSE(stored().empty()) << "the capture was saved before the app ended\n" << log_.text();
  EXPECT_EQ(captureFolders(), 0) << log_.text();
}

TEST_F(VoiceRuntimeTest, WithVoiceCaptureOffNothingIsBuiltAndNoHotkeyIsTaken) {
  markVoiceCaptureMigrated();
  writeSettings("KLOVI_VOICE_CAPTURE=0\nKLOVI_QUICKNOTE_ACTIVATION=hold\n");
  {
    testing::ShellHome home;
    klovi::testing::writeFile(home.path("home/.config/klovi/env"), "KLOVI_VOICE_CAPTURE=0\n");
    AppModel model(home.seams());
    ASSERT_TRUE(model.stack());
    EXPECT_EQ(model.stack()->voiceCapture, nullptr);
    EXPECT_EQ(model.voiceMount(), nullptr);
    EXPECT_EQ(model.dictationMount(), nullptr);
  }
  ChildProcess app = start();
  ASSERT_TRUE(log_.await(app, "[app] ready")) << log_.text();
  EXPECT_TRUE(log_.said("[app] start-up: speech engines off (voice capture is switched off)"))
      << log_.text();
  // The combination is free for any other application.
  klovi::testing::XClient other(xvfb_.display());
  EXPECT_EQ(other.grab(XK_space, ControlMask | ShiftMask), 0);
  other.ungrabAll();
  app.kill(SIGTERM);
  EXPECT_TRUE(log_.await(app, "[app] quitting")) << log_.text();
  EXPECT_EQ(app.wait(), 0);
  EXPECT_FALSE(log_.said("[quicknote-hud]")) << log_.text();
}

}  // namespace
}  // namespace klovi::gui::app
