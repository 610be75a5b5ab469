// The import queue on the real event loop, over the real process runner and
// small scripts as the bundle's import scripts, in a temporary state folder.
#include "klovi/app/imports/import_queue.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <iostream>

#include "import_fixture.h"
#include "klovi/app/env/json_string.h"
#include "klovi/app/imports/import_process_runner.h"
#include "klovi/app/imports/import_quit_policy.h"
#include "klovi/json/parser.h"
#include "klovi/library/pipeline_inflight_reader.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using klovi::testing::readFile;
using klovi::testing::writeFile;
using testing::runUntil;

QUrl fileUrl(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

// The application that owns a queue, in a process of its own: given the
// resource root, state, home and TMPDIR folders and two files, it queues both
// and says "ready" once the first one's script runs (its status carries
// pct=1); then it serves its event loop until it is killed.
int importOwner(const std::vector<std::string>& args) {
  // QCoreApplication keeps a reference to argc and to the argv array, so all three locals have to
  // live as long as the application does.
  int argc = 1;
  char name[] = "import-owner";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  platform::FixedEnvironment environment(
      {{"PATH", "/usr/bin:/bin"}, {"HOME", args[2]}, {"TMPDIR", args[3]}}, args[2]);
  platform::OfflineHttpClient http;
  platform::SeededRandom random(5);
  platform::Services sys{platform::FileSystem::posix(), environment, platform::Clock::real(), http,
                         random};
  // Refusals go to standard error, so that the test reads nothing but "ready" from standard
  // output.
  library::RefusalLog refusals = library::RefusalLog::writingTo(stderr);
  ImportProcessRunner runner(AppEnvironment(args[0], args[1], args[2]), sys, refusals);
  ImportQueue queue(sys.fs, sys.random, sys.clock, args[1], runner, {.ownPid = ::getpid()});
  const auto result = queue.enqueue({fileUrl(args[4]), fileUrl(args[5])});
  // The return values 1 and 2 end the process without "ready", so the test fails at its first read
  // instead of waiting for a row that will not come.
  if (result.queued.size() != 2) return 1;
  const std::string running = args[1] + "/inflight/" + result.queued[0].marker + ".status";
  if (!runUntil([&] { return readFile(running).find("\npct=1\n") != std::string::npos; })) {
    return 2;
  }
  // The flush of std::endl matters: standard output goes to the test here, and a buffered "ready"
  // would stay in this process while the event loop runs.
  std::cout << "ready" << std::endl;
  return application.exec();
}

// Initialized before main() runs, so the role is already known when this test program is started
// again as a child. The value itself is not used.
[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({{"import-owner", importOwner}});

// Fixture for queues over one temporary state folder. A test that builds its queue late, or after
// files were left behind, sees the folder as a newly started application would.
class QueueTest : public ::testing::Test, protected testing::ImportFixture {
 protected:
  // A queue is held by the test body, so it is destroyed before the fixture's members, among them
  // the runner it refers to. Tests with a hung engine pass a short grace; the others leave room
  // for the engine to answer.
  std::unique_ptr<ImportQueue> makeQueue(double recordFailureGrace = 10) {
    return std::make_unique<ImportQueue>(
        sys_.fs, sys_.random, sys_.clock, state_.path(), runner_,
        ImportQueue::Options{.ownPid = ::getpid(),
                             .refusalHold = kRefusalHold,
                             .recordFailureGrace = recordFailureGrace});
  }
  // In seconds: long enough to place a second refusal inside it, short enough to wait for.
  static constexpr double kRefusalHold = 0.2;
  std::string file(const std::string& name) {
    writeFile(home_ / name, "WEBVTT\n");
    return home_ / name;
  }
  // Tests search this text for whole lines, such as "\npct=1\n". The line breaks on both sides
  // keep pct=1 from matching pct=10 or pct=100.
  std::string statusOf(const ImportJob& job) {
    return readFile(state_ / ("inflight/" + job.marker + ".status"));
  }
  // Returns an empty string while the record is missing or is not a JSON object, so that a test
  // can poll it until the run has been recorded.
  std::string recordStatus(const ImportJob& job) {
    const auto record = json::parseValue(readFile(state_ / ("runs/" + job.marker + ".json")));
    if (!record || record->objectValue() == nullptr) return "";
    return *record->objectValue()->at("status").stringValue();
  }
  bool gone(const ImportJob& job) {
    return !sys_.fs.lstat(state_ / ("inflight/" + job.marker + ".status"));
  }

  // One runner serves every queue a test makes, and it outlives them.
  ImportProcessRunner runner_{env_, sys_, refusals_};
};

TEST_F(QueueTest, FilesImportOneAtATimeInArrivalOrderWithStatusAndRecords) {
  // Each run notes its input and its start, reports 42%, waits for its gate
  // and notes its end.
  script("klovi-import",
         "in=$(sed -e 's/.*\"input_path\":\"\\([^\"]*\\)\".*/\\1/' \"$2\")\n"
         "echo \"$in\" >> \"$STATE/order\"\n"
         "echo \"start $in\" >> \"$STATE/spans\"\n"
         "echo 'klovi-transcribe-progress: 42' >&2\n"
         "while [ ! -e \"$in.go\" ]; do sleep 0.01; done\n"
         "echo \"end $in\" >> \"$STATE/spans\"\n"
         "echo \"{\\\"written\\\":\\\"$in.md\\\"}\"");
  auto queue = makeQueue();
  const auto a = file("a.vtt"), b = file("b.txt"), c = file("c.srt");
  const auto result = queue->enqueue({fileUrl(a), fileUrl(b), fileUrl(c)});
  ASSERT_EQ(result.queued.size(), 3u);
  EXPECT_EQ(result.refused, 0);
  // The first job is left out, because it may already have left the queued phase.
  for (int i : {1, 2})
    EXPECT_NE(statusOf(result.queued[i]).find("\nphase=queued\n"), std::string::npos);
  // The job at the front counts as unfinished too, not just the two behind it.
  EXPECT_EQ(queue->unfinishedCount(), 3);

  const std::vector<std::string> paths = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    const auto& job = result.queued[i];
    ASSERT_TRUE(runUntil([&] { return statusOf(job).find("\npct=42\n") != std::string::npos; }));
    // These are transcripts, whose first stage is summarizing, but a percent report puts the row
    // into the transcribing phase all the same.
    EXPECT_NE(statusOf(job).find("\nphase=transcribing\n"), std::string::npos);
    // While this job runs, the later ones still wait.
    for (int later = i + 1; later < 3; ++later) {
      EXPECT_NE(statusOf(result.queued[later]).find("\nphase=queued\n"), std::string::npos);
    }
    // The script waits for this file, so the job could not end while the rows behind it were
    // checked. Creating it lets this one run finish.
    writeFile(paths[i] + ".go", "");
    // Waits for both effects of a finished job, the row's removal and the record, without relying
    // on which comes first.
    ASSERT_TRUE(runUntil([&] { return gone(job) && !recordStatus(job).empty(); }));
    EXPECT_EQ(recordStatus(job), "ok");
    const auto record = json::parseValue(readFile(state_ / ("runs/" + job.marker + ".json")));
    // The target is the path that the script printed as written.
    EXPECT_EQ(*record->objectValue()->at("target").stringValue(), paths[i] + ".md");
  }
  EXPECT_EQ(readFile(state_ / "order"), a + "\n" + b + "\n" + c + "\n");
  // One at a time: no run starts before the one before it has ended.
  EXPECT_EQ(readFile(state_ / "spans"), "start " + a + "\nend " + a + "\nstart " + b + "\nend " +
                                            b + "\nstart " + c + "\nend " + c + "\n");
  EXPECT_NE(log().find("import " + result.queued[2].marker + ": finished: ok (exit 0)"),
            std::string::npos);
  // The job list may be empty before the runner has returned, so both are waited for.
  ASSERT_TRUE(runUntil([&] { return queue->jobs().empty() && !queue->isRunning(); }));
}

// The script does not end by itself, so no place becomes free while files are counted: of 40 files
// 32 are taken and 40 - 32 = 8 refused.
TEST_F(QueueTest, ThirtyTwoFitAndTheRestAreRefusedForTheHold) {
  script("klovi-import", "while :; do sleep 0.05; done");
  auto queue = makeQueue();
  // Attached before the first refusal, so that the change to showing is counted as well.
  testing::SignalWaiter changes(queue.get(), &ImportQueue::refusalShowingChanged);
  std::vector<QUrl> urls;
  for (int i = 0; i < 40; ++i) urls.push_back(fileUrl(file("f" + std::to_string(i) + ".txt")));
  const auto result = queue->enqueue(urls);
  EXPECT_EQ(result.queued.size(), 32u);
  EXPECT_EQ(result.refused, 8);
  EXPECT_TRUE(queue->refusalShowing());
  // A file already waiting or running is neither queued again nor refused.
  const auto again = queue->enqueue({urls[0], urls[5]});
  // Duplicates leave both lists of the result alone: an empty result means nothing new was queued
  // and nothing refused.
  EXPECT_EQ(again, ImportQueue::Result{});
  // By path, true means that the file is in the queue's care, also when it was there before.
  EXPECT_TRUE(queue->enqueuePath(urls[0].toLocalFile().toStdString()));
  // Two changes in all: the refusal appears, and it goes away after the hold.
  ASSERT_TRUE(changes.waitForTotal(2));
  EXPECT_FALSE(queue->refusalShowing());
}

// The refusal shows for the whole hold after the last refusal: a second
// refusal within the hold restarts it, and the property changes only twice.
TEST_F(QueueTest, TheRefusalShowsForItsWholeHoldAndASecondRefusalRestartsIt) {
  auto queue = makeQueue();
  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<bool, Clock::time_point>> changes;
  QObject::connect(queue.get(), &ImportQueue::refusalShowingChanged, queue.get(),
                   [&](bool showing) { changes.emplace_back(showing, Clock::now()); });
  testing::SignalWaiter waiter(queue.get(), &ImportQueue::refusalShowingChanged);
  // Taken before the call, so the measured time cannot come out shorter than the real hold.
  const auto first = Clock::now();
  EXPECT_EQ(queue->enqueue({fileUrl(home_ / "missing.vtt")}).refused, 1);
  // Checked without serving the event loop in between, so the signal has to be sent from within
  // enqueue.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].first);
  // The second refusal comes half-way through the first one's hold.
  Clock::time_point second;
  bool showingAtSecond = false;
  // The hold is in seconds and the timer in milliseconds, so 0.2 * 500 gives 100 ms, half of the
  // 200 ms hold.
  QTimer::singleShot(std::chrono::milliseconds(static_cast<int>(kRefusalHold * 500)), queue.get(),
                     [&] {
                       showingAtSecond = queue->refusalShowing();
                       second = Clock::now();
                       // A drop entry without a URL counts as a refusal.
                       EXPECT_EQ(queue->enqueueDropped({std::nullopt}).refused, 1);
                     });
  // The second refusal finds the property already true and must not signal again, so the second
  // change is the one to hidden.
  ASSERT_TRUE(waiter.waitForTotal(2));
  EXPECT_TRUE(showingAtSecond);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_FALSE(changes[1].first);
  EXPECT_FALSE(queue->refusalShowing());
  const auto hold = std::chrono::duration<double>(kRefusalHold);
  EXPECT_GE(changes[1].second - first, hold);
  // The telling check: without a restart the refusal would vanish about 100 ms after the second
  // one, half the hold too early.
  EXPECT_GE(changes[1].second - second, hold);
}

TEST_F(QueueTest, FoldersMissingFilesUnknownTypesAndEmptyDropEntriesAreRefused) {
  script("klovi-import", "echo '{\"queued\":true}'");
  auto queue = makeQueue();
  // A folder with an importable extension: the name alone must not be enough.
  ASSERT_TRUE(sys_.fs.createDirectory(home_ / "talk.m4a"));
  // Of the six entries the folder, the missing file, the .mov file and the empty entry are
  // refused, which makes four. ok.md is queued once, and its second mention is a duplicate that
  // counts as neither.
  const auto result = queue->enqueueDropped(
      {fileUrl(home_ / "talk.m4a"), fileUrl(home_ / "missing.vtt"), fileUrl(file("clip.mov")),
       std::nullopt, fileUrl(file("ok.md")), fileUrl(home_ / "ok.md")});
  EXPECT_EQ(result.queued.size(), 1u);
  EXPECT_EQ(result.refused, 4);
  EXPECT_TRUE(queue->refusalShowing());
  ASSERT_TRUE(runUntil([&] { return queue->jobs().empty(); }));
  // The status in the record is the script's outcome: the run is over, and its note was queued.
  EXPECT_EQ(recordStatus(result.queued[0]), "queued");
}

// The exit code beats the printed object, as it does in the runner. The one ledger line names the
// job's marker, so the failure can be matched with its record.
TEST_F(QueueTest, AFailedScriptGetsAFailedRecordAndOneLedgerLine) {
  script("klovi-import", "echo '{\"queued\":true}'\nexit 1");
  auto queue = makeQueue();
  const auto result = queue->enqueue({fileUrl(file("a.vtt"))});
  ASSERT_EQ(result.queued.size(), 1u);
  const auto& job = result.queued[0];
  ASSERT_TRUE(runUntil([&] { return queue->jobs().empty(); }));
  EXPECT_EQ(recordStatus(job), "failed");
  EXPECT_TRUE(gone(job));
  const auto lines = ledgerLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"marker\":\"" + job.marker + "\""), std::string::npos);
}

