/*
 * Checks the usage totals computed from two files of JSON lines, the run ledger in the state
 * folder and the quick note index in its own folder. The tests write these files into scratch
 * folders, call compute and compare the whole result, so a count that turns up in the wrong place
 * fails too. compute reads the files again on each call and keeps nothing between calls. Further
 * tests cover the reading of a file's tail and the choice of the default quick notes folder.
 */
#include "klovi/delivery/core/usage_counts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "klovi/platform/fixed_environment.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using testing::ScratchFolder;

// GoogleTest builds a new fixture for each test, so the tests do not see each other's files. A
// file that a test does not write is missing, which counts as empty.
class UsageCountsTest : public ::testing::Test {
 protected:
  void ledger(const std::string& text) { state_.write("usage.jsonl", text); }
  void index(const std::string& text) { quick_.write("quicknotes-index.jsonl", text); }
  UsageCounts compute() {
    return UsageCounts::compute(platform::FileSystem::posix(), state_.path(), quick_.path());
  }
  // The counts of a ledger holding just `line`.
  UsageCounts countsOf(const std::string& line) {
    // The line feed is needed, since a last line without one is not counted. Each call replaces
    // the ledger, which lets one test go through many lines.
    ledger(line + "\n");
    return compute();
  }

  ScratchFolder state_;
  ScratchFolder quick_;
};

TEST_F(UsageCountsTest, NothingToReadGivesZerosWithEveryKey) {
  const UsageCounts counts =
      UsageCounts::compute(platform::FileSystem::posix(), state_ / "missing", quick_ / "missing");
  EXPECT_EQ(counts, UsageCounts());

  using J = JSONValue;
  // Each key is present even when its count is zero, and the two maps appear as empty objects. The
  // duration is a number while the other totals are integers.
  const J expected = J::object({
      {"meetings", J::object({{"count", J::integer(0)},
                              {"ok", J::integer(0)},
                              {"failed", J::integer(0)},
                              {"queued", J::integer(0)},
                              {"total_dur_sec", J::number(0)},
                              {"total_words", J::integer(0)}})},
      {"quick_notes", J::object({{"count", J::integer(0)},
                                 {"by_mode", J::object({})},
                                 {"promoted", J::integer(0)},
                                 {"deleted", J::integer(0)}})},
      {"imports", J::integer(0)},
      {"retries", J::integer(0)},
      {"structured", J::object({{"ok", J::integer(0)},
                                {"empty", J::integer(0)},
                                {"failed", J::integer(0)},
                                {"skipped", J::integer(0)}})},
      {"summary_outcomes", J::object({{"ok", J::integer(0)},
                                      {"failed", J::integer(0)},
                                      {"skipped", J::integer(0)},
                                      {"error_class", J::object({})}})},
  });
  EXPECT_EQ(counts.toJSONValue(), expected);
}

