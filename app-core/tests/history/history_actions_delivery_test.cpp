// The history actions' runs of the delivery program: retry, acknowledge and
// deliver through the real program over a real journal and folder, and
// through script doubles for the statuses and outputs the real one never
// gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>

#include "history_actions_fixture.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/testing/file_contents.h"

namespace klovi::app {
namespace {

using namespace std::chrono_literals;
using klovi::testing::readFile;
using klovi::testing::writeFile;

// The tests run HistoryActions' retry, acknowledge and deliver as child processes and check the
// boolean answer together with what the run left behind. With the real program that is the joined
// delivery state, the note's text and the log; failedReceipt() first creates the failure that a
// retry or acknowledgement needs. With a shell double it is runs.txt, which shows the runs and
// their order. The double's body also sets the exit status, signal death, output or hanging that a
// case needs.
class HistoryActionsDeliveryTest : public ::testing::Test,
                                   protected testing::HistoryActionsFixture {
 protected:
  // bin/klovi as a double that appends its arguments, one run a line, to
  // runs.txt and then runs `body`.
  void fakeDeliveryProgram(const std::string& body) {
    // The arguments are noted before the body runs, so a body that exits early or kills itself
    // still leaves its line.
    root_.script("klovi", "echo \"$*\" >> '" + runsPath() + "'\n" + body);
  }
  std::string runsPath() const { return root_.path("runs.txt"); }
  std::string runs() const {
    // A missing runs.txt means nothing was started, and reads as an empty string so tests can
    // compare it directly.
    return std::filesystem::exists(runsPath()) ? readFile(runsPath()) : std::string();
  }
  // A failed delivery: an append to a note of the folder that does not
  // exist yet.
  std::string failedReceipt(const std::string& artifactId) {
    saveArtifact(artifactId);
    auto delivered = cli({"deliver", artifactId, "--operation=append",
                          "--target-note=" + dailyNote(), "--porcelain"});
    // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
    // Without a join the result is an empty receipt, which retry and acknowledge refuse.
    EXPECT_NE(delivered.status, 0);
    auto found = join(artifactId);
    EXPECT_TRUE(found && found->status == library::DeliveryJoinStatus::failed);
    return found ? found->receiptId : std::string();
  }
  std::string dailyNote() const { return notesDir() + "/Daily.md"; }
};

TEST_F(HistoryActionsDeliveryTest, RetryThroughTheRealProgramDeliversAFailedNote) {
  useRealDeliveryProgram();
  const std::string receipt = failedReceipt("TRANSCRIPT_PENDING_1700_1");
  // Creating the note removes the cause of the failure, so the retry can append. The expected text
  // below shows the blank line put between old and new content.
  writeFile(dailyNote(), "# Daily\n");

  EXPECT_TRUE(actions().retryDelivery(receipt));

  auto after = join("TRANSCRIPT_PENDING_1700_1");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, library::DeliveryJoinStatus::delivered);
  EXPECT_EQ(after->path, dailyNote());
  EXPECT_EQ(readFile(dailyNote()), "# Daily\n\n# Standup\n");
}

TEST_F(HistoryActionsDeliveryTest, RetryOfAnUnknownReceiptIsFalseWithTheErrorInTheLog) {
  useRealDeliveryProgram();
  EXPECT_FALSE(actions().retryDelivery("NO-SUCH-RECEIPT"));
  EXPECT_NE(readFile(logPath()).find("NO-SUCH-RECEIPT"), std::string::npos);
}

TEST_F(HistoryActionsDeliveryTest, AckThroughTheRealProgramSettlesAFailedDelivery) {
  useRealDeliveryProgram();
  const std::string receipt = failedReceipt("TRANSCRIPT_PENDING_1700_2");

  EXPECT_TRUE(actions().ackDelivery(receipt));

  auto after = join("TRANSCRIPT_PENDING_1700_2");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->acked, true);
}

TEST_F(HistoryActionsDeliveryTest, DeliverSavedTranscriptThroughTheRealProgram) {
  useRealDeliveryProgram();
  saveArtifact("TRANSCRIPT_PENDING_1700_3");

  EXPECT_TRUE(actions().deliverSavedTranscript("TRANSCRIPT_PENDING_1700_3"));
  auto after = join("TRANSCRIPT_PENDING_1700_3");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, library::DeliveryJoinStatus::delivered);
  // ASSERT guards the dereference on the next line, which would be undefined for an empty path.
  ASSERT_TRUE(after->path);
  EXPECT_TRUE(after->path->starts_with(notesDir() + "/")) << *after->path;

  EXPECT_FALSE(actions().deliverSavedTranscript("NO-SUCH-ARTIFACT"));
}

TEST_F(HistoryActionsDeliveryTest, AnUnusableIdRunsNothing) {
  fakeDeliveryProgram("exit 0");
  // An id starting with a dash could be taken for an option by the program, so it is refused
  // before a process starts; the empty runs.txt proves that.
  for (const std::string id : {"", "-", "-x", "--force"}) {
    SCOPED_TRACE("id '" + id + "'");
    EXPECT_FALSE(actions().retryDelivery(id));
    EXPECT_FALSE(actions().ackDelivery(id));
    EXPECT_FALSE(actions().deliverSavedTranscript(id));
  }
  EXPECT_EQ(runs(), "");
}

