// The import process runner against real child processes: small scripts as
// the bundle's import scripts, and the real engine's usage-line for the
// failure ledger line.
#include "klovi/app/imports/import_process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <thread>

#include "import_fixture.h"
#include "klovi/app/imports/import_log.h"
#include "klovi/app/imports/import_progress_signal.h"
#include "klovi/app/imports/import_result_line.h"
#include "klovi/app/imports/usage_ledger_append.h"
#include "klovi/json/parser.h"
#include "klovi/platform/clock.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using klovi::testing::readFile;
using klovi::testing::writeFile;

// The exit code comes first: anything but 0, or no exit code, is a failure whatever was printed.
// With exit 0, the last output line that is a JSON object decides, and without such a line the
// import still counts as landed.
TEST(ImportResultLineTest, OutcomeFollowsExitAndTheLastObjectLine) {
  // Traced: in the second row "not json" is passed over and the queued object before it decides;
  // in the third the later object wins over the earlier one. A relative "n/a.md" is dropped, which
  // leaves a landing without a target, and "queued":false does not count as queued. Arrays and
  // plain strings are JSON but not objects. The rows with \r\n and \xE2\x80\xA8 (U+2028 in UTF-8)
  // show that both end a line.
  const struct {
    std::optional<int> exit;
    const char* out;
    ImportJobOutcome outcome;
  } cases[] = {
      {0, "log\n{\"written\":\"/n/a.md\"}\n", ImportJobOutcome::landed("/n/a.md")},
      {0, "{\"queued\":true}\nnot json\n", ImportJobOutcome::queued()},
      {0, "{\"written\":\"/n/a.md\"}\n{\"queued\":true}", ImportJobOutcome::queued()},
      {0, "{\"written\":\"n/a.md\"}", ImportJobOutcome::landed()},
      {0, "", ImportJobOutcome::landed()},
      {0, "[1,2]\n\"text\"", ImportJobOutcome::landed()},
      {0, "{\"queued\":false,\"written\":\"/n/b.md\"}", ImportJobOutcome::landed("/n/b.md")},
      {0, "{\"queued\":true}\r\n{\"written\":\"/n/c.md\"}\r\n",
       ImportJobOutcome::landed("/n/c.md")},
      {0, "{\"written\":\"/n/d.md\"}\xE2\x80\xA8junk", ImportJobOutcome::landed("/n/d.md")},
      {1, "{\"queued\":true}", ImportJobOutcome::failed()},
      {std::nullopt, "{\"queued\":true}", ImportJobOutcome::failed()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImportResultLine::outcome(c.exit, c.out), c.outcome) << c.out;
  }
}

// Parsing and logging are decided separately: a line may carry a signal and be logged, carry none
// and be logged, or be kept out of the log even though its percent was rejected.
TEST(ImportProgressSignalTest, ParsesProgressLinesAndKeepsPercentsOutOfTheLog) {
  using Kind = ImportProgressSignal::Kind;
  // Percents are whole numbers up to 100, so 101, 4.5 and -3 give no signal, yet their prefix
  // still keeps them out of the log. The phase line may have spaces after it but no further word.
  // The [summarize] tag is found in mid-line too, and the words after it choose between a download
  // and plain summarizing.
  const struct {
    const char* line;
    std::optional<ImportProgressSignal> signal;
    bool logged;
  } cases[] = {
      {"klovi-transcribe-progress: 42", ImportProgressSignal{Kind::percent, 42}, false},
      {"  klovi-transcribe-progress:\t100 ", ImportProgressSignal{Kind::percent, 100}, false},
      {"klovi-transcribe-progress: 101", std::nullopt, false},
      {"klovi-transcribe-progress: 4.5", std::nullopt, false},
      {"klovi-transcribe-progress: -3", std::nullopt, false},
      {"klovi-import-phase: summarizing   ", ImportProgressSignal{Kind::summarizing}, true},
      {"klovi-import-phase: summarizing now", std::nullopt, true},
      {"x [summarize] model ready", ImportProgressSignal{Kind::summarizing}, true},
      {"[summarize] downloading model 40%", ImportProgressSignal{Kind::downloadingSummarizer},
       true},
      {"something else", std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImportProgressSignal::parse(c.line), c.signal) << c.line;
    EXPECT_EQ(ImportProgressSignal::isLogged(c.line), c.logged) << c.line;
  }
}

