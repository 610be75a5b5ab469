// The split runs of the history actions, against resplit scripts the test
// writes: the candidates answer, its refusals, a run past its time-out
// killed with no child left, and its output cap; the apply run's outcome
// from the last output line and the exit (a signal death included), the
// piece reports, the tee into transcribe.log, the owner-only manifest that
// is gone on every path, and a grandchild that keeps the pipes open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "history/split_piece_count.h"
#include "history_actions_fixture.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/testing/file_contents.h"

namespace klovi::app {
namespace {

namespace stdfs = std::filesystem;
using klovi::testing::readFile;

// Waits (with a generous bound, never a timing assumption) until the
// process `pid` is gone.
bool processGone(pid_t pid) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < bound) {
    // Signal 0 delivers nothing and only asks whether the pid exists. A killed child that has not
    // been waited for still exists, so ESRCH also shows that it was reaped.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Collects reported piece numbers behind a mutex, so the callback may run on a different thread
// from the one that reads them. pieces() returns a copy, which stays valid while more are added.
class PieceLog {
 public:
  void add(int piece) {
    std::lock_guard lock(mu_);
    pieces_.push_back(piece);
  }
  void clear() {
    std::lock_guard lock(mu_);
    pieces_.clear();
  }
  std::vector<int> pieces() {
    std::lock_guard lock(mu_);
    return pieces_;
  }

 private:
  std::mutex mu_;
  std::vector<int> pieces_;
};

// Runs the split actions against a script written anew for each case. The script leaves its
// arguments, tag and manifest copy as files in the state folder, and the tests read these
// afterwards to see what HistoryActions passed.
class HistoryActionsSplitTest : public ::testing::Test {
 protected:
  // bin/klovi-resplit with `body`; it notes its arguments, the manifest it
  // was given (bytes and mode) and its log tag in the state folder first.
  void resplit(const std::string& body) {
    const std::string state = f_.state();
    // The notes are taken before the body, so they exist even when the body kills itself. The
    // manifest must be copied during the run, because the real file is gone once split() returns.
    f_.root_.script("klovi-resplit", "printf '%s\\n' \"$@\" > '" + state +
                                         "/args'\n"
                                         "if [ \"$1\" = apply ]; then cat \"$2\" > '" +
                                         state +
                                         "/manifest.seen'; "
                                         "stat -c %a \"$2\" > '" +
                                         state +
                                         "/manifest.mode'; fi\n"
                                         "printf '%s' \"$KLOVI_RESPLIT_LOG_TAG\" > '" +
                                         state + "/tag'\n" + body);
  }
  std::string noted(const std::string& name) { return readFile(f_.state() + "/" + name); }
  // The script writes args first, so the absence of that file shows that it was not started.
  bool started() { return stdfs::exists(f_.state() + "/args"); }
  std::vector<std::string> tmpFiles() {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(f_.root_.path("tmp")))
      names.push_back(entry.path().filename().string());
    return names;
  }
  SplitOutcome apply(const std::string& manifest = R"({"buckets":[]})") {
    // The piece callback feeds pieces_, which grows over several calls unless a test clears it.
    return f_.actions().split(manifest, "all day.m4a", [this](int piece) { pieces_.add(piece); });
  }

  testing::HistoryActionsFixture f_;
  PieceLog pieces_;
};

TEST(SplitPieceCountTest, CountsTheListsOfTheLastLineThatIsNotBlank) {
  struct Case {
    const char* name;
    std::string output;
    int count;
  };
  // Only the last line that is not blank is read, and it must be an object: a progress line after
  // the result gives 0. Entries of the written, queued and landed lists are added up, so 2 + 1
  // gives 3, while a string in place of a list adds nothing.
  const std::vector<Case> cases = {
      {"three after blank lines",
       "[resplit] done\n{\"written\":[\"a\",\"b\"],\"queued\":[\"c\"]}\n\n   \n", 3},
      {"all three lists", R"({"written":[1],"queued":[2],"landed":[3,4]})", 4},
      {"landed as a string", R"({"landed":"two"})", 0},
      {"an array line", R"([{"written":["a"]}])", 0},
      {"empty", "", 0},
      {"a progress line last", "{\"written\":[\"a\"]}\nstill going", 0},
      {"a tab-padded line", "{\"written\":[\"a\"]}\n\t\t", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::splitPieceCount(c.output), c.count);
  }
}

TEST_F(HistoryActionsSplitTest, CandidatesAnswerIsParsedFromTheScriptsOutput) {
  resplit(
      "echo '[resplit] reading the transcript'\n"
      "echo '{\"candidates\":[{\"t\":60,\"reason\":\"silence_gap_40s\",\"score\":0.6}],"
      "\"duration_seconds\":240,\"segments\":[{\"start\":0,\"text\":\"hello\"}]}'\n");
  const auto answer = f_.actions().splitCandidates("/rec/a.m4a", "/rec/a.m4a.transcript.json", 30);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->candidates, (std::vector<SplitCandidate>{{60, "silence_gap_40s", 0.6}}));
  EXPECT_EQ(answer->durationSeconds, 240);
  ASSERT_TRUE(answer->segments.has_value());
  EXPECT_EQ(answer->segments->size(), 1u);
  // One argument stands on each line, so this fixes both their order and the request for segments.
  EXPECT_EQ(noted("args"),
            "candidates\n/rec/a.m4a\n--transcript\n/rec/a.m4a.transcript.json\n--segments\n");
}