TEST_F(QueueTest, QuitEndsAScriptIgnoringTermAndTheWaitingJobs) {
  // The progress line tells the test that the trap is in place.
  script("klovi-import",
         "trap '' TERM\necho 'klovi-transcribe-progress: 1' >&2\nwhile :; do sleep 0.02; done");
  auto queue = makeQueue();
  // One job runs and two wait, the last of them audio, so the quit has to end both kinds of job in
  // one go.
  const auto result =
      queue->enqueue({fileUrl(file("a.vtt")), fileUrl(file("b.vtt")), fileUrl(file("c.m4a"))});
  ASSERT_EQ(result.queued.size(), 3u);
  ASSERT_TRUE(
      runUntil([&] { return statusOf(result.queued[0]).find("\npct=1\n") != std::string::npos; }));
  // Empty until the callback comes, so a count of 0 could not be mistaken for no answer.
  std::optional<int> ended;
  // The ledger grace only bounds the engine's usage-line, which answers long
  // before it on any machine.
  queue->abandonForQuit(0.1, 20, [&](int count) { ended = count; });
  ASSERT_TRUE(runUntil([&] { return ended.has_value(); }));
  // The count covers the stopped job and the two that had not begun.
  EXPECT_EQ(*ended, 3);
  EXPECT_EQ(queue->unfinishedCount(), 0);
  for (const auto& job : result.queued) {
    EXPECT_EQ(recordStatus(job), "failed") << job.marker;
    EXPECT_TRUE(gone(job)) << job.marker;
  }
  const auto log = this->log();
  // The log keeps the two cases apart: a job that was stopped while running, and files whose turn
  // had not come.
  EXPECT_NE(log.find("import " + result.queued[0].marker + ": stopped: Klovi was quitting"),
            std::string::npos);
  EXPECT_NE(log.find("import " + result.queued[1].marker +
                     ": not imported: Klovi quit before this file's turn"),
            std::string::npos);
  // Every ended job has its line in the ledger, whether or not its script was started.
  const auto lines = ledgerLines();
  // The two not-started lines, and the stopped job's line from the engine.
  ASSERT_EQ(lines.size(), 3u);
  // The engine's line may land before or after the queue's own lines.
  for (int i : {1, 2}) {
    // Compared as a whole line and counted, so a duplicate fails as well as a missing line. The
    // exact text of such a line is pinned down in NotStartedLineAndJsonStrings.
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), ImportQueue::notStartedLedgerLine(result.queued[i])),
        1);
  }
  // After the quit the queue takes no more work: a valid new file is refused.
  EXPECT_FALSE(queue->enqueue({fileUrl(file("late.vtt"))}).refused == 0);
}