TEST_F(UsageCountsTest, EachLedgerLineCountsByItsRule) {
  struct Case {
    std::string line;
    UsageCounts expected;
  };
  // Builds the expected counts for meeting runs. The total is the sum of the three states, so
  // meeting(0, 1, 0) means one run, which failed.
  auto meeting = [](int64_t ok, int64_t failed, int64_t queued, double dur = 0, int64_t words = 0) {
    UsageCounts c;
    c.meetings = {ok + failed + queued, ok, failed, queued, dur, words};
    return c;
  };
  // Applies a change to its own copy and returns it, so that a table row can adjust expected
  // counts in one expression.
  auto with = [](UsageCounts c, auto change) {
    change(c);
    return c;
  };
  // A line needs a status to count at all. Negative durations and word counts add 0, and a
  // duration of 1e12 is limited to 315360000. 12.0 and 1e2 pass as whole word counts, but 12.5 or
  // a text costs the whole line, its status included. An unknown structured status is ignored
  // while the run still counts. An error class counts without a summary, but not beside the
  // unknown summary "partial".
  const Case cases[] = {
      {R"({"status":"ok","dur_sec":60,"words":100})", meeting(1, 0, 0, 60, 100)},
      {R"({"status":"queued"})", meeting(0, 0, 1)},
      {R"({"status":"error"})", meeting(0, 1, 0)},
      {R"({"status":"ok","source":"live","dur_sec":1.5,"words":12.0})", meeting(1, 0, 0, 1.5, 12)},
      {R"({"status":"ok","dur_sec":-5,"words":-3})", meeting(1, 0, 0)},
      {R"({"status":"ok","dur_sec":1e12,"words":1e2})", meeting(1, 0, 0, 315360000, 100)},
      {R"({"status":"ok","summary":"ok","dur_sec":null,"words":null})",
       with(meeting(1, 0, 0), [](UsageCounts& c) { c.summaryOutcomes.ok = 1; })},
      {R"({"status":"ok","source":"import-audio","summary":"failed"})",
       with(UsageCounts(),
            [](UsageCounts& c) {
              // An import goes to its own total and not to the meetings, but its summary outcome
              // is counted all the same.
              c.imports = 1;
              c.summaryOutcomes.failed = 1;
            })},
      {R"({"status":"ok","source":"import","summary":"skipped"})",
       with(UsageCounts(),
            [](UsageCounts& c) {
              c.imports = 1;
              c.summaryOutcomes.skipped = 1;
            })},
      {R"({"status":"ok","source":"split","summary":"ok","error_class":"auth","structured":{"status":"failed"}})",
       with(UsageCounts(),
            [](UsageCounts& c) {
              // A split run adds to neither meetings nor imports. Its summary, error class and
              // structured status still count, and the class does so even though the summary is
              // ok.
              c.summaryOutcomes.ok = 1;
              c.summaryOutcomes.errorClass["auth"] = 1;
              c.structured.failed = 1;
            })},
      {R"({"status":"ok","event":"retry","summary":"ok"})",
       with(UsageCounts(), [](UsageCounts& c) { c.retries = 1; })},
      {R"({"status":"ok","event":"delivery"})", UsageCounts()},
      {R"({"event":"retry"})", UsageCounts()},
      {R"({"summary":"ok","structured":{"status":"ok"}})", UsageCounts()},
      {R"({"status":"ok","error_class":"rate_limit"})",
       with(meeting(1, 0, 0),
            [](UsageCounts& c) { c.summaryOutcomes.errorClass["rate_limit"] = 1; })},
      {R"({"status":"ok","error_class":"timeout","summary":"partial"})", meeting(1, 0, 0)},
      {R"({"status":"ok","structured":{"status":"empty"}})",
       with(meeting(1, 0, 0), [](UsageCounts& c) { c.structured.empty = 1; })},
      {R"({"status":"ok","structured":{}})", meeting(1, 0, 0)},
      {R"({"status":"ok","structured":{"status":"odd"}})", meeting(1, 0, 0)},
      // Lines that do not decode are skipped whole.
      {R"({"status":"ok","words":"100"})", UsageCounts()},
      {R"({"status":"ok","words":12.5})", UsageCounts()},
      {R"({"status":1})", UsageCounts()},
      {R"({"status":null})", UsageCounts()},
      {R"({"status":"ok","structured":"ok"})", UsageCounts()},
      {R"({"status":"ok","structured":{"status":3}})", UsageCounts()},
      {R"({"status":"ok","marker":7})", UsageCounts()},
      {R"(["status","ok"])", UsageCounts()},
      {"not json", UsageCounts()},
  };
  for (const Case& c : cases) EXPECT_EQ(countsOf(c.line), c.expected) << c.line;
}

TEST_F(UsageCountsTest, WordsSaturateInsteadOfOverflowing) {
  // The first line already holds the largest int64_t, so adding 5 would overflow, which is
  // undefined for signed integers. The sum has to stay at the maximum.
  ledger(R"({"status":"ok","words":9223372036854775807})"
         "\n"
         R"({"status":"ok","words":5})"
         "\n");
  EXPECT_EQ(compute().meetings.totalWords, 9223372036854775807);
}

TEST_F(UsageCountsTest, ScenarioTaggedRecordingsAreLeftOutWhereverTheTagStands) {
  // The tags come after the runs they exclude, so they must be gathered from the whole ledger
  // before any run is counted. One demo run is matched by its marker and the other by its audio
  // path, and the retry of a tagged marker is left out too.
  ledger(R"({"status":"ok","marker":"m-demo","summary":"ok"})"
         "\n"
         R"({"status":"failed","audio":"/rec/demo.m4a","source":"import"})"
         "\n"
         R"({"status":"ok","marker":"m-real","audio":"/rec/real.m4a","words":7})"
         "\n"
         R"({"status":"ok","event":"retry","marker":"m-demo"})"
         "\n"
         R"({"event":"scenario","marker":"m-demo","scenario":"demo"})"
         "\n"
         R"({"event":"scenario","audio":"/rec/demo.m4a","scenario":"demo"})"
         "\n");
  UsageCounts expected;
  // The values are total, ok, failed, queued, duration and words; just the m-real run remains.
  expected.meetings = {1, 1, 0, 0, 0, 7};
  EXPECT_EQ(compute(), expected);
}