// Only the first line of the engine's output is considered, and it has to match the job in status,
// marker and source. This keeps a line about another run out of the ledger.
TEST(ImportProcessRunnerTest, FailureLedgerLineMustDescribeThisFailedRun) {
  const ImportJob job{"IMPORT_5_1000", "/a.m4a", ImportFileKind::audio, 5};
  const std::string good =
      R"({"status":"failed","marker":"IMPORT_5_1000","source":"import-audio"})";
  // The text after the first line break is cut off.
  EXPECT_EQ(ImportProcessRunner::failureLedgerLine(good + "\nmore", job), good);
  // The empty first line is what gets judged, so the good line behind it is not found.
  EXPECT_EQ(ImportProcessRunner::failureLedgerLine("\n" + good, job), std::nullopt);
  // From here each case spoils one field of the good line: the marker, then the status, then the
  // source.
  EXPECT_EQ(ImportProcessRunner::failureLedgerLine(
                R"({"status":"failed","marker":"IMPORT_5_1001","source":"import-audio"})", job),
            std::nullopt);
  EXPECT_EQ(ImportProcessRunner::failureLedgerLine(
                R"({"status":"ok","marker":"IMPORT_5_1000","source":"import-audio"})", job),
            std::nullopt);
  EXPECT_EQ(ImportProcessRunner::failureLedgerLine(
                R"({"status":"failed","marker":"IMPORT_5_1000","source":"import"})", job),
            std::nullopt);
}

// Turns the runner's callbacks into blocking calls, so that a test reads as a sequence. A callback
// that never comes shows up as a hanging test, not as a failed expectation.
class RunnerTest : public ::testing::Test, protected testing::ImportFixture {
 protected:
  // Blocks until the completion callback delivers the outcome. The callback refers to the promise
  // on this stack frame, so the function must not return before it has been called, and a second
  // call would throw, because a promise takes one value.
  ImportJobOutcome run(ImportProcessRunner& runner, const ImportJob& job,
                       std::shared_ptr<testing::RecordedProgress> progress) {
    std::promise<ImportJobOutcome> result;
    runner.run(job, progress, [&](ImportJobOutcome outcome) { result.set_value(outcome); });
    return result.get_future().get();
  }
  // Recording a failure is a step of its own, apart from run(), and waits in the same way. The
  // callback carries no result, so tests look at the ledger file to see what happened.
  void recordFailure(ImportProcessRunner& runner, const ImportJob& job) {
    std::promise<void> done;
    runner.recordFailure(job, [&] { done.set_value(); });
    done.get_future().get();
  }

  // The two markers differ, so what is done to one job, such as a cancel, can be told apart from
  // the other.
  const ImportJob text_{"IMPORT_1700000000_42000", "/in/call.vtt", ImportFileKind::transcript,
                        1700000000};
  const ImportJob audio_{"IMPORT_1700000000_42001", "/in/talk.m4a", ImportFileKind::audio,
                         1700000000};
};

