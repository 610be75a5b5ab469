// klovi-app started again over a first run that was finished: the real
// program on a private X server (Xvfb) in a desktop session of the test's
// own (its session bus and accessibility bus), over a temporary home whose
// walkthrough is complete and which an earlier start of the program has
// already used. Its General tab is read and driven over AT-SPI as a screen
// reader's user does: "Startup & updates" is there, its login switch
// writes and removes the XDG autostart entry, and "Open Autostart Folder" shows
// the autostart folder through the file manager on the session bus (a stub
// that owns org.freedesktop.FileManager1 and writes down each call), or,
// with none there, opens the folder with the desktop's opener (a recording
// xdg-open first on the search path).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../history/file_manager_desk.h"
#include "atspi_tree.h"
#include "klovi/gui/general/startup_updates_section.h"
#include "klovi/testing/accessibility_session.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/xvfb_server.h"
#include "screen_grabs.h"
#include "support/app_log.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

namespace fs = std::filesystem;
using general::StartupUpdatesSection;
using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
// A bound that only keeps a broken run from hanging.
constexpr int kGuardMs = 60000;

class ReturningStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    if (::access(kBusLauncher, X_OK) != 0) {
      GTEST_SKIP() << "at-spi2-core is not installed (scripts/bootstrap)";
    }
    xvfb_.emplace();
    ASSERT_TRUE(xvfb_->started());
    session_.emplace();
    ASSERT_TRUE(session_->started());
    home_.configureReadyDestination();
    home_.setDefault("wizard.completed", "true");
    fs::create_directories(home_.path("bin"));
    // The desktop's opener: writes its arguments, one a line, whole or not
    // at all.
    klovi::testing::writeFile(home_.path("bin/xdg-open"),
                              "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + opened() +
                                  ".part\"\nmv \"" + opened() + ".part\" \"" + opened() + "\"\n");
    fs::permissions(home_.path("bin/xdg-open"), fs::perms::owner_all);
  }

  std::string opened() const { return home_.path("opened"); }
  std::string autostart() const { return home_.home() + "/.config/autostart"; }
  std::string entry() const { return autostart() + "/com.brenlow.klovi.desktop"; }

  ChildProcess start(const std::vector<std::string>& args = {}) {
    log_ = {};
    // The session's runtime folder, bus and accessibility switch; the
    // user's home, configuration and search path are the test's.
    const std::vector<std::string> own = {"PATH=" + home_.path("bin") + ":/usr/bin:/bin",
                                          "HOME=" + home_.home(),
                                          "XDG_CONFIG_HOME=" + home_.home() + "/.config",
                                          "KLOVI_STATE_DIR=" + home_.stateDir(),
                                          "KLOVI_DEV_REPO=" + home_.root(),
                                          xvfb_->displayEnv(),
                                          "QT_QPA_PLATFORM=xcb"};
    std::vector<std::string> env;
    for (const std::string& entry : session_->applicationEnvironment()) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      if (std::none_of(own.begin(), own.end(),
                       [&](const std::string& o) { return o.starts_with(name); })) {
        env.push_back(entry);
      }
    }
    env.insert(env.end(), own.begin(), own.end());
    std::vector<std::string> argv = {KLOVI_APP};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess(
        argv,
        ChildOptions{
            .env = env, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::pipe()});
  }
  // SIGTERM, as the session's end sends it.
  void terminate(ChildProcess& app) {
    app.kill(SIGTERM);
    EXPECT_TRUE(log_.await(app, "[app] quitting")) << log_.text();
    EXPECT_EQ(app.wait(), 0) << log_.text();
  }

  std::vector<gui::testing::AccessibleNode> tree() {
    return gui::testing::atspiTree(session_->sessionBusAddress(), "Klovi");
  }
  // Whether the application comes to read an object named `name` to a
  // screen reader (any role).
  bool reads(const std::string& name) {
    return QTest::qWaitFor(
        [&] {
          const auto nodes = tree();
          return std::any_of(nodes.begin(), nodes.end(),
                             [&](const auto& node) { return node.name == name; });
        },
        kGuardMs);
  }
  bool press(const std::string& role, const std::string& name) {
    return QTest::qWaitFor(
        [&] {
          return gui::testing::pressAccessible(session_->sessionBusAddress(), "Klovi", role, name);
        },
        kGuardMs);
  }
  // The login switch reads as a check box.
  bool flipLoginSwitch() { return press("check box", StartupUpdatesSection::kLaunchAtLogin); }
  bool openLoginItems() { return press("push button", StartupUpdatesSection::kOpenLoginItems); }

  // The whole screen, grabbed by another client, kept under the build
  // folder's screenshots/.
  void keepScreenshot(const std::string& name) {
    const std::string shot = home_.path(name + ".png");
    const auto grabbed = klovi::testing::runProcess(
        {KLOVI_GUI_SCREEN_GRAB, shot}, "",
        {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", xvfb_->displayEnv(), "HOME=" + home_.home(),
         "XDG_RUNTIME_DIR=" + runtime_.path(),
         // No bus: with none named, libdbus would fork the grab to
         // autolaunch one for the display.
         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime_ / "no-bus")});
    ASSERT_EQ(grabbed.status, 0) << grabbed.err;
    const QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(gui::testing::distinctColours(image), 20);
    const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/general"));
    ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
    const QString target = kept.filePath(QString::fromStdString(name + ".png"));
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(QString::fromStdString(shot), target));
  }

  testing::ShellHome home_;
  klovi::testing::TempDir runtime_;
  std::optional<klovi::testing::XvfbServer> xvfb_;
  std::optional<klovi::testing::AccessibilitySession> session_;
  history::testing::FileManagerDesk desk_;
  testing::AppLog log_;
};