// A hung engine costs a failed job only its failure grace: the record and
// the status are written all the same, no ledger line appears, and ending
// the queue and its runner afterwards does not wait for the engine.
TEST_F(QueueTest, AHungEngineDelaysAFailedJobOnlyByItsGrace) {
  hangEngine();
  script("klovi-import", "exit 1");
  // The queue's own grace is what ends the wait here. The fixture's runner keeps its default limit
  // for the engine.
  auto queue = makeQueue(/*recordFailureGrace=*/0.05);
  const auto result = queue->enqueue({fileUrl(file("a.vtt"))});
  ASSERT_EQ(result.queued.size(), 1u);
  ASSERT_TRUE(runUntil([&] { return queue->jobs().empty(); }));
  EXPECT_EQ(recordStatus(result.queued[0]), "failed");
  EXPECT_TRUE(gone(result.queued[0]));
  // The ledger line is what gets lost; the record and the removed row do not depend on the engine.
  EXPECT_FALSE(sys_.fs.lstat(state_ / "usage.jsonl"));
}

// Both graces are used up here: the script ignores SIGTERM, and then the engine does not answer.
// The callback, the failed record and the removal of the row must come all the same.
TEST_F(QueueTest, AQuitWithAHungEngineEndsWithinItsGraces) {
  hangEngine();
  script("klovi-import",
         "trap '' TERM\necho 'klovi-transcribe-progress: 1' >&2\nwhile :; do sleep 0.02; done");
  auto queue = makeQueue();
  const auto result = queue->enqueue({fileUrl(file("a.vtt"))});
  ASSERT_EQ(result.queued.size(), 1u);
  const auto& job = result.queued[0];
  // The 1% line is printed after the trap is set, so a quit from here on meets a script that
  // ignores SIGTERM. On a timeout the status and the log are shown.
  ASSERT_TRUE(runUntil([&] { return statusOf(job).find("\npct=1\n") != std::string::npos; }))
      << statusOf(job) << log();
  std::optional<int> ended;
  queue->abandonForQuit(0.05, 0.05, [&](int count) { ended = count; });
  ASSERT_TRUE(runUntil([&] { return ended.has_value(); }));
  EXPECT_EQ(*ended, 1);
  EXPECT_EQ(recordStatus(job), "failed");
  EXPECT_TRUE(gone(job));
  EXPECT_NE(log().find("import " + job.marker + ": stopped: Klovi was quitting"),
            std::string::npos);
  EXPECT_FALSE(sys_.fs.lstat(state_ / "usage.jsonl"));
}