// The script checks its verb, keeps a copy of the manifest and its path for the checks below,
// reports progress on standard error and prints the result on standard output. A wrong verb would
// exit with 9 and turn the outcome into a failure.
TEST_F(RunnerTest, ALandedImportReportsProgressLogsLinesAndRemovesItsManifest) {
  script("klovi-import",
         "[[ $1 == apply ]] || exit 9\n"
         "cp \"$2\" \"$STATE/manifest.json\"\n"
         "printf '%s' \"$2\" > \"$STATE/manifest-path\"\n"
         "echo 'klovi-transcribe-progress: 42' >&2\n"
         "echo 'klovi-import-phase: summarizing' >&2\n"
         "printf 'two\\r\\n' >&2\n"
         "echo '{\"written\":\"/notes/Call.md\"}'");
  ImportProcessRunner runner(env_, sys_, refusals_);
  auto progress = std::make_shared<testing::RecordedProgress>();
  EXPECT_EQ(run(runner, text_, progress), ImportJobOutcome::landed("/notes/Call.md"));
  // The line "two" is no progress signal, so it adds no event; it appears in the log alone.
  EXPECT_EQ(progress->events(), (std::vector<std::string>{"started", "pct 42", "summarizing"}));
  EXPECT_GT(progress->pid(), 0);
  // The manifest lived in TMPDIR, under its fixed name.
  const auto manifestPath = readFile(state_ / "manifest-path");
  EXPECT_TRUE(manifestPath.starts_with(tmp_.path() + "/klovi-import-manifest-")) << manifestPath;
  EXPECT_TRUE(manifestPath.ends_with(".json")) << manifestPath;
  // This reads the script's copy, because the runner has removed the original by the time the
  // outcome arrives.
  const auto manifest = json::parseValue(readFile(state_ / "manifest.json"));
  ASSERT_TRUE(manifest);
  const auto& keys = *manifest->objectValue();
  // With the count fixed at four, the lookups below cover the whole manifest, and an extra key
  // would fail here.
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(*keys.at("input_path").stringValue(), "/in/call.vtt");
  EXPECT_EQ(*keys.at("run_marker").stringValue(), text_.marker);
  EXPECT_EQ(*keys.at("format").stringValue(), "auto");
  EXPECT_EQ(*keys.at("destination").objectValue()->at("type").stringValue(), "inbox");
  EXPECT_TRUE(tmpFiles().empty());
  const auto log = this->log();
  // The search starts at the bracket that closes the time stamp, so the test does not depend on
  // the time.
  EXPECT_NE(log.find("] import IMPORT_1700000000_42000: importing /in/call.vtt\n"),
            std::string::npos);
  EXPECT_NE(log.find(": klovi-import-phase: summarizing\n"), std::string::npos);
  // The script ended this line with \r\n; a carriage return left in the log would stand before the
  // line break and break the match.
  EXPECT_NE(log.find(": two\n"), std::string::npos);
  EXPECT_EQ(log.find("klovi-transcribe-progress"), std::string::npos);
  EXPECT_NE(log.find(": finished: ok (exit 0)\n"), std::string::npos);
}

// A progress whose started() returns only once the script has printed its
// first progress line: a reader already running would report that line
// before the start, and the start would then overwrite its status.
class LateStart : public testing::RecordedProgress {
 public:
  explicit LateStart(std::string printed) : printed_(std::move(printed)) {}
  // The wait has no limit of its own: a script that never creates the file would hang the test
  // here. The event is recorded after the wait, so a percent reported in the meantime would stand
  // before "started" in the list.
  void started(pid_t pid) override {
    while (!std::filesystem::exists(printed_)) std::this_thread::yield();
    RecordedProgress::started(pid);
  }

 private:
  // The file that the script touches after its first progress line.
  std::string printed_;
};

TEST_F(RunnerTest, TheStartIsReportedBeforeAnyProgressLine) {
  // The touch follows the echo, so once the file exists the progress line has already been written
  // to the pipe.
  script("klovi-import",
         "echo 'klovi-transcribe-progress: 7' >&2\ntouch \"$STATE/printed\"\n"
         "echo '{\"queued\":true}'");
  ImportProcessRunner runner(env_, sys_, refusals_);
  auto progress = std::make_shared<LateStart>(state_ / "printed");
  EXPECT_EQ(run(runner, text_, progress), ImportJobOutcome::queued());
  EXPECT_EQ(progress->events(), (std::vector<std::string>{"started", "pct 7"}));
}