TEST_F(ReturningStartTest, TheGeneralTabsStartupBlockIsThereAndDrivesTheLoginItem) {
  // The start after "Finish" left its state (user defaults, the settings
  // file, the state folder) as any start does.
  {
    ChildProcess first = start();
    ASSERT_TRUE(log_.await(first, "[app] window exposed")) << log_.text();
    terminate(first);
  }
  desk_.startFileManager(session_->sessionBusAddress());

  // Started again, on the block as the settings search finds it.
  ChildProcess app = start({"--setting", "general.launch-at-login"});
  ASSERT_TRUE(log_.await(app, "[app] ready")) << log_.text();
  ASSERT_TRUE(reads(StartupUpdatesSection::kTitle)) << log_.text();
  const auto nodes = tree();
  for (const char* name : {StartupUpdatesSection::kLaunchAtLogin,
                           StartupUpdatesSection::kAutoUpdate, "Share anonymous analytics"}) {
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) {
      return n.name == name;
    })) << name;
  }
  keepScreenshot("app_startup_updates");

  // On: the entry starts this program at login; off: it is gone.
  ASSERT_TRUE(flipLoginSwitch());
  if (!QTest::qWaitFor([&] { return fs::exists(entry()); }, 3000)) {
    for (const auto& e : fs::recursive_directory_iterator(home_.home())) ADD_FAILURE() << e.path();
    for (const auto& node : tree()) {
      if (node.name.find("Launch") != std::string::npos)
        ADD_FAILURE() << node.role << " | " << node.name << " | " << node.description;
    }
    app.kill(SIGTERM);
    log_.await(app, "nothing");
    ADD_FAILURE() << log_.text();
    return;
  }
  EXPECT_NE(klovi::testing::readFile(entry()).find(std::string("\nExec=\"") + KLOVI_APP +
                                                   "\" --launched-at-login\n"),
            std::string::npos)
      << klovi::testing::readFile(entry());
  ASSERT_TRUE(flipLoginSwitch());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fs::exists(entry()); }, kGuardMs));

  // A folder in the entry's place: the wish fails, and the caption names
  // where login items are kept.
  fs::create_directories(entry() + "/inside");
  ASSERT_TRUE(flipLoginSwitch());
  EXPECT_TRUE(
      reads("This computer wouldn\u2019t add Klovi to the programs started at login. Add it in the "
            "autostart folder, "
            "~/.config/autostart."))
      << log_.text();
  keepScreenshot("app_startup_updates_refused");

  // "Open Autostart Folder" shows the folder through the file manager on the bus.
  ASSERT_TRUE(openLoginItems());
  EXPECT_EQ(desk_.heard(), "ShowItems startup=\nuri file://" + autostart() + "\nend\n");
  EXPECT_FALSE(fs::exists(opened()));
  // With no file manager there, the desktop's opener opens the folder.
  desk_.stop();
  ASSERT_TRUE(openLoginItems());
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(opened()); }, kGuardMs));
  EXPECT_EQ(klovi::testing::readFile(opened()), autostart() + "\n");
  terminate(app);
}

}  // namespace
}  // namespace klovi::gui::app
