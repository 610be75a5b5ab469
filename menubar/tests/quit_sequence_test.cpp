// "Quit Klovi" through the controller: real stop scripts in a temporary
// home, the application played by a stand-in copied as klovi-app in the
// helper's desktop session, the recorder by one copied as klovi-recorder,
// and the 30 s deadline moved by hand. The watch's own ticks run on the
// event loop; the tests wait on what they change.
#include <gtest/gtest.h>

#include <QTest>
#include <csignal>
#include <filesystem>
#include <string>

#include "klovi/testing/file_contents.h"
#include "support/controller_fixture.h"
#include "support/fifo_line.h"
#include "support/script_home.h"

namespace klovi::menubar {
namespace {

using namespace std::chrono_literals;
using QuitTest = testing::ControllerFixture;
using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;
using testing::titleOf;

// The application: a stand-in named klovi-app whose session bus is the
// helper's, so that it counts as the desktop's running copy.
class Application {
 public:
  Application(const std::string& path, const std::string& busAddress)
      : process_(start(path, busAddress)) {
    EXPECT_EQ(process_.readLine(), "ready\n");
  }
  ChildProcess& process() { return process_; }

 private:
  static ChildProcess start(const std::string& path, const std::string& busAddress) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(KLOVI_MENUBAR_TEST_STANDIN, path);
    return ChildProcess(
        {path},
        ChildOptions{.env = std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + busAddress},
                     .in = Stdio::discard()});
  }
  ChildProcess process_;
};

std::string busOf(platform::Environment& env) { return *env.get("DBUS_SESSION_BUS_ADDRESS"); }

TEST_F(QuitTest, WithNothingRecordingTheApplicationIsAskedToQuitAndTheHelperFollows) {
  Application app(tmp_ / "apps/klovi-app", busOf(env_));
  // Another desktop session's copy is not this helper's to end.
  Application elsewhere(tmp_ / "other/klovi-app", "unix:path=/elsewhere");
  auto& controller = start();
  // The row acts from the event loop, as after a panel's click.
  quitRow()->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return quits_ == 1; }, 30'000));
  EXPECT_EQ(app.process().wait(), 128 + SIGTERM);
  EXPECT_FALSE(controller.quitSequence().watching());
  EXPECT_TRUE(platform::ProcessTable::system().startedAt(elsewhere.process().pid()).has_value())
      << "another session's copy runs on";
}

TEST_F(QuitTest, ALiveRecordingIsStoppedOnceBeforeTheApplicationIsAsked) {
  testing::Standin recorder(tmp_ / "install/bin/klovi-recorder");
  recordingSince(recorder, 10s);
  // The stop ends the recorder and its state file, as record-stop does,
  // and counts its runs.
  testing::writeScript(tmp_ / "home/.local/bin/klovi-record-stop",
                       "echo run >> '" + (tmp_ / "stops") + "'\nkill -TERM " +
                           std::to_string(recorder.pid()) + "\nrm -f '" + state() +
                           "/recording-state'\n");
  Application app(tmp_ / "apps/klovi-app", busOf(env_));
  auto& controller = start();
  EXPECT_EQ(titleOf(quitRow()), "Stop recording and quit Klovi");
  quitRow()->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return quits_ == 1; }, 30'000));
  EXPECT_EQ(recorder.process().wait(), 128 + SIGTERM);
  EXPECT_EQ(app.process().wait(), 128 + SIGTERM);
  EXPECT_EQ(klovi::testing::readFile(tmp_ / "stops"), "run\n");
  EXPECT_TRUE(catcher_.alerts().empty());
  (void)controller;
}

TEST_F(QuitTest, AStopAlreadyRunningIsAdoptedNotRunTwice) {
  testing::Standin recorder(tmp_ / "install/bin/klovi-recorder");
  recordingSince(recorder, 10s);
  const std::string gate = tmp_ / "gate";
  ASSERT_TRUE(testing::makeFifo(gate));
  testing::writeScript(tmp_ / "home/.local/bin/klovi-record-stop",
                       "echo run >> '" + (tmp_ / "stops") + "'\nread line < '" + gate +
                           "'\nkill -TERM " + std::to_string(recorder.pid()) + "\nrm -f '" +
                           state() + "/recording-state'\n");
  auto& controller = start();
  controller.stopRecording();
  EXPECT_EQ(controller.scripts().inFlight(), RecorderScriptRole::stop);
  controller.quit();
  klovi::testing::writeFile(gate, "go\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return quits_ == 1; }, 30'000));
  EXPECT_EQ(klovi::testing::readFile(tmp_ / "stops"), "run\n");
}

TEST_F(QuitTest, AStopThatFailsLeavesTheHelperRunningAfterThirtySeconds) {
  testing::Standin recorder(tmp_ / "install/bin/klovi-recorder");
  recordingSince(recorder, 10s);
  testing::writeScript(tmp_ / "home/.local/bin/klovi-record-stop",
                       "echo '> ❌ The recorder would not stop.'\nexit 1\n");
  Application app(tmp_ / "apps/klovi-app", busOf(env_));
  auto& controller = start();
  controller.quit();
  ASSERT_TRUE(catcher_.awaitCount(1));
  EXPECT_EQ(catcher_.alerts()[0].message, "klovi-record-stop failed");
  ASSERT_TRUE(controller.quitSequence().watching());
  clock_.advance(29s);
  controller.quitSequence().tick();
  EXPECT_TRUE(controller.quitSequence().watching());
  clock_.advance(1s);
  controller.quitSequence().tick();
  EXPECT_FALSE(controller.quitSequence().watching());
  EXPECT_EQ(quits_, 0);
  // The application was never asked: it still runs.
  EXPECT_TRUE(platform::ProcessTable::system().startedAt(app.process().pid()).has_value());
  // The stop was not tried again.
  EXPECT_EQ(catcher_.alerts().size(), 1u);
}

TEST_F(QuitTest, AStartInFlightIsWaitedForThenTheRecordingStopped) {
  testing::Standin recorder(tmp_ / "install/bin/klovi-recorder");
  recordingSince(recorder, 10s);
  const std::string gate = tmp_ / "gate";
  ASSERT_TRUE(testing::makeFifo(gate));
  testing::writeScript(tmp_ / "home/.local/bin/klovi-record-start",
                       "read line < '" + gate +
                           "'\necho '> ⚠️ A recording is already in progress. "
                           "Stop it first.'\n");
  testing::writeScript(tmp_ / "home/.local/bin/klovi-record-stop",
                       "echo run >> '" + (tmp_ / "stops") + "'\nkill -TERM " +
                           std::to_string(recorder.pid()) + "\nrm -f '" + state() +
                           "/recording-state'\n");
  auto& controller = start();
  // The recording is live, so the menu offers no start: a hotkey's would
  // stop it. The start is run straight away.
  controller.startRecording();
  EXPECT_EQ(controller.scripts().inFlight(), RecorderScriptRole::start);
  controller.quit();
  controller.quitSequence().tick();
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "stops")) << "no stop while the start runs";
  klovi::testing::writeFile(gate, "go\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return quits_ == 1; }, 30'000));
  EXPECT_EQ(klovi::testing::readFile(tmp_ / "stops"), "run\n");
  ASSERT_EQ(catcher_.alerts().size(), 1u);
  EXPECT_EQ(catcher_.alerts()[0].message, "klovi-record-start");
}

}  // namespace
}  // namespace klovi::menubar