TEST_F(UsageCountsTest, QuickNoteEventsCountWithoutDeduplication) {
  index(R"({"event":"capture","mode":"weekly","capture_id":"c1"})"
        "\n"
        R"({"event":"capture","mode":"inbox","capture_id":"c2"})"
        "\n"
        R"({"event":"capture","capture_id":"c3"})"
        "\n"
        R"({"event":"capture","mode":"app"})"
        "\n"
        R"({"event":"promote","capture_id":"c1"})"
        "\n"
        R"({"event":"promote","capture_id":"c1"})"
        "\n"
        R"({"event":"delete","capture_id":"c2"})"
        "\n"
        R"({"event":"edit","capture_id":"c2"})"
        "\n"
        R"({"mode":"weekly"})"
        "\n"
        R"({"event":"capture","mode":5})"
        "\n");
  UsageCounts expected;
  // The four captures are c1, c2, c3 and the one without an id; the capture whose mode is a number
  // is skipped whole. The inbox capture and the one without a mode raise the total but get no
  // entry by mode. Promoting c1 twice counts as 2.
  expected.quickNotes = {4, {{"app", 1}, {"weekly", 1}}, 2, 1};
  const UsageCounts counts = compute();
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(counts.toJSONValue().objectValue()->at("quick_notes"),
            JSONValue::object({{"count", JSONValue::integer(4)},
                               {"by_mode", JSONValue::object({{"app", JSONValue::integer(1)},
                                                              {"weekly", JSONValue::integer(1)}})},
                               {"promoted", JSONValue::integer(2)},
                               {"deleted", JSONValue::integer(1)}}));
}

TEST_F(UsageCountsTest, TornLastLineNeverCountsEvenWhenItIsAWholeRecord) {
  // The next append cuts a last line without its line feed, so counting it
  // now would count a run that is about to vanish.
  for (const char* torn : {R"({"status":"o)", R"({"status":"ok"})"}) {
    // The complete first line gives the count of 1; a result of 2 would mean that the torn line
    // was taken in.
    ledger(std::string(R"({"status":"ok"})") + "\n" + torn);
    EXPECT_EQ(compute().meetings.count, 1) << torn;
  }
  // The same rule holds for the quick note index: the second capture lacks its line feed and does
  // not count.
  index(R"({"event":"capture"})"
        "\n"
        R"({"event":"capture"})");
  EXPECT_EQ(compute().quickNotes.count, 1);
}

TEST_F(UsageCountsTest, LinksFoldersAndFifosCountAsMissing) {
  ScratchFolder real;
  const std::string target = real.write("usage.jsonl", "{\"status\":\"ok\"}\n");
  // The link points to a valid ledger with one good run, so following it would show up as a
  // meeting.
  ASSERT_EQ(symlink(target.c_str(), (state_ / "usage.jsonl").c_str()), 0);
  ASSERT_EQ(mkdir((quick_ / "quicknotes-index.jsonl").c_str(), 0700), 0);
  EXPECT_EQ(compute(), UsageCounts());

  ScratchFolder fifoState;
  // Nobody writes to this FIFO. A blocking open for reading would wait for a writer and hang the
  // test instead of failing it.
  ASSERT_EQ(mkfifo((fifoState / "usage.jsonl").c_str(), 0600), 0);
  // Opened without blocking, refused as not a regular file.
  EXPECT_EQ(UsageCounts::compute(platform::FileSystem::posix(), fifoState.path(), quick_.path()),
            UsageCounts());
}

TEST_F(UsageCountsTest, ReadLinesKeepsWholeLinesOfTheTail) {
  platform::FileSystem& fs = platform::FileSystem::posix();
  // 16 bytes in all, with an empty line that is dropped from the results. The limit counts bytes
  // from the end: 11 starts at offset 5, right after a line feed, so that line is whole and stays.
  // 8 starts at offset 8, inside the second line, whose rest must go.
  const std::string path = state_.write("l.jsonl", "aaaa\nbbbb\n\ncccc\n");
  using Lines = std::vector<std::string>;
  EXPECT_EQ(UsageCounts::readLines(fs, path, 1000), (Lines{"aaaa", "bbbb", "cccc"}));
  EXPECT_EQ(UsageCounts::readLines(fs, path, 11), (Lines{"bbbb", "cccc"}));  // starts on a line
  EXPECT_EQ(UsageCounts::readLines(fs, path, 8), (Lines{"cccc"}));  // "bb" of a cut line dropped
  EXPECT_EQ(UsageCounts::readLines(fs, state_.write("t", "x\ny"), 100), Lines{"x"});  // "y" torn
  // An invalid UTF-8 byte is replaced by U+FFFD and the line is kept.
  EXPECT_EQ(UsageCounts::readLines(fs, state_.write("u", "\xC3(\n"), 100), (Lines{"\uFFFD("}));
  EXPECT_EQ(UsageCounts::readLines(fs, state_ / "none", 100), Lines{});
}

