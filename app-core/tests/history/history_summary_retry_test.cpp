// The summary retry: the failure sentences read from the retry script's
// status and output, and runs of script doubles in the resource root for
// the statuses and outputs the real script gives only rarely.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "history_actions_fixture.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/app/history/summary_retry.h"
#include "klovi/testing/file_contents.h"

namespace klovi::app {
namespace {

using namespace std::chrono_literals;
using Kind = SummaryRetryFailure::Kind;
using klovi::testing::readFile;

// The detail used when the script gave no usable line but the log was written. Which of the two
// constants applies depends only on logAvailable.
constexpr const char* kLogged = "check transcribe.log";
constexpr const char* kNotLogged = "no detail was captured (transcribe.log couldn't be written)";

// Status 64 means the script refused, and the reason is the last non-empty line of stderr. The
// other statuses here take the last marked line of stdout and ignore stderr. Either way, a detail
// that is absent falls back to a pointer to the log.
TEST(SummaryRetryFailureTest, ClassifiesByStatusAndTheTailOfTheOutput) {
  // 50 characters over the limit, so the expected reason is 200 of them followed by an ellipsis.
  const std::string longLine(250, 'x');
  // In a marked line the sidecar path is dropped as well as the mark: "✗ /r/a.m4a.summary.failed:
  // the model answered 500" leaves "the model answered 500". A mark with nothing behind it counts
  // as no diagnostic.
  struct Case {
    std::string name;
    int status;
    std::string out;
    std::string err;
    bool logAvailable;
    SummaryRetryFailure expected;
  } cases[] = {
      {"vault boundary mid-line, then blank lines",
       64,
       "",
       "klovi-retry-summary: sidecar must live in /v/.recordings: /x.summary.failed\n\n  \n",
       true,
       {Kind::outsideRecordingsDir,
        "retry refused: this recording's files live outside the current vault's .recordings "
        "folder, which can happen after switching vaults; nothing was changed"}},
      {"refusal with its reason",
       64,
       "",
       "first\nklovi-retry-summary: no sidecar at /x\n",
       true,
       {Kind::refused, "retry refused before it ran: klovi-retry-summary: no sidecar at /x"}},
      {"refusal, silent, log took everything",
       64,
       "",
       "",
       true,
       {Kind::refused, std::string("retry refused before it ran: ") + kLogged}},
      {"refusal, silent, no log",
       64,
       "",
       "",
       false,
       {Kind::refused, std::string("retry refused before it ran: ") + kNotLogged}},
      {"a 250-character refusal",
       64,
       "",
       longLine,
       true,
       {Kind::refused, "retry refused before it ran: " + std::string(200, 'x') + "…"}},
      {"the last marked line wins over later plain ones",
       1,
       "✗ /r/a.m4a.summary.failed: first failure\n"
       "✗ /r/a.m4a.summary.failed: the model answered 500\nplain line\n",
       "",
       true,
       {Kind::stillFailing, "the retry didn't complete: the model answered 500"}},
      {"a warning mark",
       2,
       "⚠   summary kept as it was  \n",
       "",
       true,
       {Kind::stillFailing, "the retry didn't complete: summary kept as it was"}},
      {"a mark and spaces only",
       1,
       "⚠    \n",
       "",
       true,
       {Kind::stillFailing, std::string("the retry didn't complete: ") + kLogged}},
      {"no diagnostic, no log",
       1,
       "plain\n",
       "✗ on stderr: not read\n",
       false,
       {Kind::stillFailing, std::string("the retry didn't complete: ") + kNotLogged}},
      {"CR LF lines",
       1,
       "✗ /a.summary.failed: timed out\r\n\r\n",
       "",
       true,
       {Kind::stillFailing, "the retry didn't complete: timed out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SummaryRetryFailure::classify(c.status, c.out, c.err, c.logAvailable), c.expected);
  }
}

TEST(SummaryRetryFailureTest, LinesEndAtEveryLineBreak) {
  // U+2028 and U+2029 end lines just as \n does. The pieces are "a", " b ", an empty one and a
  // tab; the last that is not blank is " b ", trimmed to "b".
  EXPECT_EQ(SummaryRetryFailure::lastNonEmptyLine("a\u2028 b \u2029\n\t"), "b");
  // U+0085 splits off "a". The no-break and ideographic spaces around "c" are trimmed like
  // ordinary ones, and the vertical tab and form feed leave nothing after it.
  EXPECT_EQ(SummaryRetryFailure::lastNonEmptyLine("a\u0085\u00a0c\u3000\v\f"), "c");
  EXPECT_EQ(SummaryRetryFailure::lastNonEmptyLine(" \n\r\n\t"), std::nullopt);
  // Without a sidecar path in the line, only the mark and the space after it are removed.
  EXPECT_EQ(SummaryRetryFailure::lastDiagnostic("✗ x\nno mark"), "x");
  EXPECT_EQ(SummaryRetryFailure::lastDiagnostic("no mark"), std::nullopt);
  // 200 user-perceived characters, not bytes: "é" as e and a combining mark.
  std::string accented;
  // Each unit is two code points and three bytes, so 201 of them make 603 bytes. A limit counted
  // in bytes or code points would cut far earlier and could split a letter from its accent.
  for (int i = 0; i < 201; ++i) accented += "e\u0301";
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "e\u0301";
  EXPECT_EQ(SummaryRetryFailure::lastDiagnostic("✗ " + accented), cut + "…");
}

class SummaryRetryRunTest : public ::testing::Test, protected testing::HistoryActionsFixture {
 protected:
  // Installs a double that writes its arguments, one per line, before running the body. The file
  // is replaced on each run, so it shows the latest call only, and its absence proves that the
  // script did not run.
  void retryScript(const std::string& body) {
    root_.script("klovi-retry-summary",
                 "printf '%s\\n' \"$@\" > '" + root_.path("args") + "'\n" + body);
  }
  // Only the path matters: no sidecar file is created, since the doubles do not open it.
  std::string sidecar() const { return root_.path("rec/a.m4a.summary.failed"); }
};

// No double is installed here, so the resource root holds no script to start.
TEST_F(SummaryRetryRunTest, WithoutTheScriptTheRetryCouldNotStart) {
  EXPECT_EQ(actions().retrySummary(sidecar(), std::nullopt),
            SummaryRetryOutcome::failed(SummaryRetryFailure::couldNotStart));
  EXPECT_EQ(SummaryRetryFailure::couldNotStart.reason,
            "the retry couldn't start: bin/klovi-retry-summary is missing or not executable");
}

TEST_F(SummaryRetryRunTest, PassesTheSidecarAndTheNoteOnlyWhenGiven) {
  retryScript("exit 0");
  EXPECT_EQ(actions().retrySummary(sidecar(), std::nullopt), SummaryRetryOutcome::landed());
  EXPECT_EQ(readFile(root_.path("args")), "--run\n" + sidecar() + "\n");
  EXPECT_EQ(actions().retrySummary(sidecar(), "/v/Moved note.md"), SummaryRetryOutcome::landed());
  // The --note option and its value appear together or not at all; the space in the path must
  // arrive as part of one argument.
  EXPECT_EQ(readFile(root_.path("args")), "--run\n" + sidecar() + "\n--note\n/v/Moved note.md\n");
}

// An empty path names nothing, and one that begins with a dash could be taken for an option. Both
// the sidecar and the note are checked before the script starts.
TEST_F(SummaryRetryRunTest, AnUnusablePathRunsNothing) {
  retryScript("exit 0");
  const auto unavailable = SummaryRetryOutcome::failed(SummaryRetryFailure::unavailable);
  EXPECT_EQ(actions().retrySummary("", std::nullopt), unavailable);
  EXPECT_EQ(actions().retrySummary("-x.summary.failed", std::nullopt), unavailable);
  EXPECT_EQ(actions().retrySummary(sidecar(), ""), unavailable);
  EXPECT_EQ(actions().retrySummary(sidecar(), "--note"), unavailable);
  EXPECT_FALSE(std::filesystem::exists(root_.path("args")));
}

TEST_F(SummaryRetryRunTest, StatusZeroLandsWhateverItPrinted) {
  // The output looks like a failure on both streams, yet the exit status alone decides that the
  // retry landed.
  retryScript("echo '✗ x.summary.failed: looks bad' ; echo 'error: loud' >&2; exit 0");
  EXPECT_EQ(actions().retrySummary(sidecar(), std::nullopt), SummaryRetryOutcome::landed());
  // Both streams reach the log raw.
  const std::string log = readFile(logPath());
  EXPECT_NE(log.find("✗ x.summary.failed: looks bad\n"), std::string::npos);
  EXPECT_NE(log.find("error: loud\n"), std::string::npos);
}

TEST_F(SummaryRetryRunTest, ARefusalCarriesItsReason) {
  retryScript("echo 'klovi-retry-summary: sidecar must live in /v/.recordings: x' >&2; exit 64");
  auto outcome = actions().retrySummary(sidecar(), std::nullopt);
  // Asserted because the next line dereferences the failure.
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->kind, Kind::outsideRecordingsDir);
}

TEST_F(SummaryRetryRunTest, OnlyTheNewestOutputIsExamined) {
  // A marked line, then 40,000 bytes of plain output after it: the mark
  // lies wholly before the last 16 KiB and is not found.
  retryScript(
      "echo '✗ a.summary.failed: early failure'; head -c 40000 /dev/zero | tr '\\0' 'y'; "
      "echo; exit 1");
  // The marked line has been pushed out of the part that is kept for the reason, so the result is
  // the same as for a script that printed no mark.
  EXPECT_EQ(actions().retrySummary(sidecar(), std::nullopt),
            SummaryRetryOutcome::failed(
                {Kind::stillFailing, std::string("the retry didn't complete: ") + kLogged}));
  // The log has all of it.
  EXPECT_GE(std::filesystem::file_size(logPath()), 40000u);
}

TEST_F(SummaryRetryRunTest, AScriptKilledByASignalStillFailed) {
  // Signal 64 has the same number as the refusal status. The outcome must still be a failed retry
  // with the marked line as its reason, so death by a signal may not be read as exit 64.
  retryScript("echo '✗ a.summary.failed: killed mid-way'; kill -64 $$");
  EXPECT_EQ(actions().retrySummary(sidecar(), std::nullopt),
            SummaryRetryOutcome::failed(
                {Kind::stillFailing, "the retry didn't complete: killed mid-way"}));
}

TEST_F(SummaryRetryRunTest, WithoutTheLogTheDetailSaysSo) {
  // A dangling link in the log's place: opening through it would create the target, so the log has
  // to count as unavailable. The last check confirms that nothing was created.
  std::filesystem::create_symlink(root_.path("elsewhere"), logPath());
  retryScript("exit 64");
  EXPECT_EQ(actions().retrySummary(sidecar(), std::nullopt),
            SummaryRetryOutcome::failed(
                {Kind::refused, std::string("retry refused before it ran: ") + kNotLogged}));
  EXPECT_FALSE(std::filesystem::exists(root_.path("elsewhere")));
}

TEST_F(SummaryRetryRunTest, AGrandchildHoldingThePipesDoesNotHoldTheOutcome) {
  // The background sleep inherits stdout and stderr and keeps the pipes open for a minute after
  // the script exits. Waiting for end of file would hold the outcome that long.
  retryScript("sleep 60 & echo '✗ a.summary.failed: gave up'; exit 1");
  // Run on another thread so that the test can put a limit on the wait. If the limit passes, the
  // future's destructor still waits for the call to return.
  auto outcome =
      std::async(std::launch::async, [this] { return actions().retrySummary(sidecar(), {}); });
  ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), SummaryRetryOutcome::failed(
                               {Kind::stillFailing, "the retry didn't complete: gave up"}));
}

}  // namespace
}  // namespace klovi::app
