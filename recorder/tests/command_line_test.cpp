// klovi-recorder's command line: the capture options' grammar as a table,
// and the real program's modes, usage text, refusals and exit statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/temp_dir.h"
#include "recorder_entry.h"
#include "support/recorder_process.h"
#include "support/recording_check.h"

namespace klovi::recorder {
namespace {

using testing::runRecorder;

// One list packs several parsing rules together. The output is given twice, and "--no-mic" stands
// where --log expects its file name, so a parser that looked for known options before taking
// values would go wrong here.
TEST(CaptureOptionsTest, GoodCommandLines) {
  auto parsed =
      parseArgs({"-o", "a.m4a", "--mic-uid", "usb", "--no-system", "--log", "--no-mic",
                 "--lockfile", "l", "--pidfile", "p", "--level-file", "lv", "--output", "b.m4a"});
  // The parser answers with a variant of Args, ShowUsage or UsageError. The fatal assertion
  // matters because std::get on the wrong alternative throws.
  ASSERT_TRUE(std::holds_alternative<Args>(parsed));
  const Args& args = std::get<Args>(parsed);
  EXPECT_EQ(args.output, "b.m4a");  // the last occurrence wins
  EXPECT_EQ(args.micUID, "usb");
  EXPECT_EQ(args.logPath, "--no-mic");  // a value is taken verbatim
  // The microphone stays on because "--no-mic" was used up as the log path. Only --no-system,
  // which stands in an option's place, switched its source off.
  EXPECT_TRUE(args.includeMic);
  EXPECT_FALSE(args.includeSystem);
  EXPECT_EQ(args.lockPath, "l");
  EXPECT_EQ(args.pidPath, "p");
  EXPECT_EQ(args.levelPath, "lv");
  EXPECT_FALSE(args.armed);

  // An armed start needs both FIFOs and takes no lock or pid file. The parser also accepts it with
  // both sources switched off, so it does not check that anything is left to record.
  auto armed = parseArgs({"--output", "q.m4a", "--armed", "--go-fifo", "g", "--status-fifo", "s",
                          "--no-mic", "--no-system"});
  ASSERT_TRUE(std::holds_alternative<Args>(armed));
  EXPECT_TRUE(std::get<Args>(armed).armed);
  EXPECT_EQ(std::get<Args>(armed).goFIFOPath, "g");

  // Help wins even after a complete capture line. In the second call -h comes before the unknown
  // option and ends the parse there; with the two the other way round the unknown option is
  // reported, as the error table below shows.
  EXPECT_TRUE(std::holds_alternative<ShowUsage>(parseArgs({"--output", "a.m4a", "--help"})));
  EXPECT_TRUE(std::holds_alternative<ShowUsage>(parseArgs({"-h", "--bogus"})));
}

TEST(CaptureOptionsTest, UsageErrors) {
  // Options are judged from left to right, so --bogus is reported although --help follows. The
  // checks between options, such as a missing output or FIFOs without --armed, concern lines whose
  // single options are all well formed. A bare --capture-active lacks its LOCK operand and so
  // falls through to this grammar as an unknown option.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "--output is required"},
      {{"--no-mic"}, "--output is required"},
      {{"-o"}, "-o requires a value"},
      {{"--output", "a.m4a", "--log"}, "--log requires a value"},
      {{"--output", "a.m4a", "--bogus", "--help"}, "unknown arg: --bogus"},
      {{"--capture-active"}, "unknown arg: --capture-active"},
      {{"--output", "a.m4a", "--armed", "--go-fifo", "g"},
       "--armed requires --go-fifo and --status-fifo"},
      {{"--output", "a.m4a", "--armed", "--go-fifo", "g", "--status-fifo", "s", "--pidfile", "p"},
       "--armed is quick-note-only: refuse --lockfile/--pidfile"},
      {{"--output", "a.m4a", "--go-fifo", "g"}, "--go-fifo/--status-fifo require --armed"},
  };
  // The expected message labels each row on failure. A result of the wrong kind ends the test,
  // while a wrong text lets the remaining rows run.
  for (const auto& [args, message] : cases) {
    auto parsed = parseArgs(args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << message;
    EXPECT_EQ(std::get<UsageError>(parsed).message, message);
  }
}

// Each test gets its own fixture object and so its own daemon, which is why a test may load sinks,
// change defaults or kill the server without disturbing the next. The recorder finds this daemon
// through the environment passed to each run.
class CommandLineTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
  // server.
  void SetUp() override { ASSERT_TRUE(daemon_.started()); }
  std::string at(const std::string& name) const { return daemon_.dir() + "/" + name; }