// Audio differs from a transcript in three ways checked here: another script, the verb
// audio-apply, and a manifest without a format. A wrong verb would exit with 9, so the queued
// outcome also proves the verb.
TEST_F(RunnerTest, AnAudioManifestHasNoFormatAndTheAudioVerb) {
  script("klovi-import-audio",
         "[[ $1 == audio-apply ]] || exit 9\ncp \"$2\" \"$STATE/manifest.json\"\n"
         "echo '{\"queued\":true}'");
  ImportProcessRunner runner(env_, sys_, refusals_);
  EXPECT_EQ(run(runner, audio_, std::make_shared<testing::RecordedProgress>()),
            ImportJobOutcome::queued());
  const auto manifest = json::parseValue(readFile(state_ / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_FALSE(manifest->objectValue()->contains("format"));
  // The four keys of a transcript's manifest less the format leave three.
  EXPECT_EQ(manifest->objectValue()->size(), 3u);
  EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(RunnerTest, FloodedStreamsStayBoundedAndTheTailDecides) {
  // 100 MB of standard error in 100-byte lines, 1 MB of standard output,
  // then the result line.
  script("klovi-import",
         "head -c 100000000 /dev/zero | tr '\\0' 'e' | fold -w 99 >&2\n"
         "head -c 1000000 /dev/zero | tr '\\0' 'o'\necho\n"
         "echo '{\"queued\":true}'");
  ImportProcessRunner runner(env_, sys_, refusals_);
  // The long run of "o" comes before the result line, so a runner that kept the beginning of
  // standard output instead of its end would lose the result and report a plain landing.
  EXPECT_EQ(run(runner, text_, std::make_shared<testing::RecordedProgress>()),
            ImportJobOutcome::queued());
  // 2 MiB of lines at most, plus each line's stamp and prefix.
  const auto logSize = log().size();
  // The limit comes to 2,097,152 + 1,200,000 = 3,297,152 bytes, against the 100 MB that the script
  // prints.
  EXPECT_LT(logSize, 2u * 1024 * 1024 + 20000u * 60);
  // The lower limit shows that a flood is cut short and not thrown away as a whole.
  EXPECT_GT(logSize, 1u * 1024 * 1024);
  EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(RunnerTest, AGrandchildHoldingThePipesDoesNotHoldTheRun) {
  // The script leaves a child that keeps both pipes open and silent: the run
  // ends after the drain grace with what the script itself printed.
  script("klovi-import",
         "sleep 600 &\necho $! > \"$STATE/grandchild\"\n"
         "echo 'klovi-import-phase: summarizing' >&2\necho '{\"queued\":true}'");
  ImportProcessRunner runner(env_, sys_, refusals_);
  auto progress = std::make_shared<testing::RecordedProgress>();
  // The script has exited, but its sleeping child still holds the write ends, so the pipes do not
  // reach their end here. Waiting for that end would take 600 seconds. The child is killed
  // afterwards so that it does not outlive the test.
  EXPECT_EQ(run(runner, text_, progress), ImportJobOutcome::queued());
  ::kill(std::stoi(readFile(state_ / "grandchild")), SIGKILL);
  EXPECT_EQ(progress->events(), (std::vector<std::string>{"started", "summarizing"}));
  EXPECT_NE(log().find(": klovi-import-phase: summarizing\n"), std::string::npos);
  EXPECT_NE(log().find(": finished: queued (exit 0)\n"), std::string::npos);
  EXPECT_TRUE(tmpFiles().empty());
}

// The first line lacks its closing brace and the second is a bare word, so neither is a JSON
// object. Exit 0 still means landed, but no path is picked out of the broken line.
TEST_F(RunnerTest, ANonJsonLastLineLandsWithoutATarget) {
  script("klovi-import", "echo '{\"written\":\"/n/x.md\"'\necho done");
  ImportProcessRunner runner(env_, sys_, refusals_);
  EXPECT_EQ(run(runner, text_, std::make_shared<testing::RecordedProgress>()),
            ImportJobOutcome::landed());
  EXPECT_TRUE(tmpFiles().empty());
}

// Exit 1 overrules the queued object on standard output. The ledger line comes from recordFailure,
// and a count of exactly one also shows that run() added none itself.
TEST_F(RunnerTest, AFailedRunAddsExactlyOneLedgerLineFromTheEngine) {
  script("klovi-import-audio", "echo '{\"queued\":true}'\nexit 1");
  ImportProcessRunner runner(env_, sys_, refusals_);
  EXPECT_EQ(run(runner, audio_, std::make_shared<testing::RecordedProgress>()),
            ImportJobOutcome::failed());
  EXPECT_NE(log().find(": finished: failed (exit 1)\n"), std::string::npos);
  EXPECT_TRUE(tmpFiles().empty());
  recordFailure(runner, audio_);
  const auto lines = ledgerLines();
  ASSERT_EQ(lines.size(), 1u);
  const auto line = json::parseValue(lines[0]);
  ASSERT_TRUE(line) << lines[0];
  const auto& object = *line->objectValue();
  EXPECT_EQ(*object.at("status").stringValue(), "failed");
  EXPECT_EQ(*object.at("summary").stringValue(), "skipped");
  EXPECT_EQ(*object.at("marker").stringValue(), audio_.marker);
  EXPECT_EQ(*object.at("source").stringValue(), "import-audio");
  // An audio job's line names its input file.
  EXPECT_EQ(*object.at("audio").stringValue(), "/in/talk.m4a");
}

// Both ways to the ledger are tried: the runner's failure record, and then a direct append, which
// shows that the append itself refuses the link whatever the engine does. The link's target has to
// stay empty both times.
TEST_F(RunnerTest, ALedgerThatIsASymbolicLinkIsNotWrittenThrough) {
  writeFile(state_ / "elsewhere.jsonl", "");
  ASSERT_TRUE(sys_.fs.symlink(state_ / "elsewhere.jsonl", state_ / "usage.jsonl"));
  ImportProcessRunner runner(env_, sys_, refusals_);
  recordFailure(runner, text_);
  EXPECT_EQ(readFile(state_ / "elsewhere.jsonl"), "");
  UsageLedgerAppend::append(sys_.fs, "{}", state_.path());
  EXPECT_EQ(readFile(state_ / "elsewhere.jsonl"), "");
}

// An engine whose usage-line never ends (and ignores SIGTERM): the failure
// record is given up at the limit, the engine killed and reaped, and nothing
// reaches the ledger.
TEST_F(RunnerTest, AHungUsageLineIsKilledAtItsLimitAndAddsNoLine) {
  hangEngine();
  // The tiny limit makes the runner give up almost at once; recordFailure still has to call back,
  // or the next line would hang.
  ImportProcessRunner runner(env_, sys_, refusals_, /*ledgerLineLimit=*/0.05);
  recordFailure(runner, audio_);
  // Not even an empty ledger file may be left behind.
  EXPECT_FALSE(sys_.fs.lstat(state_ / "usage.jsonl"));
  // The limit may end the engine before it noted its pid; when it did, the
  // process is gone for good, reaped.
  if (const pid_t engine = enginePid(); engine > 0) {
    // Signal 0 only asks whether the process exists. A killed child that nobody has reaped still
    // answers, so ESRCH shows that it has been collected too.
    EXPECT_TRUE(testing::runUntil([&] { return ::kill(engine, 0) != 0 && errno == ESRCH; }));
  }
}

TEST_F(RunnerTest, DestroyingTheRunnerEndsAHungUsageLine) {
  hangEngine();
  // A limit no test outlasts: only the runner's destruction can end the wait.
  auto runner =
      std::make_unique<ImportProcessRunner>(env_, sys_, refusals_, /*ledgerLineLimit=*/86400);
  // Atomic, since the callback may run on another thread than the test.
  std::atomic<bool> done = false;
  runner->recordFailure(audio_, [&] { done = true; });
  // Without this wait the runner might be destroyed before the engine runs, and the case of a hung
  // engine would not be reached.
  ASSERT_TRUE(testing::runUntil([&] { return enginePid() > 0; }));
  // The destructor has to end the engine and deliver the outstanding callback before it returns,
  // which is why done can be checked without waiting.
  runner.reset();
  EXPECT_TRUE(done);
  EXPECT_FALSE(sys_.fs.lstat(state_ / "usage.jsonl"));
  const pid_t engine = enginePid();
  EXPECT_TRUE(testing::runUntil([&] { return ::kill(engine, 0) != 0 && errno == ESRCH; }));
}

TEST_F(RunnerTest, AScriptThatCannotBeSpawnedFailsAndLeavesNoManifest) {
  // Executable, but its interpreter does not exist: the spawn itself fails.
  writeFile(root_ / "bin/klovi-import", "#!/nonexistent/interpreter\n");
  // With the execute bit set, the file passes as a runnable script, so the failure comes from the
  // spawn and not from a check before it.
  ASSERT_EQ(::chmod((root_ / "bin/klovi-import").c_str(), 0755), 0);
  ImportProcessRunner runner(env_, sys_, refusals_);
  auto progress = std::make_shared<testing::RecordedProgress>();
  EXPECT_EQ(run(runner, text_, progress), ImportJobOutcome::failed());
  // There was no process, so there is no start to report.
  EXPECT_TRUE(progress->events().empty());
  EXPECT_TRUE(tmpFiles().empty());
  const auto log = this->log();
  // This message differs from the one for a missing script, so the log tells the two causes apart.
  EXPECT_NE(log.find(": could not start " + root_.path() + "/bin/klovi-import\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("finished:"), std::string::npos);
}

// The scripts loop until something ends them, so each run can return only because the cancel took
// effect.
TEST_F(RunnerTest, CancelEndsARunningScriptAndAnEarlyCancelStopsItAtLaunch) {
  script("klovi-import", "while :; do sleep 0.02; done");
  ImportProcessRunner runner(env_, sys_, refusals_);
  std::promise<ImportJobOutcome> result;
  auto progress = std::make_shared<testing::RecordedProgress>();
  runner.run(text_, progress, [&](ImportJobOutcome outcome) { result.set_value(outcome); });
  // Once the start is reported there is a process to end; an earlier cancel would test the second
  // case below instead.
  progress->waitStarted();
  runner.cancel(text_);
  EXPECT_EQ(result.get_future().get(), ImportJobOutcome::failed());
  EXPECT_TRUE(tmpFiles().empty());

  // This job has not been run yet. The cancel has to be remembered for it and applied when run()
  // is called, or that call would wait on an endless script.
  runner.cancel(audio_);
  script("klovi-import-audio", "while :; do sleep 0.02; done");
  EXPECT_EQ(run(runner, audio_, std::make_shared<testing::RecordedProgress>()),
            ImportJobOutcome::failed());
}

// No script is installed for this test, so the run fails before any process exists, and the
// progress stays without events.
TEST_F(RunnerTest, AMissingScriptFailsWithoutStarting) {
  ImportProcessRunner runner(env_, sys_, refusals_);
  auto progress = std::make_shared<testing::RecordedProgress>();
  EXPECT_EQ(run(runner, text_, progress), ImportJobOutcome::failed());
  EXPECT_TRUE(progress->events().empty());
  EXPECT_NE(log().find(": could not start: " + root_.path() +
                       "/bin/klovi-import is missing, or the manifest could not be written\n"),
            std::string::npos);
}

// A line break inside a text would look like a new, unstamped log entry, so breaks become spaces.
// \r\n counts as one break, and "a\r\nb\nc\rd" turns into "a b c d".
TEST_F(RunnerTest, LogTextsLoseTheirLineBreaks) {
  ImportLog log(sys_.fs, sys_.clock, state_.path(), "IMPORT_1_2");
  log.write("a\r\nb\nc\rd");
  const auto text = this->log();
  // Only the length of the stamp is compared, so the date in the sample text does not matter.
  ASSERT_EQ(text.size(), std::string("[2026-01-01 00:00:00] import IMPORT_1_2: a b c d\n").size());
  EXPECT_TRUE(text.ends_with("] import IMPORT_1_2: a b c d\n"));
  EXPECT_EQ(text[0], '[');
}

}  // namespace
}  // namespace klovi::app
