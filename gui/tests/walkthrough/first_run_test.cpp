// A whole first run, as a new user meets it: the application's main window
// over a real application model in a fresh temporary home, the build's own
// installation (the bundle's scripts, klovi-recorder, klovi-engine and the
// delivery program), a PulseAudio daemon of the test's own that the
// permission check and the first recording hear, a speech model and a
// summary model generated in that home, and an xdg-open first on the search
// path that writes down what it was asked to open. Every step is driven by
// the names a screen reader reads and by keys; what each step shows, and
// what the walkthrough leaves on disk, is checked as it goes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../destinations/screen_driving.h"
#include "find_accessible.h"
#include "ggml_model.h"
#include "klovi/app/env/login_launch.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/gui/app/main_window.h"
#include "klovi/gui/destinations/destination_picker.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/gui/walkthrough/first_note_step_view.h"
#include "klovi/gui/walkthrough/launch_at_login_step_view.h"
#include "klovi/gui/walkthrough/model_gate_step_view.h"
#include "klovi/gui/walkthrough/permission_step_view.h"
#include "klovi/gui/walkthrough/step_dots_view.h"
#include "klovi/gui/walkthrough/wizard_view.h"
#include "klovi/platform/desktop_opener.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/temp_dir.h"
#include "lock_holder.h"
#include "support/shell_home.h"

namespace klovi::gui::walkthrough {
namespace {

using gui::testing::visibleNamed;

namespace fs = std::filesystem;

// A bound that only keeps a broken run from hanging: each wait ends on
// what it waits for.
constexpr int kGuardMs = 240000;

// A file link's path as the opener is given it (the test's paths hold no
// other character that a link encodes).
std::string encoded(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ') {
      out += "%20";
    } else if (c == ':') {
      out += "%3A";
    } else {
      out += c;
    }
  }
  return out;
}

