// A walkthrough left half-way by a real quit: klovi-app as a child process
// on a private X server (Xvfb) in a desktop session of the test's own (its
// session bus and accessibility bus, in a runtime folder of its own), over a temporary home whose
// meeting destination is set; its walkthrough read and its buttons pressed over AT-SPI as a screen
// reader's user does, and SIGTERM as the session's end sends it. Each start shows the step the one
// before it stood on. A quit while the permission check records ends that check's capture: the
// build's own klovi-recorder over a PulseAudio daemon of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "atspi_tree.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/testing/accessibility_session.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/xvfb_server.h"
#include "support/app_log.h"
#include "support/permission_capture.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
// A bound that only keeps a broken run from hanging.
constexpr int kGuardMs = 60000;

class WalkthroughQuitTest : public ::testing::Test {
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
    std::filesystem::create_directories(home_.path("tmp"));
    // A Markdown folder as the meeting destination, with the settings
    // file pointing at it: the destination step's goal is met.
    home_.configureReadyDestination();
  }

  // `more`: further variables.
  ChildProcess start(const std::vector<std::string>& more = {}) {
    log_ = {};
    // The session's runtime folder, bus and accessibility switch; the
    // user's home and state are the test's.
    std::vector<std::string> env;
    for (const std::string& entry : session_->applicationEnvironment()) {
      if (!entry.starts_with("HOME=") && !entry.starts_with("PATH=")) env.push_back(entry);
    }
    for (const std::string& entry : std::vector<std::string>{
             "PATH=/usr/bin:/bin", "HOME=" + home_.home(), "KLOVI_STATE_DIR=" + home_.stateDir(),
             "KLOVI_DEV_REPO=" + home_.root(), "TMPDIR=" + home_.path("tmp"), xvfb_->displayEnv(),
             "QT_QPA_PLATFORM=xcb"}) {
      env.push_back(entry);
    }
    env.insert(env.end(), more.begin(), more.end());
    return ChildProcess(
        {KLOVI_APP},
        ChildOptions{
            .env = env, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::pipe()});
  }

  // Whether the application's walkthrough comes to read `step` (its step
  // dots' name) to a screen reader.
  bool shows(const std::string& step) {
    std::vector<gui::testing::AccessibleNode> tree;
    const bool found = QTest::qWaitFor(
        [&] {
          tree = gui::testing::atspiTree(session_->sessionBusAddress(), "Klovi");
          return std::any_of(tree.begin(), tree.end(),
                             [&](const auto& node) { return node.name == step; });
        },
        kGuardMs);
    if (!found) {
      for (const auto& node : tree) {
        if (node.name.starts_with("Step ")) ADD_FAILURE() << "shown: " << node.name;
      }
    }
    return found;
  }
  bool press(const std::string& button) {
    return QTest::qWaitFor(
        [&] {
          return gui::testing::pressAccessible(session_->sessionBusAddress(), "Klovi",
                                               "push button", button);
        },
        kGuardMs);
  }
  // SIGTERM, as the session's end sends it: the application says it quits
  // and ends with status 0.
  void terminate(ChildProcess& app) {
    app.kill(SIGTERM);
    EXPECT_TRUE(log_.await(app, "[app] quitting")) << log_.text();
    EXPECT_EQ(app.wait(), 0) << log_.text();
  }
  std::optional<json::JSONValue> stored(const char* key) {
    klovi::app::UserDefaults defaults(platform::FileSystem::posix(),
                                      klovi::app::UserDefaults::defaultPath(home_.home()));
    return defaults.object(key);
  }

  testing::ShellHome home_;
  std::optional<klovi::testing::XvfbServer> xvfb_;
  std::optional<klovi::testing::AccessibilitySession> session_;
  testing::AppLog log_;
};

