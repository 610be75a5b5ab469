// The recorder scripts as the helper runs them: real executables in a
// temporary home and resource roots, their output and exit read for real,
// the alerts shown as real message boxes (which the test dismisses as a
// user would), and the time moved by hand for the deadlines.
#include "klovi/menubar/recorder_scripts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <csignal>
#include <filesystem>
#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "support/alert_catcher.h"
#include "support/fifo_line.h"
#include "support/script_home.h"

namespace klovi::menubar {
namespace {

using namespace std::chrono_literals;
using Alert = testing::AlertCatcher::Alert;
using Role = RecorderScriptRole;

// Members are built in the order they are declared and torn down in reverse. scripts_ is set up
// from the folders, environment, clock, alerts and counter above it, so it has to stay the last
// one.
class RecorderScriptsTest : public ::testing::Test {
 protected:
  // The folder hangs off HOME and is not on the PATH given below, so a script found here was
  // looked up by its full place.
  std::string wrapper(const char* name) const {
    return tmp_ / ("home/.local/bin/" + std::string(name));
  }
  std::string bundled(const char* name) const { return tmp_ / ("root/bin/" + std::string(name)); }

  // Blocks, running events, until no script is in flight.
  bool awaitIdle() {
    // The 30 seconds are real time, apart from clock_. A timeout gives false, so callers assert
    // the result before they look at what the run left behind.
    return QTest::qWaitFor([&] { return !scripts_.inFlight().has_value(); }, 30'000);
  }

  klovi::testing::TempDir tmp_;
  // KLOVI_TEMPLATE_ID has a value of its own here so that a test can tell a variable inherited
  // from the helper from one set for a single launch. PATH is what lets the scripts find sleep,
  // head and tr.
  platform::FixedEnvironment env_{{{"HOME", tmp_ / "home"},
                                   {"PATH", "/usr/bin:/bin"},
                                   {"KLOVI_TEMPLATE_ID", "from-the-helper"}}};
  // This clock moves only through advance(), so a slow machine cannot bring a deadline closer.
  platform::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1))};
  std::vector<std::string> traced_;
  // The callback writes into traced_, which is why that vector is declared first.
  Alerts alerts_{[this](std::string_view line) { traced_.emplace_back(line); }};
  testing::AlertCatcher catcher_;
  int refreshes_ = 0;
  // The two roots are separate folders, so a resolved path shows which of them answered. refresh
  // only counts, and tests compare the count before and after a step.
  RecorderScripts scripts_{RecorderScripts::Setup{
      .fs = platform::FileSystem::posix(),
      .env = env_,
      .clock = clock_,
      .alerts = alerts_,
      .resourceRoot = tmp_ / "root",
      .installResourceRoot = tmp_ / "prefix",
      .refresh = [this] { ++refreshes_; },
  }};
};

// Scripts are added from the last place searched to the first, then taken away again. The same
// RecorderScripts object answers throughout, so the lookup has to read the disk at each call and
// keep no earlier answer.
TEST_F(RecorderScriptsTest, TheUsersWrapperComesFirstThenTheResourceRootThenTheInstall) {
  // The two arguments are two file names: the first is looked for in the user's folder, the second
  // in the bin folder of each root.
  EXPECT_EQ(scripts_.resolve("klovi-record-start", "record-start"), std::nullopt);
  testing::writeScript(tmp_ / "prefix/bin/record-start", "exit 0\n");
  EXPECT_EQ(scripts_.resolve("klovi-record-start", "record-start"),
            tmp_ / "prefix/bin/record-start");
  testing::writeScript(bundled("record-start"), "exit 0\n");
  EXPECT_EQ(scripts_.resolve("klovi-record-start", "record-start"), bundled("record-start"));
  testing::writeScript(wrapper("klovi-record-start"), "exit 0\n");
  EXPECT_EQ(scripts_.resolve("klovi-record-start", "record-start"), wrapper("klovi-record-start"));
  // A wrapper that cannot be run is passed over.
  ::chmod(wrapper("klovi-record-start").c_str(), 0644);
  EXPECT_EQ(scripts_.resolve("klovi-record-start", "record-start"), bundled("record-start"));
  std::filesystem::remove(bundled("record-start"));
  // A new folder normally carries execute bits, so a check of those bits alone would accept it.
  // The lookup must also ask what kind of file it is, then go on to the next place.
  std::filesystem::create_directory(bundled("record-start"));
  EXPECT_EQ(scripts_.resolve("klovi-record-start", "record-start"),
            tmp_ / "prefix/bin/record-start")
      << "a folder is no script";
}