  klovi::testing::PulseDaemon daemon_;
};

TEST_F(CommandLineTest, HelpPrintsTheUsageTextExactly) {
  const auto run = runRecorder({"--output", "a.m4a", "--help"}, daemon_.env());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kUsageText);
  // Comparing with kUsageText alone would accept any edit to that constant, so the start is pinned
  // as a literal too. 56 is the literal's length with its trailing space; the two must change
  // together.
  EXPECT_EQ(std::string(kUsageText).substr(0, 56),
            "usage: klovi-recorder --output FILE.m4a [--mic-uid UID] ");
  // Alone too, and every mode is there with its operands.
  const auto alone = runRecorder({"--help"}, daemon_.env());
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.out, kUsageText);
  // Fragments ending in a newline also pin that nothing follows the mode on its usage line. Those
  // ending in a space leave the rest of the line free.
  for (const char* mode :
       {"[--pidfile FILE] [--log FILE]", "klovi-recorder --current-output\n",
        "klovi-recorder --list-outputs\n", "klovi-recorder --capture-active LOCK ",
        "klovi-recorder --notify TITLE BODY ", "klovi-recorder --withdraw-meeting-prompt ",
        "klovi-recorder --request-notif-auth\n", "klovi-recorder --notif-auth-status\n"}) {
    EXPECT_NE(alone.out.find(mode), std::string::npos) << mode;
  }
}

TEST_F(CommandLineTest, UsageErrorsExit64AndTouchNothing) {
  // The temporary stream is destroyed at the end of this statement, so "old" is flushed and the
  // file closed before any recorder runs.
  std::ofstream(at("kept.m4a")) << "old";
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"-o"}, "-o requires a value"},
      {{"--capture-active"}, "unknown arg: --capture-active"},
      {{"--output", at("kept.m4a"), "--go-fifo", "g"}, "--go-fifo/--status-fifo require --armed"},
  };
  for (const auto& [args, message] : cases) {
    const auto run = runRecorder(args, daemon_.env());
    EXPECT_EQ(run.status, 64) << message;
    // The whole of standard error is compared, so a refused command line may print its one message
    // and nothing else, not even a log line.
    EXPECT_EQ(run.err, std::string(message) + "\n");
    EXPECT_EQ(run.out, "");
  }
  // parseArgs reports a missing --output for an empty list, yet the program exits 0: it must
  // handle an empty command line before it reaches the capture grammar.
  EXPECT_EQ(testing::runRecorder({}, daemon_.env()).status, 0);  // routes a pending click
  // The third row named this existing file as its output. Unchanged content shows that the options
  // are refused before the output is opened or truncated.
  EXPECT_EQ(klovi::testing::readFile(at("kept.m4a")), "old");
}

TEST_F(CommandLineTest, OutputQueriesNameTheServersOutputs) {
  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-sink", "sink_name=second",
                           "sink_properties=device.description=speakers"}),
            0);
  // Another output of the very same name as the first.
  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-sink", "sink_name=third",
                           "sink_properties=device.description=Speakers"}),
            0);
  // --current-output is recognised although it stands second, where --notify would expect its
  // title. The order in which the program tries its modes decides this, not the order of the
  // arguments.
  const auto current = runRecorder({"--notify", "--current-output", "x"}, daemon_.env());
  EXPECT_EQ(current.status, 0);
  EXPECT_EQ(current.out, "Speakers\n");
  const auto list = runRecorder({"--list-outputs"}, daemon_.env());
  EXPECT_EQ(list.status, 0);
  // Case-insensitive and stable: the server's order among equal names,
  // which the device id and the server's own name tell apart.
  EXPECT_EQ(list.out,
            "Microphone (id 2, server name microphone)\n"
            "Speakers (id 1, server name speakers)\n"
            "speakers (id 3, server name second)\n"
            "Speakers (id 4, server name third)\n");
}