TEST_F(QueueTest, AfterItsOwnerIsKilledANewQueueRemovesOnlyTheWaitingRows) {
  // The running script outlives its killed owner and ends once the test has
  // looked (not on its own clock, which could end it before the new queue
  // sees it run); this process adopts it (as the subreaper) so that it can
  // reap it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // The script runs until this file exists, so the test decides when it ends.
  const std::string release = tmp_ / "release";
  script("klovi-import",
         "echo 'klovi-transcribe-progress: 1' >&2\n"
         "while [ ! -e '" +
             release + "' ]; do sleep 0.02; done");
  const auto first = file("first.vtt"), second = file("second.vtt");
  auto owner = klovi::testing::ChildProcess::inRole(
      "import-owner", {root_.path(), state_.path(), home_.path(), tmp_.path(), first, second});
  ASSERT_EQ(owner.readLine(), "ready\n");
  // SIGKILL cannot be caught, so the owner gets no chance to tidy up its rows.
  owner.kill(SIGKILL);
  owner.wait();
  // Both rows are still there: the running job's and the waiting one's.
  ASSERT_EQ(klovi::testing::filesBelow(state_ / "inflight").size(), 2u);
  // Building the queue is enough for the sweep; nothing is queued, and the event loop is not
  // served.
  auto queue = makeQueue();
  const auto left = klovi::testing::filesBelow(state_ / "inflight");
  // The waiting row belonged to an owner that is gone, so nobody would start it. The running row
  // stays, because its script is still at work.
  ASSERT_EQ(left.size(), 1u);
  const auto running = readFile(state_ / ("inflight/" + left[0]));
  EXPECT_NE(running.find("\nphase=transcribing\n"), std::string::npos);
  // Skips the four characters of "pid=" and reads the number up to the end of its line. In a
  // running row this is the script's process, not the owner's.
  const pid_t script = std::stoi(running.substr(running.find("pid=") + 4));
  writeFile(release, "");
  // Exit 0 shows that the script finished its loop normally and was not ended by the new queue.
  // The wait works because this process has adopted it.
  EXPECT_EQ(klovi::testing::waitForExit(script), 0);
}