TEST_F(RecorderScriptsTest, AMissingScriptIsToldAndStartsNothing) {
  EXPECT_EQ(scripts_.start(""), RecorderScriptLaunch::failed());
  EXPECT_EQ(scripts_.stop(), RecorderScriptLaunch::failed());
  // Both refusals are told, one box for each launch, and each names the user's script and not the
  // name used in the roots.
  EXPECT_EQ(catcher_.alerts(),
            (std::vector<Alert>{
                {true, "klovi-record-start not found", "Reinstall Klovi to restore it."},
                {true, "klovi-record-stop not found", "Reinstall Klovi to restore it."}}));
  EXPECT_FALSE(scripts_.inFlight().has_value());
  // The trace joins the box's two texts with a colon, so the log line holds all that the user was
  // shown.
  EXPECT_EQ(traced_.front(), "alert: klovi-record-start not found: Reinstall Klovi to restore it.");
}

TEST_F(RecorderScriptsTest, AScriptThatCannotBeStartedIsToldAndClearsNothing) {
  // The first call makes a runnable file and the second swaps its text for one that names a
  // missing interpreter. The lookup therefore still accepts it, and the failure comes only when it
  // is run.
  testing::writeScript(wrapper("klovi-record-start"), "");
  klovi::testing::writeFile(wrapper("klovi-record-start"), "#!/nonexistent/interpreter\n");
  EXPECT_EQ(scripts_.start(""), RecorderScriptLaunch::failed());
  ASSERT_EQ(catcher_.alerts().size(), 1u);
  EXPECT_TRUE(catcher_.alerts()[0].warning);
  EXPECT_EQ(catcher_.alerts()[0].message, "Failed to run klovi-record-start");
  // Only the path is looked for, so the rest of the text may be reworded without breaking this
  // test.
  EXPECT_NE(catcher_.alerts()[0].informative.find(wrapper("klovi-record-start")), std::string::npos)
      << catcher_.alerts()[0].informative;
  // A failed launch must leave the latch open, or every later launch would be answered as busy.
  EXPECT_FALSE(scripts_.inFlight().has_value());
}