TEST_F(CommandLineTest, OutputQueriesFailWithoutAServer) {
  // The environment still points at the killed server, so both queries meet a failed lookup. They
  // must exit 1 with a message rather than print an empty answer.
  daemon_.kill(SIGKILL);
  const auto current = runRecorder({"--current-output"}, daemon_.env());
  EXPECT_EQ(current.status, 1);
  EXPECT_EQ(current.err, "current-output lookup failed: default output device lookup failed\n");
  const auto list = runRecorder({"--list-outputs"}, daemon_.env());
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err, "list-outputs failed: device-list lookup failed\n");
}

TEST_F(CommandLineTest, CaptureLockProbe) {
  // The probe creates a lock file that does not exist yet, and a lock nobody holds gives 1. An
  // extra operand is ignored.
  EXPECT_EQ(runRecorder({"--capture-active", at("new.lock"), "ignored"}, daemon_.env()).status, 1);
  EXPECT_TRUE(std::filesystem::exists(at("new.lock")));
  // The parent directory is missing, so the lock file cannot be created. Status 2 keeps "could not
  // tell" apart from the 1 above.
  EXPECT_EQ(runRecorder({"--capture-active", at("missing/x.lock")}, daemon_.env()).status, 2);
}

TEST_F(CommandLineTest, NotificationModesParseTheirArgumentsAndExitZero) {
  // Every row exits 0, bad arguments included, so standard error alone tells the outcomes apart.
  // "--no-prompt" after a lone title counts as the body, since no usage line appears. For a
  // withdrawal, a --before value of 0 or of thirteen digits is unreadable, and a second argument
  // after --before=12 is reported as a repeat whatever it says.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"--notify", "title"}, 0, "notify: usage --notify TITLE BODY [NOTE_PATH] [SOUND]\n"},
      // Without a session bus nothing can be posted.
      {{"--notify", "t", "--no-prompt"}, 0, "notify: unbundled process — skipping post\n"},
      {{"--notify", "t", "b", "--no-prompt"}, 0, "notify: unbundled process — skipping post\n"},
      {{"--notify", "t", "b", "javascript:x"},
       0,
       "notify: ignoring open target (not-an-absolute-path)\n"
       "notify: unbundled process — skipping post\n"},
      {{"--withdraw-meeting-prompt"}, 0, "notify: unbundled process — nothing to withdraw\n"},
      {{"--withdraw-meeting-prompt", "--before=0"},
       0,
       "notify: withdraw — unreadable --before, withdrawing nothing\n"},
      {{"--withdraw-meeting-prompt", "--before=1234567890123"},
       0,
       "notify: withdraw — unreadable --before, withdrawing nothing\n"},
      {{"--withdraw-meeting-prompt", "--before=12", "x"},
       0,
       "notify: withdraw — --before given twice, withdrawing nothing\n"},
      {{"--withdraw-meeting-prompt", "now"},
       0,
       "notify: withdraw — unrecognised argument, withdrawing nothing\n"},
      {{"-psn_0_1234"}, 0, "notify: unbundled process — nothing to route\n"},
  };
  for (const Case& c : cases) {
    const auto run = runRecorder(c.args, daemon_.env());
    EXPECT_EQ(run.status, c.status) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }
}

