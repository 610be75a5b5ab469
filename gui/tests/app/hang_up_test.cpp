// A hang-up (the terminal klovi-app was started from closes, the session
// logs out) as the real program meets it on a private X server (Xvfb): an
// installation of its own whose delivery program, which the application
// runs from its start, starts a helper and then hangs. SIGHUP takes the
// road SIGTERM takes: the quit gates, every child ended, and the state
// folder left for the next start.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <string>

#include "klovi/app/env/instance_lock.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/testing/xvfb_server.h"
#include "support/app_log.h"
#include "support/private_bus.h"
#include "support/process_home.h"

namespace klovi::gui::app {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

TEST(HangUpTest, SighupQuitsWithStatusZeroEndingEveryChildAndFreeingTheStateFolder) {
  if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
  klovi::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started());
  klovi::testing::TempDir tmp;
  testing::layProcessHome(tmp);
  testing::PrivateBus bus;
  // The program's orphans come to this process, so that their end is an
  // event it can wait for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string started = tmp / "started.fifo";
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  const std::string program = testing::layHangingInstall(tmp, started);
  ChildProcess app(
      {program},
      ChildOptions{
          .env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + (tmp / "home"),
                                          "KLOVI_STATE_DIR=" + (tmp / "state"),
                                          "XDG_RUNTIME_DIR=" + (tmp / "run"), "QT_QPA_PLATFORM=xcb",
                                          xvfb.displayEnv(), bus.envEntry()},
          .in = Stdio::discard(),
          .out = Stdio::discard(),
          .err = Stdio::pipe()});
  testing::AppLog log;
  ASSERT_TRUE(log.await(app, "[app] window exposed")) << log.text();
  pid_t cli = 0;
  pid_t sleeper = 0;
  std::istringstream(klovi::testing::readFile(started)) >> cli >> sleeper;
  ASSERT_GT(sleeper, 0);

  app.kill(SIGHUP);
  EXPECT_TRUE(log.await(app, "[app] quitting")) << log.text();
  EXPECT_EQ(app.wait(), 0) << log.text();
  // The delivery program and its helper end, and nothing of its group is
  // left. (The bound only keeps a failing run from hanging.)
  auto ended = std::async(std::launch::async, [cli, sleeper] {
    (void)klovi::testing::waitForExit(cli);
    return klovi::testing::waitForExit(sleeper) == 128 + SIGKILL &&
           klovi::testing::reapProcessGroup(cli);
  });
  const bool over = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!over) ::kill(sleeper, SIGKILL);  // the wait above then reaps it
  ASSERT_TRUE(over) << "the helper outlived the application's quit";
  EXPECT_TRUE(ended.get()) << "nothing of the program's group lives";
  // The next start may take the state folder at once.
  EXPECT_TRUE(klovi::app::InstanceLock::take(platform::FileSystem::posix(), tmp / "state", 1))
      << "the state folder is still held";
}

}  // namespace
}  // namespace klovi::gui::app