// The rule of the test above without any processes: rows are written by hand, one queued and one
// transcribing, and the constructor has to tell them apart.
TEST_F(QueueTest, ANewQueueSweepsQueuedRowsAndKeepsRunningOnes) {
  const ImportJob waiting{"IMPORT_1700000000_1000", home_ / "w.vtt", ImportFileKind::transcript,
                          1700000000};
  const ImportJob running{"IMPORT_1700000000_1001", home_ / "r.vtt", ImportFileKind::transcript,
                          1700000000};
  ImportRunFiles files(sys_.fs, sys_.random, state_.path());
  ASSERT_TRUE(files.writeStatus(waiting, {1, "queued"}, sys_.clock.now()));
  ASSERT_TRUE(files.writeStatus(running, {2, "transcribing"}, sys_.clock.now()));
  auto queue = makeQueue();
  EXPECT_TRUE(gone(waiting));
  EXPECT_FALSE(gone(running));
}

// Runs the bundle's own import script from end to end, from the dropped file to the note in the
// folder and the record that points to it.
TEST_F(QueueTest, TheBundlesImportScriptLandsAVttNoteInAMarkdownFolder) {
  useBundleImport();
  ASSERT_TRUE(sys_.fs.createDirectories(home_ / ".config/klovi"));
  ASSERT_TRUE(sys_.fs.createDirectory(home_ / "Folder"));
  // The default for imports names the profile "folder", whose connector writes Markdown files into
  // the folder made above.
  writeFile(home_ / "destinations.json",
            R"({"v":1,"defaults":{"import":"folder"},"profiles":[)"
            R"({"profile_id":"folder","connector":"markdown_folder","display_name":"Folder",)"
            R"("config":{"folder_path":")" +
                home_ / "Folder" + R"("}}]})");
  // Summarizing is switched off, so the note consists of the transcript, and the destinations are
  // read from the file just written.
  writeFile(home_ / ".config/klovi/env",
            "SUMMARIZE_ENABLED=0\nKLOVI_DESTINATIONS_FILE=" + home_ / "destinations.json" + "\n");
  writeFile(home_ / "standup.vtt",
            "WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nGood morning, everyone.\n\n"
            "00:00:02.500 --> 00:00:05.000\nThe release ships on Friday.\n");
  auto queue = makeQueue();
  const auto result = queue->enqueue({fileUrl(home_ / "standup.vtt")});
  ASSERT_EQ(result.queued.size(), 1u);
  const auto& job = result.queued[0];
  ASSERT_TRUE(runUntil([&] { return queue->jobs().empty(); }));
  EXPECT_EQ(recordStatus(job), "ok") << log();
  const auto notes = klovi::testing::filesBelow(home_ / "Folder");
  ASSERT_EQ(notes.size(), 1u) << log();
  const auto record = json::parseValue(readFile(state_ / ("runs/" + job.marker + ".json")));
  // The recorded target has to be the very file found in the folder, not merely some path.
  EXPECT_EQ(*record->objectValue()->at("target").stringValue(), home_ / ("Folder/" + notes[0]));
  EXPECT_NE(readFile(home_ / ("Folder/" + notes[0])).find("The release ships on Friday."),
            std::string::npos);
  EXPECT_TRUE(gone(job));
  EXPECT_TRUE(tmpFiles().empty());
}