TEST_F(UsageCountsTest, LargeLedgerIsCountedFromItsLast64MiB) {
  // 4 KiB lines (padded with spaces): 6 MiB of failed runs, then 64 MiB of
  // good ones, so the tail starts exactly where the good ones do.
  constexpr size_t kLine = 4096;
  auto padded = [](std::string json) {
    // Fills the record up to 4095 bytes, and the line feed makes it 4096. JSON allows trailing
    // spaces, so the record still decodes. The text passed in must be shorter than that, or resize
    // would cut it.
    json.resize(kLine - 1, ' ');
    return json + "\n";
  };
  const std::string failed = padded(R"({"status":"failed"})");
  const std::string ok = padded(R"({"status":"ok","words":1})");
  {
    // The inner block closes the stream, which flushes the data to the file before compute reads
    // it.
    std::ofstream out(state_ / "usage.jsonl", std::ios::binary);
    for (size_t i = 0; i < (6u << 20) / kLine; ++i) out << failed;
    for (size_t i = 0; i < (64u << 20) / kLine; ++i) out << ok;
  }
  const UsageCounts counts = compute();
  // 64 MiB divided by 4096 is 16384 lines. The 1536 failed runs in front of them lie outside the
  // tail.
  EXPECT_EQ(counts.meetings.ok, 16384);
  EXPECT_EQ(counts.meetings.failed, 0);
  EXPECT_EQ(counts.meetings.totalWords, 16384);

  // A last line ten bytes short moves the border ten bytes into the last
  // failed line, whose cut remainder must not count.
  {
    // Opening the file for output again empties it, so nothing of the first ledger remains.
    std::ofstream out(state_ / "usage.jsonl", std::ios::binary);
    for (size_t i = 0; i < (6u << 20) / kLine; ++i) out << failed;
    for (size_t i = 0; i < (64u << 20) / kLine - 1; ++i) out << ok;
    std::string last = R"({"status":"queued"})";
    // 4085 bytes and the line feed make 4086, ten short of a full line. The 64 MiB tail thus
    // begins with the last ten bytes of a failed line.
    last.resize(kLine - 11, ' ');
    out << last << "\n";
  }
  const UsageCounts shifted = compute();
  EXPECT_EQ(shifted.meetings.ok, 16383);
  EXPECT_EQ(shifted.meetings.queued, 1);
  EXPECT_EQ(shifted.meetings.failed, 0);
}

TEST(UsageCountsHomeTest, DefaultQuickNotesFolder) {
  // The environment's home differs from the one passed in, so the results show which was used. A
  // given home wins, with or without a trailing slash, and an empty or absent one falls back to
  // the environment.
  platform::FixedEnvironment env({}, "/home/ada");
  EXPECT_EQ(UsageCounts::defaultQuickNotesRootDir("/home/x", env),
            "/home/x/.local/share/klovi/quicknotes");
  EXPECT_EQ(UsageCounts::defaultQuickNotesRootDir("/home/x/", env),
            "/home/x/.local/share/klovi/quicknotes");
  EXPECT_EQ(UsageCounts::defaultQuickNotesRootDir("", env),
            "/home/ada/.local/share/klovi/quicknotes");
  EXPECT_EQ(UsageCounts::defaultQuickNotesRootDir(std::nullopt, env),
            "/home/ada/.local/share/klovi/quicknotes");
  platform::FixedEnvironment homeless;
  // Without a home from either side there is no folder to name, and the result is empty rather
  // than a relative path.
  EXPECT_EQ(UsageCounts::defaultQuickNotesRootDir(std::nullopt, homeless), std::nullopt);
}

TEST(UsageCountsHomeTest, AnAbsoluteXdgDataHomeHoldsTheQuickNotesFolder) {
  platform::FixedEnvironment xdg(std::map<std::string, std::string>{{"XDG_DATA_HOME", "/data/ada"}},
                                 "/home/ada");
  // The variable wins even over a home passed in by the caller, and the path then has no
  // .local/share part.
  EXPECT_EQ(UsageCounts::defaultQuickNotesRootDir("/home/x", xdg), "/data/ada/klovi/quicknotes");
  // No home is needed when the variable is absolute, and its trailing slash does not end up
  // doubled.
  platform::FixedEnvironment homelessXdg(
      std::map<std::string, std::string>{{"XDG_DATA_HOME", "/data/ada/"}});
  EXPECT_EQ(UsageCounts::defaultQuickNotesRootDir(std::nullopt, homelessXdg),
            "/data/ada/klovi/quicknotes");
  // A relative or empty value is not a base directory.
  for (const char* ignored : {"", "data", "./data"}) {
    platform::FixedEnvironment env(std::map<std::string, std::string>{{"XDG_DATA_HOME", ignored}},
                                   "/home/ada");
    EXPECT_EQ(UsageCounts::defaultQuickNotesRootDir(std::nullopt, env),
              "/home/ada/.local/share/klovi/quicknotes")
        << ignored;
  }
}

}  // namespace
}  // namespace klovi::delivery