TEST_F(HistoryActionsSplitTest, CandidatesGiveNothingWhenTheRunFails) {
  struct Case {
    const char* name;
    std::string body;
  };
  const std::string answer = "echo '{\"candidates\":[]}'\n";
  // The first two cases print a valid answer before failing, so the exit alone must discard it.
  // The last writes 64 * 1024 * 1024 + 1 = 67,108,865 bytes, one over the cap, ahead of an
  // otherwise valid answer.
  const std::vector<Case> cases = {
      {"a failed exit", answer + "exit 3"},
      {"a signal death", answer + "kill -9 $$"},
      {"an answer the parser refuses", "echo '{\"duration_seconds\":3}'"},
      {"more than 64 MiB", "head -c 67108865 /dev/zero | tr '\\0' ' '\n" + answer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resplit(c.body);
    EXPECT_EQ(f_.actions().splitCandidates("/rec/a.m4a", "/rec/a.json", 60), std::nullopt);
  }
  // The same answer with a normal exit is accepted, so the refusals above come from the failures
  // and not from the answer's form.
  resplit(answer);
  EXPECT_TRUE(f_.actions().splitCandidates("/rec/a.m4a", "/rec/a.json", 60).has_value());
}

TEST_F(HistoryActionsSplitTest, FlagShapedOrEmptyPathsStartNothing) {
  resplit("echo '{\"candidates\":[]}'");
  // Each path is tested on its own with the other one valid, so checking only one of them would
  // not pass.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"-a.m4a", "/rec/a.json"}, {"/rec/a.m4a", "--x"}, {"", "/rec/a.json"}, {"/rec/a.m4a", ""}};
  for (const auto& [audio, transcript] : refused) {
    SCOPED_TRACE(audio + " " + transcript);
    EXPECT_EQ(f_.actions().splitCandidates(audio, transcript, 60), std::nullopt);
  }
  EXPECT_FALSE(started());
}

TEST_F(HistoryActionsSplitTest, ACandidatesRunPastItsTimeOutIsKilledWithNoChildLeft) {
  // The script becomes the long-running program, as the bundle's does.
  resplit("echo $$ > '" + f_.state() + "/pid'\nexec sleep 300");
  // Zero, negative and NaN time-outs must end the run too. A NaN compares false with everything,
  // so a careless deadline check could let the script sleep for its full 300 seconds.
  for (const double timeout : {0.3, 0.0, -1.0, std::nan("")}) {
    SCOPED_TRACE(timeout);
    // The previous pass's pid is removed, so it cannot be mistaken for this one's when the script
    // is killed early.
    stdfs::remove(f_.state() + "/pid");
    EXPECT_EQ(f_.actions().splitCandidates("/rec/a.m4a", "/rec/a.json", timeout), std::nullopt);
    const std::string pid = noted("pid");
    // A time-out of 0 may kill the script before it noted anything.
    if (!pid.empty()) {
      // exec keeps the process id, so the noted pid is that of the sleeping program.
      EXPECT_TRUE(processGone(std::stoi(pid)));
    }
  }
}

TEST_F(HistoryActionsSplitTest, AStopRequestEndsACandidatesRun) {
  // The pid is written under another name and then renamed, so the stopper cannot see the file
  // before its content is complete.
  resplit("echo $$ > '" + f_.state() + "/pid.tmp'\nmv '" + f_.state() + "/pid.tmp' '" + f_.state() +
          "/pid'\nexec sleep 300");
  std::stop_source stop;
  std::thread stopper([&] {
    while (!stdfs::exists(f_.state() + "/pid"))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  // The time-out of a day is far beyond the script's sleep, so only the stop request can explain a
  // prompt end.
  EXPECT_EQ(f_.actions().splitCandidates("/rec/a.m4a", "/rec/a.json", 86400, stop.get_token()),
            std::nullopt);
  // The thread must be joined before it goes out of scope, since destroying a joinable std::thread
  // terminates the program.
  stopper.join();
  EXPECT_TRUE(processGone(std::stoi(noted("pid"))));
}

TEST_F(HistoryActionsSplitTest, ApplyOutcomeComesFromTheExitAndTheLastOutputLine) {
  // Bucket numbers start at 0 and reported pieces at 1, so these lines give 1 and 2; the line
  // between them reports nothing.
  const std::string pieceLines =
      "echo '[resplit all day.m4a] bucket 0: range 00:00-01:00 segments=3 dest=new' >&2\n"
      "echo 'working' >&2\n"
      "echo '[resplit all day.m4a] bucket 1: range 01:00-end segments=2 dest=new' >&2\n";
  struct Case {
    const char* name;
    std::string body;
    SplitOutcome outcome;
    std::vector<int> pieces;
  };
  // Success needs both exit 0 and at least one piece. Otherwise the outcome is a failure that
  // still carries the pieces counted, even after a signal death, and its flag is true only where
  // error output reached the log. The 2,000,000 byte case exceeds 1 MiB, yet the result line at
  // the end must still be found.
  const std::vector<Case> cases = {
      {"exit 0 with pieces",
       pieceLines + "echo 'progress'\necho '{\"written\":[\"a\",\"b\"],\"queued\":[\"c\"]}'\n"
                    "echo\necho '   '",
       SplitOutcome::split(3),
       {1, 2}},
      {"exit 0 without a piece",
       pieceLines + "echo '{\"written\":[]}'",
       SplitOutcome::failed(0, true),
       {1, 2}},
      {"exit 2 after one piece",
       pieceLines + "echo '{\"written\":[\"a\"]}'\nexit 2",
       SplitOutcome::failed(1, true),
       {1, 2}},
      {"killed by a signal after one piece",
       pieceLines + "echo '{\"written\":[\"a\"]}'\nkill -9 $$",
       SplitOutcome::failed(1, true),
       {1, 2}},
      {"more than 1 MiB before the result",
       "head -c 2000000 /dev/zero | tr '\\0' 'x'\necho\necho '{\"landed\":[\"a\",\"b\"]}'",
       SplitOutcome::split(2),
       {}},
      {"nothing on standard error", "exit 1", SplitOutcome::failed(0, false), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the log of an earlier case would remain, and the case with no error output
    // could not show a missing log.
    stdfs::remove(f_.logPath());
    pieces_.clear();
    resplit(c.body);
    // The escaped slash makes any parsing and rewriting visible: the script must receive these
    // exact bytes.
    const std::string manifest = R"({"buckets":[{"start":0},{"start":60}],"source_audio":"\/a"})";
    EXPECT_EQ(apply(manifest), c.outcome);
    EXPECT_EQ(pieces_.pieces(), c.pieces);
    EXPECT_EQ(noted("manifest.seen"), manifest);
    // Mode 600 is read while the script runs, so the manifest is seen to be private to its owner
    // during use.
    EXPECT_EQ(noted("manifest.mode"), "600\n");
    EXPECT_EQ(noted("tag"), "all day.m4a");
    const std::string args = noted("args");
    EXPECT_TRUE(args.starts_with("apply\n" + f_.root_.path("tmp") + "/klovi-split-")) << args;
    EXPECT_TRUE(args.ends_with(".json\n")) << args;
    // Checked in each case, so the manifest is removed after failures and signal deaths as well as
    // after success.
    EXPECT_TRUE(tmpFiles().empty());
  }
}

TEST_F(HistoryActionsSplitTest, ErrorOutputIsCopiedIntoTheTranscriptionLog) {
  klovi::testing::writeFile(f_.logPath(), "earlier line\n");
  resplit("echo '[resplit x] bucket 0: range 0-1' >&2\necho 'engine: no summary' >&2\nexit 1");
  EXPECT_EQ(apply(), SplitOutcome::failed(0, true));
  // The earlier text is kept, and a bucket line is both copied to the log and reported as a piece.
  EXPECT_EQ(readFile(f_.logPath()),
            "earlier line\n[resplit x] bucket 0: range 0-1\nengine: no summary\n");
  EXPECT_EQ(pieces_.pieces(), (std::vector<int>{1}));
}

TEST_F(HistoryActionsSplitTest, ALogThatCannotBeWrittenOnlyMakesItUnavailable) {
  resplit("echo '[resplit x] bucket 0: range 0-1' >&2\necho '{\"written\":[\"a\"]}'\nexit 1");
  // With a FIFO in the log's place the run goes on: the piece is still counted as 1, and only the
  // flag turns false.
  ASSERT_EQ(::mkfifo(f_.logPath().c_str(), 0600), 0);
  EXPECT_EQ(apply(), SplitOutcome::failed(1, false));
  stdfs::remove(f_.logPath());
  // The link points to a file that does not exist, so following it would create that file; the
  // check below shows it was not created.
  stdfs::create_symlink(f_.root_.path("elsewhere.log"), f_.logPath());
  EXPECT_EQ(apply(), SplitOutcome::failed(1, false));
  EXPECT_FALSE(stdfs::exists(f_.root_.path("elsewhere.log")));
  // The pieces are still reported.
  EXPECT_EQ(pieces_.pieces(), (std::vector<int>{1, 1}));
}

TEST_F(HistoryActionsSplitTest, NoScriptOrNoManifestFileStartsNothing) {
  // No script has been written yet. Next the script lacks execute permission, and both times no
  // manifest may be left behind.
  EXPECT_EQ(apply(), SplitOutcome::failed(0, false));
  EXPECT_TRUE(tmpFiles().empty());

  resplit("echo '{\"written\":[\"a\"]}'");
  ::chmod((f_.root_.bin() + "/klovi-resplit").c_str(), 0644);
  EXPECT_EQ(apply(), SplitOutcome::failed(0, false));
  EXPECT_TRUE(tmpFiles().empty());

  ::chmod((f_.root_.bin() + "/klovi-resplit").c_str(), 0755);
  // The script can run again by now, so the missing tmp folder, where the manifest would be
  // written, is the only cause of failure.
  stdfs::remove_all(f_.root_.path("tmp"));
  EXPECT_EQ(apply(), SplitOutcome::failed(0, false));
  // The args file would remain from an earlier start, so this one check covers all the attempts
  // above.
  EXPECT_FALSE(started());
}

TEST_F(HistoryActionsSplitTest, AGrandchildHoldingThePipesDoesNotHoldTheRun) {
  // The background sleep inherits both output pipes and outlives the script. Its pid is noted so
  // that the test can kill it afterwards.
  const std::string grandchild = "sleep 300 & echo $! > '" + f_.state() + "/grandchild'\n";
  resplit(grandchild + "echo '[resplit x] bucket 0: range 0-1' >&2\necho '{\"written\":[\"a\"]}'");
  EXPECT_EQ(apply(), SplitOutcome::split(1));
  EXPECT_EQ(pieces_.pieces(), (std::vector<int>{1}));
  EXPECT_TRUE(tmpFiles().empty());
  ::kill(std::stoi(noted("grandchild")), SIGKILL);

  resplit(grandchild + "echo '{\"candidates\":[{\"t\":5}]}'");
  // The 60 second time-out is shorter than the grandchild's 300 second sleep, so waiting for the
  // pipes to close would give no answer instead of this one.
  const auto answer = f_.actions().splitCandidates("/rec/a.m4a", "/rec/a.json", 60);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->candidates.size(), 1u);
  ::kill(std::stoi(noted("grandchild")), SIGKILL);
}

TEST_F(HistoryActionsSplitTest, AStopRequestKillsTheApplyScript) {
  // The error line is printed before the pid file appears, so there is log text by the time the
  // stop arrives and the expected flag is true.
  resplit("echo '[resplit x] bucket 0: range 0-1' >&2\necho $$ > '" + f_.state() +
          "/pid.tmp'\nmv '" + f_.state() + "/pid.tmp' '" + f_.state() + "/pid'\nexec sleep 300");
  std::stop_source stop;
  std::thread stopper([&] {
    while (!stdfs::exists(f_.state() + "/pid"))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  // The callback is null although a bucket line is printed, so split() has to accept a missing
  // callback.
  EXPECT_EQ(f_.actions().split("{}", "x", nullptr, stop.get_token()),
            SplitOutcome::failed(0, true));
  stopper.join();
  EXPECT_TRUE(processGone(std::stoi(noted("pid"))));
  // Being stopped must clean up as well: the manifest is gone even though the script never
  // finished.
  EXPECT_TRUE(tmpFiles().empty());
}

}  // namespace
}  // namespace klovi::app