TEST_F(WalkthroughQuitTest, AStepReachedOrReviewedBeforeSigtermIsTheStepTheNextStartShows) {
  ChildProcess first = start();
  ASSERT_TRUE(log_.await(first, "[app] ready")) << log_.text();
  ASSERT_TRUE(shows("Step 1 of 6: Destination")) << log_.text();
  // Continue: past the plug-in step (no Obsidian here) to the permissions.
  ASSERT_TRUE(press("Continue")) << log_.text();
  ASSERT_TRUE(shows("Step 3 of 6: Permissions")) << log_.text();
  terminate(first);
  EXPECT_EQ(stored("wizard.currentIndex"), json::JSONValue::integer(2));

  ChildProcess second = start();
  ASSERT_TRUE(log_.await(second, "[app] ready")) << log_.text();
  EXPECT_TRUE(shows("Step 3 of 6: Permissions")) << log_.text();
  // Back twice, to review the destination, then the session ends again.
  ASSERT_TRUE(press("Back")) << log_.text();
  ASSERT_TRUE(shows("Step 2 of 6: Plugin")) << log_.text();
  ASSERT_TRUE(press("Back")) << log_.text();
  ASSERT_TRUE(shows("Step 1 of 6: Destination")) << log_.text();
  terminate(second);
  EXPECT_EQ(stored("wizard.currentIndex"), json::JSONValue::integer(0));
  EXPECT_EQ(stored("wizard.furthestIndex"), json::JSONValue::integer(2));

  // The reviewed step, with the folder chosen before: Continue goes on to
  // where the walkthrough had come.
  ChildProcess third = start();
  ASSERT_TRUE(log_.await(third, "[app] ready")) << log_.text();
  EXPECT_TRUE(shows("Step 1 of 6: Destination")) << log_.text();
  ASSERT_TRUE(press("Continue")) << log_.text();
  EXPECT_TRUE(shows("Step 3 of 6: Permissions")) << log_.text();
  terminate(third);
}

// SIGTERM while "Run the check" records: the application stops the capture
// rather than recording on to its end. The check gives no verdict, the
// recorder heard its signal and ended, and neither its folder nor its hold
// on the capture lock is left behind.
TEST_F(WalkthroughQuitTest, SigtermDuringThePermissionCheckEndsItsCaptureAtOnce) {
  klovi::testing::PulseDaemon daemon;
  ASSERT_TRUE(daemon.started());
  // The build's own recorder in the installation.
  std::filesystem::create_directories(home_.root() + "/bin");
  std::filesystem::create_symlink(std::string(KLOVI_APP_RESOURCE_ROOT) + "/bin/klovi-recorder",
                                  home_.root() + "/bin/klovi-recorder");
  ChildProcess app = start({"PULSE_SERVER=" + daemon.server()});
  ASSERT_TRUE(log_.await(app, "[app] ready")) << log_.text();
  ASSERT_TRUE(shows("Step 1 of 6: Destination")) << log_.text();
  ASSERT_TRUE(press("Continue")) << log_.text();
  ASSERT_TRUE(shows("Step 3 of 6: Permissions")) << log_.text();
  ASSERT_TRUE(press("Run the check")) << log_.text();

  // The recorder records: its log says it is ready. A second name for the
  // log keeps what it writes after its folder goes.
  std::optional<std::filesystem::path> folder;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        folder = testing::permissionCheckFolder(home_.path("tmp"));
        return folder && klovi::testing::readFile(*folder / "capture.log").find("ready, pid=") !=
                             std::string::npos;
      },
      kGuardMs))
      << log_.text();
  const std::string kept = home_.path("capture.log");
  std::filesystem::create_hard_link(*folder / "capture.log", kept);
  const pid_t recorder = std::stoi(klovi::testing::readFile(*folder / "capture.pid"));

  terminate(app);
  // A check run to its end stores its verdict; this one was stopped.
  EXPECT_EQ(stored("permission.lastStatusCode"), std::nullopt);
  testing::expectCaptureStopped(kept, recorder, home_.path("tmp"), home_.stateDir());
}

}  // namespace
}  // namespace klovi::gui::app