TEST_F(RecorderScriptsTest, HeadlinesAndExitStatusesBecomeOneAlertEach) {
  // On exit 0 only a warning line gives a box, a plain one. On any other status the failure line
  // wins, then the warning line, then a sentence with the status. In the third case the first
  // failure line holds nothing but asterisks and is skipped, and the warning after it loses to
  // "the real reason".
  const struct {
    // One body writes its headline to standard error, so both output streams have to be read. The
    // body that kills itself with TERM shows that a signal's number, 15, is told in place of an
    // exit status.
    const char* body;
    bool stop;
    // Without a value the run must stay silent, as a success with no warning line does.
    std::optional<Alert> alert;
  } cases[] = {
      {"echo '> ⚠️ A recording is already in progress. Stop it first.'\nexit 0\n", false,
       Alert{false, "klovi-record-start", "A recording is already in progress. Stop it first."}},
      {"echo '> ❌ **Lid closed with the built-in speakers as output.** The recording would miss "
       "the other side of the call.' >&2\nexit 1\n",
       false,
       Alert{true, "klovi-record-start failed",
             "Lid closed with the built-in speakers as output. The recording would miss the other "
             "side of the call."}},
      {"echo '> ❌ **'\necho '> ⚠️ later'\necho '> ❌ the real reason'\nexit 1\n", false,
       Alert{true, "klovi-record-start failed", "the real reason"}},
      {"echo '> ⚠️ only a warning'\nexit 3\n", false,
       Alert{true, "klovi-record-start failed", "only a warning"}},
      {"exit 2\n", true,
       Alert{true, "klovi-record-stop failed",
             "klovi-record-stop exited 2. See the transcription log."}},
      {"kill -TERM $$\n", true,
       Alert{true, "klovi-record-stop failed",
             "klovi-record-stop exited 15. See the transcription log."}},
      {"echo '> 🔴 **Recording started** — 10:04'\nexit 0\n", false, std::nullopt},
      {"echo '> ⚠ a bare sign'\nexit 0\n", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The catcher keeps its alerts across the cases, so each case counts from here.
    const std::size_t before = catcher_.alerts().size();
    testing::writeScript(wrapper(c.stop ? "klovi-record-stop" : "klovi-record-start"), c.body);
    const auto launch = c.stop ? scripts_.stop() : scripts_.start("");
    ASSERT_EQ(launch, RecorderScriptLaunch::spawned()) << c.body;
    // The role is set before start() or stop() returns. No event has been handled yet, so even a
    // script that ends at once is still in flight here.
    EXPECT_EQ(scripts_.inFlight(), c.stop ? Role::stop : Role::start);
    ASSERT_TRUE(awaitIdle()) << c.body;
    if (c.alert) {
      // The box is awaited apart from the latch, as an idle latch alone does not prove that the
      // box has been caught.
      ASSERT_TRUE(catcher_.awaitCount(before + 1)) << c.body;
      EXPECT_EQ(catcher_.alerts().back(), *c.alert) << c.body;
    }
    // No second alert comes for the same run.
    QTest::qWait(0);
    EXPECT_EQ(catcher_.alerts().size(), before + (c.alert ? 1 : 0)) << c.body;
  }
}

TEST_F(RecorderScriptsTest, WhileOneRunsEveryOtherLaunchIsBusyAndSilent) {
  const std::string gate = tmp_ / "gate";
  ASSERT_TRUE(testing::makeFifo(gate));
  // Opening a FIFO for reading blocks until a writer comes, so the script stays alive for exactly
  // as long as the test wants, with no sleep to tune.
  testing::writeScript(wrapper("klovi-record-stop"), "read line < '" + gate + "'\nexit 0\n");
  testing::writeScript(wrapper("klovi-record-start"), "exit 0\n");
  ASSERT_EQ(scripts_.stop(), RecorderScriptLaunch::spawned());
  // The answer carries the role of the script that is running, not of the one asked for: a start
  // refused during a stop gives busy(stop).
  EXPECT_EQ(scripts_.start(""), RecorderScriptLaunch::busy(Role::stop));
  EXPECT_EQ(scripts_.stop(), RecorderScriptLaunch::busy(Role::stop));
  EXPECT_TRUE(catcher_.alerts().empty());
  klovi::testing::writeFile(gate, "go\n");
  ASSERT_TRUE(awaitIdle());
  // The same call that was refused above now goes through, so the latch was released by the end of
  // the stop.
  EXPECT_EQ(scripts_.start(""), RecorderScriptLaunch::spawned());
  ASSERT_TRUE(awaitIdle());
  EXPECT_TRUE(catcher_.alerts().empty());
}

TEST_F(RecorderScriptsTest, AStartCarriesItsTemplateAndAStopTheHelpersEnvironment) {
  const std::string seen = tmp_ / "seen";
  // The form ${NAME-unset} prints "unset" only for a variable that does not exist, and nothing for
  // an empty one, so the two can be told apart in the file.
  testing::writeScript(
      wrapper("klovi-record-start"),
      "printf '%s|%s\\n' \"${KLOVI_TEMPLATE_ID-unset}\" \"$HOME\" >> '" + seen + "'\n");
  testing::writeScript(wrapper("klovi-record-stop"),
                       "printf '%s\\n' \"${KLOVI_TEMPLATE_ID-unset}\" >> '" + seen + "'\n");
  // Each run is awaited before the next. Otherwise the next launch would be busy, and the order of
  // the appended lines would not be fixed.
  ASSERT_EQ(scripts_.start(""), RecorderScriptLaunch::spawned());
  ASSERT_TRUE(awaitIdle());
  ASSERT_EQ(scripts_.start("builtin.one-on-one"), RecorderScriptLaunch::spawned());
  ASSERT_TRUE(awaitIdle());
  ASSERT_EQ(scripts_.stop(), RecorderScriptLaunch::spawned());
  ASSERT_TRUE(awaitIdle());
  const std::string home = tmp_ / "home";
  // The first line starts with the bar: a start without a template sets the variable to empty and
  // hides the helper's value. The stop's line shows that value untouched.
  EXPECT_EQ(klovi::testing::readFile(seen),
            "|" + home + "\nbuiltin.one-on-one|" + home + "\nfrom-the-helper\n");
}

TEST_F(RecorderScriptsTest, AHungScriptStopsBlockingAfter180SecondsAndStillTellsItsFailure) {
  const std::string gate = tmp_ / "gate";
  const std::string running = tmp_ / "running";
  ASSERT_TRUE(testing::makeFifo(gate));
  ASSERT_TRUE(testing::makeFifo(running));
  // The script reports that it is up, then waits at the gate and makes its headline from the line
  // it reads there, so the test decides both when it fails and with what words.
  testing::writeScript(wrapper("klovi-record-start"), "echo up > '" + running + "'\nread line < '" +
                                                          gate + "'\necho \"> ❌ $line\"\nexit 1\n");
  ASSERT_EQ(scripts_.start(""), RecorderScriptLaunch::spawned());
  // Running its own file, so the wrapper can be replaced under it below.
  ASSERT_EQ(testing::readFifoLine(running), "up");
  // At 179 s the script is still in flight and one second later it is released, so the limit
  // counts as reached at exactly 180 s. Deadlines are looked at only when checkDeadlines() is
  // called.
  clock_.advance(179s);
  scripts_.checkDeadlines();
  EXPECT_EQ(scripts_.inFlight(), Role::start);
  // The count is taken just before the limit, so refreshes from the launch itself do not pass for
  // the one due at the release.
  const int before = refreshes_;
  clock_.advance(1s);
  scripts_.checkDeadlines();
  EXPECT_EQ(scripts_.inFlight(), std::nullopt) << "released, and left running";
  EXPECT_GT(refreshes_, before);

  // A new start runs; the old one's late failure is told and leaves the
  // new one's latch alone.
  const std::string second = tmp_ / "second";
  // The second script needs a gate of its own, or the line meant for the old script could be read
  // by the new one.
  ASSERT_TRUE(testing::makeFifo(second));
  testing::writeScript(wrapper("klovi-record-start"), "read line < '" + second + "'\nexit 0\n");
  ASSERT_EQ(scripts_.start(""), RecorderScriptLaunch::spawned());
  klovi::testing::writeFile(gate, "finally failed\n");
  ASSERT_TRUE(catcher_.awaitCount(1));
  EXPECT_EQ(catcher_.alerts()[0], (Alert{true, "klovi-record-start failed", "finally failed"}));
  // The end of a released run must not clear a latch that now belongs to another run, though both
  // have the start role.
  EXPECT_EQ(scripts_.inFlight(), Role::start);
  klovi::testing::writeFile(second, "go\n");
  ASSERT_TRUE(awaitIdle());
}

TEST_F(RecorderScriptsTest, AGrandchildOnThePipeHoldsTheCompletionForTwoSecondsAtMost) {
  const std::string pidFile = tmp_ / "grandchild";
  // The background sleep inherits the script's output, so the pipe gives no end of file when the
  // script exits. Reading until the end would last 600 seconds.
  testing::writeScript(
      wrapper("klovi-record-start"),
      "echo '> ❌ told before the grandchild'\nsleep 600 &\necho $! > '" + pidFile + "'\nexit 1\n");
  ASSERT_EQ(scripts_.start(""), RecorderScriptLaunch::spawned());
  // The script's exit arrives as an event; the pipe stays open meanwhile,
  // so the completion waits on the clock, one second a turn here.
  int turns = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (!scripts_.inFlight()) return true;
        // The clock waits for the pid file, which the script writes just before it exits. At most
        // 100 s are added, well below the 180 s limit, so the release seen here cannot be the one
        // for a hung script.
        if (std::filesystem::exists(pidFile) && turns++ < 100) {
          clock_.advance(1s);
          scripts_.checkDeadlines();
        }
        return false;
      },
      30'000));
  ASSERT_TRUE(catcher_.awaitCount(1));
  EXPECT_EQ(catcher_.alerts()[0],
            (Alert{true, "klovi-record-start failed", "told before the grandchild"}));
  EXPECT_GE(turns, 2) << "at least the 2 s of grace passed on the clock";
  const pid_t grandchild = std::stoi(klovi::testing::readFile(pidFile));
  // Signal 0 delivers nothing and only asks whether the process exists. The kill after it keeps
  // the sleep from outliving the test.
  EXPECT_EQ(::kill(grandchild, 0), 0) << "the grandchild is not waited for, nor ended";
  ::kill(grandchild, SIGKILL);
}

TEST_F(RecorderScriptsTest, ATalkativeScriptIsReadToItsEndAndItsFirst64KiBKept) {
  // 1 MiB of output before the headline: the pipe never fills, and the
  // headline past the kept bytes is not seen.
  testing::writeScript(wrapper("klovi-record-stop"),
                       "head -c 1048576 /dev/zero | tr '\\0' 'x'\necho\necho '> ❌ too late'\n"
                       "exit 4\n");
  // A reader that stopped after its 64 KiB (65,536 bytes) would leave the script blocked on a full
  // pipe, and the wait below would time out.
  ASSERT_EQ(scripts_.stop(), RecorderScriptLaunch::spawned());
  ASSERT_TRUE(awaitIdle());
  ASSERT_TRUE(catcher_.awaitCount(1));
  // The failure line comes after 1,048,576 other bytes and is lost, so the text falls back to the
  // exit status.
  EXPECT_EQ(catcher_.alerts()[0].informative,
            "klovi-record-stop exited 4. See the transcription log.");
}

}  // namespace
}  // namespace klovi::menubar