// A script that runs for ever on files named slow*, and otherwise queues
// its note at once; with `ignoreTerm` it cannot be stopped by SIGTERM. Its
// first progress line (1%) says that it is past the trap.
std::string slowOrQueued(bool ignoreTerm) {
  // The trap comes first, so every later line runs with SIGTERM already ignored. The script
  // searches its manifest for "/slow", which matches the input path of a file like slow.vtt; for
  // next.vtt the search fails, and the script reports queued and exits with 0.
  return std::string(ignoreTerm ? "trap '' TERM\n" : "") +
         "grep -q '/slow' \"$2\" || { echo '{\"queued\":true}'; exit 0; }\n"
         "echo 'klovi-transcribe-progress: 1' >&2\n"
         "while :; do sleep 0.02; done";
}

// A hold is a quit that can still be called off: the running job is lost, but the waiting ones
// keep their place and go on after the release.
TEST_F(QueueTest, AHoldStopsTheRunningJobAndAReleaseStartsTheWaitingOnes) {
  script("klovi-import", slowOrQueued(false));
  auto queue = makeQueue();
  const auto result = queue->enqueue({fileUrl(file("slow.vtt")), fileUrl(file("next.vtt"))});
  ASSERT_EQ(result.queued.size(), 2u);
  ASSERT_TRUE(
      runUntil([&] { return statusOf(result.queued[0]).find("\npct=1\n") != std::string::npos; }));
  bool held = false;
  // This script obeys SIGTERM, so the graces are ample and do not decide the result.
  queue->holdForQuit(3, 2, [&] { held = true; });
  ASSERT_TRUE(runUntil([&] { return held; }));
  EXPECT_EQ(recordStatus(result.queued[0]), "failed");
  EXPECT_TRUE(gone(result.queued[0]));
  EXPECT_NE(log().find("import " + result.queued[0].marker + ": stopped: Klovi was quitting"),
            std::string::npos);
  // The waiting job stays queued while the hold lasts.
  EXPECT_EQ(queue->jobs().size(), 1u);
  EXPECT_NE(statusOf(result.queued[1]).find("\nphase=queued\n"), std::string::npos);
  queue->releaseQuitHold();
  ASSERT_TRUE(runUntil([&] { return queue->jobs().empty(); }));
  // The status comes from the second script's own outcome, which shows that it did run after the
  // release.
  EXPECT_EQ(recordStatus(result.queued[1]), "queued");
}