TEST_F(HistoryActionsDeliveryTest, EachOperationRunsItsVerbsInOrder) {
  // The recover pass fails; the retry and the deliver succeed anyway.
  fakeDeliveryProgram(R"([ "$2" = recover ] && exit 1; exit 0)");
  // Acknowledging runs no recover pass, while retry and deliver each run one first and ignore its
  // failure.
  EXPECT_TRUE(actions().ackDelivery("R-1"));
  EXPECT_TRUE(actions().retryDelivery("R-2"));
  EXPECT_TRUE(actions().deliverSavedTranscript("A-3"));
  EXPECT_EQ(runs(),
            "delivery ack R-1 --porcelain\n"
            "delivery recover --porcelain\n"
            "delivery retry R-2 --porcelain\n"
            "delivery recover --porcelain\n"
            "deliver A-3 --porcelain\n");
}

TEST_F(HistoryActionsDeliveryTest, TheExitStatusAloneDecides) {
  // Text on either stream does not change the answer: exit 0 is true, another status or death by a
  // signal is false.
  struct Case {
    std::string body;
    bool answer;
  } cases[] = {
      {"echo 'klovi: something went wrong' >&2; echo noise; exit 0", true},
      {"exit 3", false},
      {"exit 64", false},
      {"kill -TERM $$", false},
      {"kill -KILL $$", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fakeDeliveryProgram(c.body);
    EXPECT_EQ(actions().ackDelivery("R-1"), c.answer);
  }
}

TEST_F(HistoryActionsDeliveryTest, AMissingOrUnexecutableProgramIsFalse) {
  // No double has been written yet, so the program is missing. The next step adds one without
  // execute permission, so that it exists but cannot be started.
  EXPECT_FALSE(actions().ackDelivery("R-1"));
  root_.script("klovi", "exit 0", 0644);
  EXPECT_FALSE(actions().retryDelivery("R-1"));
}

TEST_F(HistoryActionsDeliveryTest, ErrorOutputIsAppendedToANewOwnerWritableLog) {
  fakeDeliveryProgram("echo \"stderr of $2\" >&2; echo 'not for the log'");
  ::umask(022);
  EXPECT_TRUE(actions().ackDelivery("R-1"));
  // lstat examines the log entry itself rather than the target of a link.
  struct stat st {};
  ASSERT_EQ(::lstat(logPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(actions().ackDelivery("R-2"));
  // The second run adds to the first one's line, and the text written to standard output is
  // absent.
  EXPECT_EQ(readFile(logPath()), "stderr of ack\nstderr of ack\n");
}

TEST_F(HistoryActionsDeliveryTest, ALinkedLogIsNeverWrittenThrough) {
  fakeDeliveryProgram("echo 'stderr line' >&2");
  const std::string elsewhere = root_.path("elsewhere.txt");
  writeFile(elsewhere, "precious\n");
  std::filesystem::create_symlink(elsewhere, logPath());

  // An unusable log does not fail the action: the run still answers true and only its error output
  // is lost.
  EXPECT_TRUE(actions().ackDelivery("R-1"));
  EXPECT_EQ(readFile(elsewhere), "precious\n");
  EXPECT_TRUE(std::filesystem::is_symlink(logPath()));
}

TEST_F(HistoryActionsDeliveryTest, TheLogHandleRefusesWhatIsNotARegularFile) {
  auto& fs = platform::FileSystem::posix();
  // A FIFO without a reader can block a plain open for writing, so the handle must be refused
  // rather than waited for.
  ASSERT_EQ(::mkfifo(logPath().c_str(), 0600), 0);
  EXPECT_EQ(HistoryActions::transcribeLogHandle(fs, state()), nullptr);
  std::filesystem::remove(logPath());
  EXPECT_EQ(HistoryActions::transcribeLogHandle(fs, root_.path("no-such-dir")), nullptr);
  EXPECT_NE(HistoryActions::transcribeLogHandle(fs, state()), nullptr);
}

TEST_F(HistoryActionsDeliveryTest, AGrandchildHoldingThePipesDoesNotHoldTheAnswer) {
  // The program exits at once but leaves a process behind that keeps its
  // error output open for a long time.
  fakeDeliveryProgram("(exec 1>&-; sleep 60) & echo started >&2; exit 0");
  // The action runs on another thread so that the wait can be bounded and a hang becomes a test
  // failure.
  auto answer = std::async(std::launch::async, [this] { return actions().ackDelivery("R-1"); });
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(answer.get());
}

TEST_F(HistoryActionsDeliveryTest, AStopRequestEndsARunThatNeverEnds) {
  // The marker file tells the test that the child is running. exec then replaces the shell, so
  // ending the child ends the sleep itself.
  fakeDeliveryProgram("echo started > '" + root_.path("started") + "'; exec sleep 600");
  std::stop_source stop;
  auto answer = std::async(std::launch::async, [this, token = stop.get_token()] {
    return actions().ackDelivery("R-1", token);
  });
  while (!std::filesystem::exists(root_.path("started"))) std::this_thread::sleep_for(10ms);
  // Stopping only after the marker exists tests the ending of a live run, not the refusal to start
  // one.
  stop.request_stop();
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(answer.get());
}

}  // namespace
}  // namespace klovi::app