TEST_F(CommandLineTest, SelfTestLiteralsFirstRunTheirChecksWhateverFollows) {
  auto env = daemon_.env();
  // The addition goes into a copy of the environment and points the child's temporary directory
  // into the fixture's own.
  env.push_back("TMPDIR=" + daemon_.dir());
  // Only the end of the output is pinned, but it holds the totals, so adding or removing a
  // self-test check means changing the number here.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--selftest-armed", "--output", "x.m4a"}, "18/18 passed\n"},
      {{"--selftest-level", "x"}, "\n21/21 passed\nPASS\n"},
      {{"--selftest-notify-routing", "x"}, "\n391/391 passed\nPASS\n"},
  };
  for (const auto& [args, tail] : cases) {
    const auto run = runRecorder(args, env);
    EXPECT_EQ(run.status, 0) << args[0];
    // Without this check a shorter output would make the unsigned subtraction below wrap round,
    // and substr would throw. For example, 5 characters less the 13 of "18/18 passed\n" is no
    // small negative number but a huge offset.
    ASSERT_GE(run.out.size(), std::string(tail).size()) << args[0];
    EXPECT_EQ(run.out.substr(run.out.size() - std::string(tail).size()), tail) << args[0];
  }
  // Anywhere else a literal is no mode: a capture option it does not know.
  const auto late = runRecorder({"--output", at("a.m4a"), "--selftest-level"}, env);
  EXPECT_EQ(late.status, 64);
  EXPECT_EQ(late.err, "unknown arg: --selftest-level\n");
  EXPECT_EQ(late.out, "");
}

TEST_F(CommandLineTest, RefusalsBeforeRecording) {
  // The default input is the system output's own monitor: no microphone.
  ASSERT_EQ(daemon_.pactl({"set-default-source", "speakers.monitor"}), 0);
  auto noMic = runRecorder({"--output", at("a.m4a")}, daemon_.env());
  EXPECT_EQ(noMic.status, 1);
  // The log shares standard error with the refusal, so the text is searched for instead of
  // compared whole.
  EXPECT_NE(noMic.err.find("setup/start failed: no mic device\n"), std::string::npos);

  // An output path that is no file is left alone and refused.
  ASSERT_EQ(::mkfifo(at("pipe.m4a").c_str(), 0600), 0);
  // The default source is still the monitor, so without --no-mic this run could fail for want of a
  // microphone and prove nothing about the path.
  auto onPipe = runRecorder({"--output", at("pipe.m4a"), "--no-mic"}, daemon_.env());
  EXPECT_EQ(onPipe.status, 1);
  EXPECT_NE(onPipe.err.find("setup/start failed: "), std::string::npos);
  struct stat st;
  // lstat looks at the path itself, so a FIFO replaced by a regular file or a link would be
  // noticed.
  ASSERT_EQ(::lstat(at("pipe.m4a").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // --no-mic asks no permission and opens no level file.
  testing::RecorderProcess systemOnly(
      {"--output", at("b.m4a"), "--no-mic", "--level-file", at("level")}, daemon_.env());
  // Waiting for the ready line makes sure that SIGTERM reaches a running recording and tests its
  // orderly end, not an interrupted start.
  EXPECT_NE(systemOnly.waitForLog("ready, pid="), "");
  systemOnly.kill(SIGTERM);
  EXPECT_NE(systemOnly.waitForLog("finalize-ok b.m4a"), "");
  EXPECT_EQ(systemOnly.wait(), 0);
  // The counts are taken after the process has ended, when no further log line can appear.
  EXPECT_EQ(systemOnly.count("mic status post-request"), 0);
  EXPECT_EQ(systemOnly.count("level file"), 0);
  EXPECT_FALSE(std::filesystem::exists(at("level")));

  // A log file that cannot be opened leaves the log on standard error; a
  // server that cannot be reached is not taken for a refused microphone.
  daemon_.kill(SIGKILL);
  auto unreachable =
      runRecorder({"--output", at("c.m4a"), "--log", at("missing/run.log")}, daemon_.env());
  // An unreachable server has a status of its own, apart from the 1 of the two refused setups
  // above. This run comes last because the earlier ones need the daemon alive.
  EXPECT_EQ(unreachable.status, 69);
  EXPECT_NE(unreachable.err.find("log file unavailable (No such file or directory) — logging to "
                                 "stderr only: " +
                                 at("missing/run.log")),
            std::string::npos);
  EXPECT_NE(unreachable.err.find("auth: mic=2\n"), std::string::npos);
  EXPECT_NE(unreachable.err.find("no sound server (PulseAudio or PipeWire) can be reached: "),
            std::string::npos)
      << unreachable.err;
  EXPECT_EQ(unreachable.err.find("mic not authorized"), std::string::npos);
}

}  // namespace
}  // namespace klovi::recorder
