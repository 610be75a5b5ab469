// The application and the real helper together, as an install lays them
// out: klovi-app in <prefix>/bin beside klovi-menubar, the resource root's
// bin/ linking the helper with its version file beside the link. The
// application launches the helper once its walkthrough is done, and a later
// start of the application finds that copy current and leaves it running.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "klovi/platform/process_exit_watch.h"
#include "klovi/platform/process_table.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/keyring_session.h"
#include "support/helper_desktop.h"

namespace klovi::menubar {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

class HelperLaunchTest : public ::testing::Test {
 protected:
  HelperLaunchTest() {
    namespace fs = std::filesystem;
    const std::string prefix = session_.root() + "/install";
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/share/klovi/bin");
    fs::copy_file(KLOVI_APP, prefix + "/bin/klovi-app");
    fs::copy_file(KLOVI_MENUBAR_BINARY, helper());
    fs::create_symlink("../../../bin/klovi-menubar", prefix + "/share/klovi/bin/klovi-menubar");
    klovi::testing::writeFile(prefix + "/share/klovi/bin/klovi-menubar.version", "0.1.0\n");
    klovi::testing::writeFile(prefix + "/share/klovi/bin/record-start", "#!/bin/sh\nexit 0\n");
    fs::permissions(prefix + "/share/klovi/bin/record-start", fs::perms::owner_all);
    fs::create_directories(session_.home() + "/.config/klovi");
    klovi::testing::writeFile(session_.home() + "/.config/klovi/user-defaults.json",
                              "{\"wizard.completed\":true}");
  }

  std::string helper() const { return session_.root() + "/install/bin/klovi-menubar"; }

  ChildProcess startApp() {
    std::vector<std::string> env = session_.environment();
    env.push_back("KLOVI_STATE_DIR=" + session_.root() + "/state");
    env.push_back("QT_QPA_PLATFORM=offscreen");
    return ChildProcess(
        {session_.root() + "/install/bin/klovi-app"},
        ChildOptions{
            .env = env, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::pipe()});
  }

  // The running copies of the install's helper.
  std::vector<platform::ProcessInfo> helpers() const {
    std::vector<platform::ProcessInfo> found;
    for (auto& process : platform::ProcessTable::system().ownProcesses()) {
      if (process.executable == helper()) found.push_back(process);
    }
    return found;
  }

  klovi::testing::KeyringSession session_{klovi::testing::KeyringSession::Service::none};
};

TEST_F(HelperLaunchTest, TheApplicationLaunchesTheHelperOnceAndKeepsTheCurrentCopy) {
  ASSERT_TRUE(session_.started());
  {
    ChildProcess app = startApp();
    ASSERT_TRUE(testing::awaitErrLine(app, "[menubar] launched").has_value());
    ASSERT_TRUE(testing::awaitErrLine(app, "[app] ready").has_value());
    app.kill(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
  }
  const auto launched = helpers();
  ASSERT_EQ(launched.size(), 1u);

  // The next start finds the copy of its own version running.
  {
    ChildProcess app = startApp();
    const auto found = testing::awaitErrLine(app, "[menubar] menubar helper: ");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, "[menubar] menubar helper: alreadyRunning bundleURL=" + helper() + "\n");
    app.kill(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
  }
  const auto still = helpers();
  ASSERT_EQ(still.size(), 1u);
  EXPECT_EQ(still[0].pid, launched[0].pid);
  EXPECT_EQ(still[0].startedAt, launched[0].startedAt);

  // SIGTERM ends the helper; it is no child of the test's, so its end is
  // watched through its pid.
  std::promise<void> ended;
  auto watch = platform::watchProcessExit(still[0].pid, [&] { ended.set_value(); });
  ASSERT_TRUE(platform::ProcessTable::system()
                  .signal(still[0].pid, still[0].startedAt, SIGTERM)
                  .has_value());
  EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  watch();
}

}  // namespace
}  // namespace klovi::menubar
