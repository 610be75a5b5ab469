// Two copies of the real klovi-app over one state folder that cannot meet on
// a session bus: with none at all, and with a bus each (two test-started
// `dbus-daemon --session`). Temporary home, state and XDG folders, the
// offscreen platform; the program's "[app] ..." lines on standard error are
// what the tests wait on.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"
#include "support/app_log.h"
#include "support/private_bus.h"
#include "support/process_home.h"

namespace klovi::gui::app {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() { testing::layProcessHome(tmp_); }

  // One desktop session's environment over the shared home and state
  // folder; `bus` none: no session bus at all.
  std::vector<std::string> env(const testing::PrivateBus* bus) const {
    std::vector<std::string> entries = {"PATH=" + (tmp_ / "bin") + ":/usr/bin:/bin",
                                        "HOME=" + (tmp_ / "home"),
                                        "KLOVI_STATE_DIR=" + (tmp_ / "state"),
                                        "KLOVI_DEV_REPO=" + (tmp_ / "root"),
                                        "XDG_CONFIG_HOME=" + (tmp_ / "home/.config"),
                                        "XDG_DATA_HOME=" + (tmp_ / "home/.local/share"),
                                        "XDG_STATE_HOME=" + (tmp_ / "home/.local/state"),
                                        "XDG_CACHE_HOME=" + (tmp_ / "home/.cache"),
                                        "XDG_RUNTIME_DIR=" + (tmp_ / "run"),
                                        "QT_QPA_PLATFORM=offscreen"};
    if (bus != nullptr) entries.push_back(bus->envEntry());
    return entries;
  }

  ChildProcess start(const testing::PrivateBus* bus) const {
    return ChildProcess({KLOVI_APP}, ChildOptions{.env = env(bus),
                                                  .in = Stdio::discard(),
                                                  .out = Stdio::discard(),
                                                  .err = Stdio::pipe()});
  }

  // Starts a copy and reads what it says until it ends or reports ready
  // (then it is killed: it must not have come up). Its lines and status.
  std::pair<std::string, int> startTurnedAway(const testing::PrivateBus* bus) const {
    ChildProcess copy = start(bus);
    std::string said;
    for (std::string line = copy.readErrLine(); !line.empty(); line = copy.readErrLine()) {
      said += line;
      if (line.rfind("[app] ready", 0) == 0) {
        copy.kill(SIGKILL);
        break;
      }
    }
    return {said, copy.wait()};
  }

  // The first copy runs; the second, which cannot hand over to it, says so
  // and ends 0 before any service starts; once the first is killed a third
  // on the second's session comes up at once.
  void expectOneCopyRuns(const testing::PrivateBus* first, const testing::PrivateBus* second) {
    testing::AppLog firstLog;
    std::optional<ChildProcess> running(start(first));
    ASSERT_TRUE(firstLog.await(*running, "[app] ready\n")) << firstLog.text();

    const auto [said, status] = startTurnedAway(second);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("[app] Klovi is already running (process " +
                        std::to_string(running->pid()) + ").\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("start-up:"), std::string::npos) << said;

    running->kill(SIGKILL);
    EXPECT_EQ(running->wait(), 128 + SIGKILL);
    running.reset();
    testing::AppLog nextLog;
    ChildProcess next = start(second);
    ASSERT_TRUE(nextLog.await(next, "[app] ready\n")) << nextLog.text();
    EXPECT_FALSE(nextLog.said("already running")) << nextLog.text();
    next.kill(SIGTERM);
    EXPECT_EQ(next.wait(), 0);
  }

  klovi::testing::TempDir tmp_;
};

TEST_F(SingleInstanceTest, WithNoSessionBusOnlyOneCopyRunsOverTheStateFolder) {
  expectOneCopyRuns(nullptr, nullptr);
}

TEST_F(SingleInstanceTest, WithASessionBusEachOnlyOneCopyRunsOverTheStateFolder) {
  testing::PrivateBus firstBus;
  testing::PrivateBus secondBus;
  expectOneCopyRuns(&firstBus, &secondBus);
}

}  // namespace
}  // namespace klovi::gui::app