// Covers the gap in which the queue has given a job up but its script still runs. The job must not
// count as unfinished, and its path must not be reported as taken.
TEST_F(QueueTest, AJobTheQueueEndedForAQuitIsNotTakenAgainByPath) {
  script("klovi-import", slowOrQueued(true));
  auto queue = makeQueue();
  const auto slow = file("slow.vtt");
  const auto result = queue->enqueue({fileUrl(slow)});
  ASSERT_EQ(result.queued.size(), 1u);
  ASSERT_TRUE(
      runUntil([&] { return statusOf(result.queued[0]).find("\npct=1\n") != std::string::npos; }));
  // While the job is running, its file counts as taken.
  EXPECT_TRUE(queue->enqueuePath(slow));
  bool held = false;
  // The short first grace runs out because the script ignores SIGTERM, so the hold completes
  // without the runner's answer.
  queue->holdForQuit(0.05, 2, [&] { held = true; });
  ASSERT_TRUE(runUntil([&] { return held; }));
  // The runner has not returned (the script ignores SIGTERM): the queue
  // ended the job itself.
  EXPECT_TRUE(queue->isRunning());
  EXPECT_EQ(queue->unfinishedCount(), 0);
  EXPECT_EQ(recordStatus(result.queued[0]), "failed");
  EXPECT_TRUE(gone(result.queued[0]));
  // The same call returned true above. True would now promise an import that has already been
  // recorded as failed.
  EXPECT_FALSE(queue->enqueuePath(slow));
}