// The process environment of the run: the test's sound server, its own
// search path, temporary and settings folders, and no model hub or
// notification service to reach.
std::map<std::string, std::string> runVariables(const klovi::testing::PulseDaemon& daemon,
                                                const klovi::testing::TempDir& dir) {
  std::map<std::string, std::string> variables = {
      {"PATH", (dir / "bin") + ":/usr/bin:/bin"},
      {"TMPDIR", dir / "tmp"},
      {"XDG_CONFIG_HOME", dir / "xdg-config"},
      {"LANG", "C.UTF-8"},
      {"HF_ENDPOINT", "http://127.0.0.1:1"},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus")}};
  for (const std::string& entry : daemon.env()) {
    const auto eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (name == "PULSE_SERVER" || name == "XDG_RUNTIME_DIR") variables[name] = entry.substr(eq + 1);
  }
  return variables;
}

class FirstRunTest : public ::testing::Test {
 protected:
  FirstRunTest()
      : home_(app::testing::ShellHome::Options{.installed = true,
                                               .resourceRoot = KLOVI_APP_RESOURCE_ROOT,
                                               .variables = runVariables(daemon_, dir_)}) {
    for (const char* folder : {"bin", "tmp", "xdg-config"}) fs::create_directories(dir_ / folder);
    // The desktop's opener, as the first one on the search path: it writes
    // down each link and succeeds.
    klovi::testing::writeFile(dir_ / "bin/xdg-open",
                              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (dir_ / "opened") + "'\n");
    ::chmod((dir_ / "bin/xdg-open").c_str(), 0755);
  }

  void SetUp() override {
    ASSERT_TRUE(daemon_.started());
    // Another engine is preparing the models: the warm-up waits for it
    // until the test lets go, so the models step is met while it runs.
    fs::create_directories(velmarin());
    modelLoad_.emplace(velmarin() + "/.klovi-model-load.lock");
    ASSERT_EQ(modelLoad_->answer(), "held");
    // The default speech model and the on-device summary model, on disk
    // as a download leaves them (the summary model whole in size only).
    const std::string speech =
        velmarin() + "/sondrel-coreml/openai_whisper-large-v3-v20240930_turbo/ggml-model.bin";
    fs::create_directories(fs::path(speech).parent_path());
    engine::testing::writeGgmlModel(speech, engine::testing::narrowShape(), true, true);
    const std::string repo =
        home_.home() + "/.cache/huggingface/hub/models--bartowski--Llama-3.2-3B-Instruct-GGUF";
    const std::string commit = "0123456789abcdef0123456789abcdef01234567";
    fs::create_directories(repo + "/snapshots/" + commit);
    fs::create_directories(repo + "/refs");
    klovi::testing::writeFile(repo + "/refs/main", commit + "\n");
    const std::string weights =
        repo + "/snapshots/" + commit + "/Llama-3.2-3B-Instruct-Q4_K_M.gguf";
    klovi::testing::writeFile(weights, "GGUF");
    fs::resize_file(weights, 1'900'000'000);
  }

  std::string velmarin() const { return home_.home() + "/Documents/huggingface/models/velmarin"; }

  app::AppModel::Seams seams() {
    app::AppModel::Seams seams = home_.seams();
    // The program's own opener: xdg-open, found on the run's search path.
    seams.openLink = [this](const std::string& url) {
      return platform::openWithDesktopChecked(url, home_.variables().at("PATH"),
                                              platform::FileSystem::posix())
          .has_value();
    };
    return seams;
  }

  // The walkthrough as the window shows it now (a step change may build
  // the window's content anew).
  WizardView* wizard(app::MainWindow& window) { return window.findChild<WizardView*>(); }

  // Runs the event loop until the walkthrough shows `step`.
  bool reaches(app::MainWindow& window, std::string_view step) {
    return QTest::qWaitFor(
        [&] {
          WizardView* view = wizard(window);
          return view && view->stepID() == step && !model().isAdvancing();
        },
        kGuardMs);
  }
  static bool showsText(QWidget& root, const QString& text) {
    for (QLabel* label : root.findChildren<QLabel*>())
      if (label->isVisibleTo(&root) && label->text() == text) return true;
    return false;
  }
  static QAbstractButton* button(QWidget& root, const QString& name) {
    for (auto* b : root.findChildren<QAbstractButton*>())
      if (b->accessibleName() == name && b->isVisibleTo(&root) && b->isEnabled()) return b;
    return nullptr;
  }
  static QString dots(WizardView& view) {
    return view.findChild<StepDotsView*>()->accessibleName();
  }

  app::AppModel& model() { return *model_; }

  klovi::testing::PulseDaemon daemon_;
  klovi::testing::TempDir dir_;
  app::testing::ShellHome home_;
  std::optional<engine::testing::LockHolder> modelLoad_;
  std::optional<app::AppModel> model_;
};

TEST_F(FirstRunTest, AFreshHomeWalksEveryStepToItsFirstNoteAndTheHomeWindow) {
  const std::string notes = home_.home() + "/Meeting notes";
  fs::create_directories(notes);
  model_.emplace(seams());
  app::MainWindow window(model());
  gui::testing::showAndExpose(&window);

  // Destination: nothing chosen, Continue waits for a choice.
  ASSERT_TRUE(reaches(window, "destination"));
  WizardView* view = wizard(window);
  EXPECT_EQ(dots(*view), QStringLiteral("Step 1 of 6: Destination"));
  EXPECT_TRUE(showsText(*view, QStringLiteral("Welcome to Klovi")));
  EXPECT_FALSE(view->primaryButton()->isEnabled());
  auto* picker = view->findChild<destinations::DestinationPicker*>();
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->kind(), destinations::DestinationPicker::Kind::markdownFolder);
  destinations::testing::click(button(*view, QString::fromUtf8("Choose folder\u2026")));
  destinations::testing::chooseInPanel(picker->openPanel(), notes);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !picker->openPanel(); }, kGuardMs));
  // The desktop hands the window its activation back once the panel has
  // gone (the offscreen platform has no window manager to do it).
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_TRUE(view->primaryButton()->isEnabled());
  // The keyboard is back on "Choose folder…", which Return would press
  // again: it goes to Continue first.
  view->primaryButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(view, Qt::Key_Return);

  // Past the plug-in step (no Obsidian here) to the permission check.
  ASSERT_TRUE(reaches(window, "permissions"));
  view = wizard(window);
  EXPECT_EQ(dots(*view), QStringLiteral("Step 3 of 6: Permissions"));
  EXPECT_TRUE(visibleNamed(*view, QStringLiteral("Microphone: not checked yet")));
  EXPECT_TRUE(visibleNamed(*view, QStringLiteral("System audio: not checked yet")));
  EXPECT_TRUE(fs::exists(home_.home() + "/.config/klovi/destinations.json"));
  EXPECT_NE(klovi::testing::readFile(home_.home() + "/.config/klovi/env").find(notes),
            std::string::npos);
  ASSERT_EQ(view->primaryButton()->text(), QStringLiteral("Run the check"));
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !model().isAdvancing() && model().lastOutcome().has_value(); }, kGuardMs));
  ASSERT_EQ(model().lastOutcome(), klovi::app::StepOutcome::satisfied())
      << model().lastOutcome()->guidance;
  view = wizard(window);
  EXPECT_TRUE(visibleNamed(*view, QStringLiteral("Microphone: working")));
  EXPECT_TRUE(visibleNamed(*view, QStringLiteral("System audio: working")));
  EXPECT_TRUE(showsText(*view, QString::fromUtf8(PermissionStepView::kConfirmed)));
  ASSERT_EQ(view->primaryButton()->text(), QStringLiteral("Continue"));
  QTest::keyClick(view, Qt::Key_Return);

  // The models are still being prepared by the other engine: the step
  // shows the warm-up until it ends, then moves on by itself.
  ASSERT_TRUE(reaches(window, "models"));
  view = wizard(window);
  EXPECT_EQ(dots(*view), QStringLiteral("Step 4 of 6: Models"));
  EXPECT_TRUE(showsText(*view, QString::fromUtf8(ModelGateStepView::kTitle)));
  EXPECT_TRUE(visibleNamed(*view, QStringLiteral("Model preparation")));
  modelLoad_->release();
  ASSERT_TRUE(reaches(window, "launchAtLogin")) << wizard(window)->stepID();
  EXPECT_TRUE(fs::exists(velmarin() + "/.klovi-warmup-ok-large-v3-v20240930_turbo"));
  EXPECT_TRUE(fs::exists(velmarin() + "/.klovi-warmup-ok-llm-3b"));

  // Start at login: offered on, kept by Continue as the desktop's
  // autostart entry.
  view = wizard(window);
  EXPECT_EQ(dots(*view), QStringLiteral("Step 5 of 6: Startup"));
  auto* startup = view->findChild<LaunchAtLoginStepView*>();
  ASSERT_NE(startup, nullptr);
  EXPECT_TRUE(startup->toggle()->isChecked());
  const std::string entry = dir_ / "xdg-config/autostart/com.brenlow.klovi.desktop";
  EXPECT_FALSE(fs::exists(entry));
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(reaches(window, "firstNote"));
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_NE(klovi::testing::readFile(entry).find(
                "\nExec=\"" + home_.path("elsewhere/bin/klovi-app") + "\" " +
                std::string(klovi::app::LoginLaunch::kLoginLaunchArgument) + "\n"),
            std::string::npos)
      << klovi::testing::readFile(entry);

  // The first note: recorded through the record bar while both sides
  // speak, processed by the bundle's pipeline into the chosen folder.
  view = wizard(window);
  EXPECT_EQ(dots(*view), QStringLiteral("Step 6 of 6: First note"));
  auto* first = view->findChild<FirstNoteStepView*>();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->answers() >= 1; }, kGuardMs));
  EXPECT_EQ(first->destination(), FirstNoteStepView::Destination::folder);
  EXPECT_FALSE(view->primaryButton()->isVisible());
  QAbstractButton* start = button(*first, QStringLiteral("Start recording"));
  ASSERT_NE(start, nullptr);
  QTest::mouseClick(start, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return button(*first, QStringLiteral("Stop recording")) != nullptr; }, kGuardMs));
  const pid_t others = daemon_.play(
      "speakers", klovi::testing::makeSpeech(dir_ / "others.wav", "We ship on Friday."));
  const pid_t me = daemon_.play(
      "microphone", klovi::testing::makeSpeech(dir_ / "me.wav", "Anna writes the guide."));
  EXPECT_EQ(daemon_.waitPlayer(others), 0);
  EXPECT_EQ(daemon_.waitPlayer(me), 0);
  QTest::mouseClick(button(*first, QStringLiteral("Stop recording")), Qt::LeftButton);
  QPointer<FirstNoteStepView> watched(first);
  ASSERT_TRUE(QTest::qWaitFor([&] { return watched && watched->landed(); }, kGuardMs));

  // One note in the folder (the recording itself is kept in its hidden
  // recordings folder there).
  std::vector<std::string> landed;
  for (const auto& item : fs::directory_iterator(notes)) {
    if (item.path().extension() == ".md") landed.push_back(item.path());
  }
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_TRUE(showsText(*first, QStringLiteral("Your first note landed")));
  EXPECT_TRUE(visibleNamed(*first, QString::fromStdString(landed[0])));
  QAbstractButton* open = button(*first, QStringLiteral("Open your note"));
  ASSERT_NE(open, nullptr);
  QTest::mouseClick(open, Qt::LeftButton);
  ASSERT_TRUE(fs::exists(dir_ / "opened"));
  EXPECT_EQ(klovi::testing::readFile(dir_ / "opened"), "file://" + encoded(landed[0]) + "\n");
  // Its words are the generated model's (none) and the summary model's
  // weights are not real: the note says so, with the recording linked.
  const std::string note = klovi::testing::readFile(landed[0]);
  EXPECT_TRUE(note.starts_with("> [[" + notes + "/.recordings/")) << note;
  EXPECT_NE(note.find("## Summary\n\n> \u26a0\ufe0f **Summarization failed**"), std::string::npos)
      << note;
  EXPECT_NE(note.find("## \U0001f399\ufe0f Transcript\n"), std::string::npos) << note;

  // Finish: the home window takes the walkthrough's place.
  ASSERT_TRUE(view->primaryButton()->isVisible());
  ASSERT_EQ(view->primaryButton()->text(), QStringLiteral("Finish"));
  // The keyboard is on "Open your note", which Return would press again.
  view->primaryButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model().wizardCompleted(); }, kGuardMs));
  EXPECT_EQ(wizard(window), nullptr);
  EXPECT_NE(gui::testing::findByAccessibleName(&window, QStringLiteral("Home")), nullptr);

  klovi::app::UserDefaults defaults(platform::FileSystem::posix(),
                                    klovi::app::UserDefaults::defaultPath(home_.home()));
  EXPECT_TRUE(defaults.boolValue("wizard.completed"));
  EXPECT_EQ(defaults.object("wizard.currentIndex"), json::JSONValue::integer(6));
  EXPECT_TRUE(defaults.boolValue("wizard.launchAtLogin.offered"));
  const std::string log = klovi::testing::readFile(home_.stateDir() + "/onboarding.jsonl");
  for (const char* step : {"destination", "plugin", "permissions", "models", "firstNote"}) {
    EXPECT_NE(log.find("\"step_id\":\"" + std::string(step) + "\",\"outcome\":\"completed\""),
              std::string::npos)
        << step << "\n"
        << log;
  }
}

}  // namespace
}  // namespace klovi::gui::walkthrough
