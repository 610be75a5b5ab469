// The recorder scripts' client against real shell scripts run through the
// spawner and real pipes; time is a manual clock that the test moves.
#include "klovi/app/recording/recorder_control_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <string>
#include <thread>

#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "script_root.h"

namespace klovi::app {
namespace {

using namespace std::chrono_literals;
using Error = RecorderControlError;

class RecorderControlClientTest : public ::testing::Test {
 protected:
  // The path of the stop script is empty unless a test needs it. The clients share the fixture's
  // environment and clock.
  RecorderControlClient client(const std::string& startBin, const std::string& stopBin = "") {
    return RecorderControlClient(startBin, stopBin, platform::FileSystem::posix(), env_, clock_);
  }
  // Writes the body as record-start and runs it with no overlay. A later call in the same test
  // replaces the script of the one before.
  [[nodiscard]] std::expected<std::string, Error> start(const std::string& body) {
    auto c = client(root_.script("record-start", body));
    return c.start({});
  }

  testing::ScriptRoot root_;
  // HOME is deliberately absent, so a script that sees it got it from the test program's own
  // environment.
  platform::FixedEnvironment env_{{{"PATH", "/usr/bin:/bin"}, {"KLOVI_TEST", "app"}},
                                  "/nonexistent"};
  // This clock moves only when a test advances it, so a slow machine cannot push a script over its
  // time limit.
  platform::ManualClock clock_;
};

TEST_F(RecorderControlClientTest, ScriptOutcomesGiveTheirResult) {
  struct Case {
    std::string body;
    std::expected<std::string, Error> result;
  };
  const std::string lid =
      "> \u274c **Lid closed with the built-in speakers as output.** The recording would miss "
      "the other side of the call.";
  const std::vector<Case> cases = {
      {"exit 0", ""},
      {"printf 'one\\ntwo'; exit 0", "one\ntwo"},
      {"echo '> \u26a0\ufe0f A recording is already in progress.'; exit 1",
       std::unexpected(Error::failed(1, "A recording is already in progress."))},
      {"echo '\u26a0\ufe0f warn first'; echo '\u274c refused'; exit 1",
       std::unexpected(Error::failed(1, "refused"))},
      {"echo '\u274c refused'; echo '\u26a0\ufe0f warn'; exit 4",
       std::unexpected(Error::failed(4, "refused"))},
      {"echo '" + lid + "'; exit 1",
       std::unexpected(Error::failed(
           1,
           "Lid closed with the built-in speakers as output. The recording would miss the other "
           "side of the call."))},
      {"echo '> \u274c ****'; echo ' \u274c  second  '; exit 1",
       std::unexpected(Error::failed(1, "second"))},
      {"echo first >&2; echo '  second line  ' >&2; echo >&2; exit 2",
       std::unexpected(Error::failed(2, "second line"))},
      {"exit 3", std::unexpected(Error::failed(3, "record-start exited 3"))},
      // A signal from elsewhere before the limit: its number is the status.
      {"kill -TERM $$", std::unexpected(Error::failed(SIGTERM, "record-start exited 15"))},
      // A marked line past the first 65,536 bytes of output is never seen.
      {"head -c 65536 /dev/zero | tr '\\0' x; echo; echo '\u274c late'; exit 1",
       std::unexpected(Error::failed(1, "record-start exited 1"))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(start(c.body), c.result) << c.body;
  }
}

TEST_F(RecorderControlClientTest, OutputPastTheCapIsDropped) {
  // Output beyond the cap must still be read and thrown away. If the client just stopped reading,
  // the pipe would fill, the writer would block and the script would never reach its exit.
  auto output = start("head -c 100000 /dev/zero | tr '\\0' y; head -c 30000 /dev/zero >&2; exit 0");
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, std::string(65536, 'y'));
}

TEST_F(RecorderControlClientTest, MissingOrUnrunnableScriptIsUnavailable) {
  const std::string plain = root_.script("record-stop", "exit 0", 0644);
  const std::string missing = root_.bin() + "/nothing";
  // An empty path, a missing file, a file without execute permission and a folder all give the
  // same error, which carries the path as it was passed. No script ran, so there is no standard
  // error to publish.
  for (const std::string& path : {std::string(), missing, plain, root_.bin()}) {
    auto c = client(path);
    EXPECT_EQ(c.start({}), std::unexpected(Error::unavailable(path))) << path;
    EXPECT_FALSE(c.diagnosticStderr());
  }
}

TEST_F(RecorderControlClientTest, ScriptsSeeTheApplicationEnvironmentUnderTheOverlay) {
  // HOME is set in this test program's own environment, never in the
  // application's as its Environment reports it.
  auto c = client(root_.script(
      "record-start",
      "printf '%s|%s|%s' \"$KLOVI_TEST\" \"${HOME-unset}\" \"${KLOVI_STATE_DIR-unset}\""));
  EXPECT_EQ(c.start({}), "app|unset|unset");
  // The overlay replaces a variable of the same name and adds new ones. The "-unset" form in the
  // script tells an unset variable from an empty one.
  EXPECT_EQ(c.start({{"KLOVI_TEST", "overlay"}, {"KLOVI_STATE_DIR", "/s"}}), "overlay|unset|/s");
}

TEST_F(RecorderControlClientTest, ScriptReadsEndOfFileAndGetsNoArguments) {
  // Standard input is at its end from the start. Otherwise cat would wait for input and "end"
  // would never be printed.
  EXPECT_EQ(start("echo \"$#\"; cat; echo end"), "0\nend\n");
}

TEST_F(RecorderControlClientTest, StandardErrorOfEveryEndedRunIsPublished) {
  auto c = client(root_.script("record-start", "echo '  noted  ' >&2; exit 0"));
  EXPECT_FALSE(c.diagnosticStderr());
  ASSERT_TRUE(c.start({}));
  // The text is published after a successful run too, with the surrounding blanks trimmed.
  EXPECT_EQ(c.diagnosticStderr(), "noted");
}

TEST_F(RecorderControlClientTest, HangingStartIsKilledAtItsLimit) {
  EXPECT_EQ(RecorderControlClient::kStartTimeout, 60);
  EXPECT_EQ(RecorderControlClient::kStopTimeout, 180);
  // The order matters: "stuck" is written before the signal, so it is already in the pipe when the
  // test goes on. With exec, sleep takes the place of the shell, so killing the script's process
  // ends the sleep as well.
  const std::string hang = "echo stuck >&2; echo > '" + root_.signalFifo() + "'; exec sleep 1000";
  auto c = client(root_.script("record-start", hang), root_.script("record-stop", hang));
  for (bool isStart : {true, false}) {
    std::stop_source cancel;
    auto run = std::async(std::launch::async, [&] {
      return isStart ? c.start({}, cancel.get_token()) : c.stop({}, cancel.get_token());
    });
    root_.awaitSignal();
    // Time may move only once the client is waiting on the clock. If it moved earlier, the client
    // could count its limit from the later time, and the single advance below would not reach it.
    clock_.awaitWaiters(1);
    // Cancelling the caller does not cut the script short.
    cancel.request_stop();
    clock_.advance(isStart ? 60s : 180s);
    // The result is a timeout and not a cancellation, although the stop was requested before the
    // limit passed.
    EXPECT_EQ(run.get(), std::unexpected(Error::timedOut()));
    EXPECT_EQ(c.diagnosticStderr(), "stuck");
  }
}

TEST_F(RecorderControlClientTest, DescendantHoldingThePipesGetsTheGraceOnly) {
  const std::string pidFile = root_.path("holder.pid");
  // The background sleep inherits the script's output pipes, so they do not reach end of file when
  // the script itself exits.
  auto c = client(root_.script("record-start", "sleep 1000 & echo $! > '" + pidFile +
                                                   "'; echo started; echo '\u26a0\ufe0f held'"));
  auto run = std::async(std::launch::async, [&] { return c.start({}); });
  // Moves time on until the run gives up on the held pipes: it must do so
  // once their grace has passed, whatever the holder does.
  int steps = 0;
  // Each step waits 1 ms of real time and moves the manual clock by 100 ms. Some steps may pass
  // before the script has even ended, so the count has a firm lower bound but no exact value.
  while (run.wait_for(1ms) != std::future_status::ready) {
    clock_.advance(100ms);
    ++steps;
  }
  // Twenty steps are 2 seconds of manual time, the least that must pass before the client gives up
  // on the pipes.
  EXPECT_GE(steps, 20);
  // The script exited with 0, so giving up on the pipes is not an error. What was read so far is
  // returned, with the warning line left as written.
  EXPECT_EQ(run.get(), "started\n\u26a0\ufe0f held\n");
  ::kill(std::stoi(klovi::testing::readFile(pidFile)), SIGKILL);
}

TEST(RecorderControlTextTest, DiagnosticLineCleansTheFirstMarkedLine) {
  // Lines without the sign are skipped. From the marked line the tab, quote mark, asterisks, sign
  // and trailing spaces are removed, also in the middle of the text, which leaves "x y".
  EXPECT_EQ(RecorderControlClient::diagnosticLine("\n\nplain\n\t> **\u26a0\ufe0f** x **y**  \n",
                                                  "\u26a0\ufe0f"),
            "x y");
  // A line with the sign but no text gives no value instead of an empty message.
  EXPECT_EQ(RecorderControlClient::diagnosticLine("> \u26a0\ufe0f\n", "\u26a0\ufe0f"),
            std::nullopt);
  EXPECT_EQ(RecorderControlClient::diagnosticLine("no marks", "\u274c"), std::nullopt);
}

TEST(RecorderControlTextTest, FailureMessageFallsBackToTheScriptName) {
  EXPECT_EQ(RecorderControlClient::failureMessage("", std::nullopt, "/a/b/record-stop", 9),
            "record-stop exited 9");
  // An empty string is treated like a missing one, so the message never comes out blank.
  EXPECT_EQ(RecorderControlClient::failureMessage("", "", "record-stop", 1),
            "record-stop exited 1");
  // Without a path the name part is empty and the leading space remains.
  EXPECT_EQ(RecorderControlClient::failureMessage("", std::nullopt, "", 2), " exited 2");
}

}  // namespace
}  // namespace klovi::app