// Drives the sink directly, without a queue or a script, and follows the status file to see which
// reports write to it.
TEST_F(QueueTest, RepeatedReportsWriteTheStatusOnceAndAClosedSinkWritesNothing) {
  const ImportJob job{"IMPORT_1700000000_1000", home_ / "a.m4a", ImportFileKind::audio, 1700000000};
  ImportRunFiles files(sys_.fs, sys_.random, state_.path());
  // 42 stands for the owner's process here; 4242 is the script's, reported with started().
  ImportProgressSink sink(job, files, sys_.clock, 42);
  sink.started(4242);
  sink.transcribing(40);
  const auto path = files.statusPath(job.marker);
  EXPECT_NE(readFile(path).find("pid=4242\n"), std::string::npos);
  EXPECT_NE(readFile(path).find("\npct=40\n"), std::string::npos);
  // Any further write would replace the marker text.
  writeFile(path, "untouched");
  sink.transcribing(40);
  sink.transcribing(40);
  EXPECT_EQ(readFile(path), "untouched");
  // The owner's and the script's pid are both remembered; the second does not replace the first.
  EXPECT_EQ(sink.pids(), (std::set<pid_t>{42, 4242}));
  sink.downloadingSummarizer();
  // The pattern has started_at directly after the phase, so no percent from the transcription may
  // stand between them.
  EXPECT_NE(readFile(path).find("\nphase=downloading-model\nstarted_at="), std::string::npos);
  // Fetching the summarizer's model counts as part of the summarizing stage, though the phase has
  // its own name.
  EXPECT_NE(readFile(path).find("\nstage=summarizing\n"), std::string::npos);
  // After the close, late reports must neither write the file again, which would bring back a row
  // already removed, nor add a pid: 7 does not appear in the set.
  sink.close();
  writeFile(path, "untouched");
  sink.summarizing();
  sink.started(7);
  EXPECT_EQ(readFile(path), "untouched");
  EXPECT_EQ(sink.pids(), (std::set<pid_t>{42, 4242}));
}

// With no files at work there is nothing to ask. The title and the detail each switch their verbs
// and pronouns between one file and several, so both forms are compared in full.
TEST(ImportQuitPolicyTest, TitlesAndDetailsBySingularAndPlural) {
  EXPECT_FALSE(ImportQuitPolicy::asks(0));
  EXPECT_TRUE(ImportQuitPolicy::asks(1));
  EXPECT_EQ(ImportQuitPolicy::title(1), "1 file is still importing");
  EXPECT_EQ(ImportQuitPolicy::title(2), "2 files are still importing");
  EXPECT_EQ(ImportQuitPolicy::detail(1),
            "If you quit now, it stops and shows as failed in Recordings. Drop it again to retry.");
  EXPECT_EQ(
      ImportQuitPolicy::detail(3),
      "If you quit now, they stop and show as failed in Recordings. Drop them again to retry.");
  EXPECT_EQ(ImportQuitPolicy::kQuitButton, "Quit anyway");
  EXPECT_EQ(ImportQuitPolicy::kCancelButton, "Cancel");
}

TEST(ImportQueueTextTest, NotStartedLineAndJsonStrings) {
  // The path holds a quotation mark, a tab and a letter outside ASCII: the first two have to be
  // escaped, and the letter is written as it is. The 7 becomes the line's ts.
  const ImportJob audio{"IMPORT_7_42000", "/a/\"x\"\t\u00e9.m4a", ImportFileKind::audio, 7};
  EXPECT_EQ(ImportQueue::notStartedLedgerLine(audio),
            "{\"ts\":7,\"dur_sec\":0.0,\"words\":0,\"words_me\":0,\"words_others\":0,"
            "\"talk_sec_me\":0.0,\"talk_sec_others\":0.0,\"segments\":0,\"has_speakers\":false,"
            "\"status\":\"failed\",\"summary\":\"skipped\",\"audio\":\"/a/\\\"x\\\"\\t\u00e9.m4a\","
            "\"marker\":\"IMPORT_7_42000\",\"source\":\"import-audio\"}");
  const ImportJob text{"IMPORT_7_42001", "/a.vtt", ImportFileKind::transcript, 7};
  // The audio key is left out for a transcript. The search would find the word in the source too,
  // which has to be plain "import".
  EXPECT_EQ(ImportQueue::notStartedLedgerLine(text).find("audio"), std::string::npos);
  EXPECT_TRUE(ImportQueue::notStartedLedgerLine(text).ends_with(
      "\"marker\":\"IMPORT_7_42001\",\"source\":\"import\"}"));
  const struct {
    std::string_view in;
    const char* out;
  } cases[] = {{"a/b", "\"a/b\""},
               {"\n\r\t\"\\", "\"\\n\\r\\t\\\"\\\\\""},
               {std::string_view("\x01\x08\x0c\x1f", 4), "\"\\u0001\\u0008\\u000c\\u001f\""},
               {"\u00e9\u2028", "\"\u00e9\u2028\""}};
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out);
}

}  // namespace
}  // namespace klovi::app
