/*
 * Checks how MeasurementObservations::read turns the tails of two JSON Lines files into a note
 * count, capped at five, and the latest time of use. The helpers build single lines, a test writes
 * them to a temporary folder, and the fixture reads them back against a fixed present. Bad, torn
 * or foreign lines must cost only themselves, and a path that is no regular file must read as
 * missing. One test forks a writer to show that reading needs no lock against appends.
 */
#include "klovi/app/routes/measurement_observations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using namespace std::chrono;

platform::Instant at(long long secondsSince1970) {
  return platform::Instant(seconds(secondsSince1970));
}

// One recording run as the engine's usage line has it.
std::string run(long long ts, std::string_view status = "ok", std::string_view source = "") {
  std::string line = "{\"ts\":" + std::to_string(ts) +
                     ",\"dur_sec\":61.5,\"words\":120,\"words_me\":70,\"words_others\":50,"
                     "\"talk_sec_me\":30.0,\"talk_sec_others\":25.5,\"segments\":9,"
                     "\"has_speakers\":true,\"status\":\"" +
                     std::string(status) + "\",\"summary\":\"ok\"";
  // The key is left out when there is no source. Such a run counts just as one with the source
  // "recording" does.
  if (!source.empty()) line += ",\"source\":\"" + std::string(source) + "\"";
  return line + "}\n";
}

// The extra text is pasted in raw before the closing brace, so it must start with its own comma.
// An empty one yields a line without text_length.
std::string capture(std::string_view ts, std::string_view extra = ",\"text_length\":12") {
  return "{\"event\":\"capture\",\"ts\":\"" + std::string(ts) + "\"" + std::string(extra) + "}\n";
}

// Neither source file exists at the start, so each test creates only what it needs. The paths are
// built from dir_, which therefore has to stay declared before sources_.
class MeasurementObservationsTest : public ::testing::Test {
 protected:
  // With countNotes false the count stays 0 but the last activity is still read. The tail is the
  // number of bytes taken from the end of a file.
  MeasurementObservations read(bool countNotes = true,
                               std::size_t tail = MeasurementObservations::defaultTailBytes) {
    return MeasurementObservations::read(fs_, sources_, countNotes, now_, tail);
  }

  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  MeasurementObservations::Sources sources_{dir_.path() + "/usage.jsonl",
                                            dir_.path() + "/quicknotes-index.jsonl"};
  const platform::Instant now_ = at(1'736'935'200);  // 2025-01-15T10:00:00Z
};

TEST_F(MeasurementObservationsTest, NoFilesGiveNothing) {
  EXPECT_EQ(read(), MeasurementObservations());
}

TEST_F(MeasurementObservationsTest, SevenRecordingsWithATornLastLineCountFiveAndTheLatestTime) {
  std::string ledger;
  for (int i = 0; i < 7; ++i) ledger += run(1'736'900'000 + i * 100);
  // The first 40 characters already hold the complete ts, so the expected time of 1'736'900'600,
  // that of the seventh run, shows that the torn line was dropped and not half read.
  ledger += run(1'736'930'000).substr(0, 40);  // a writer still mid-line
  klovi::testing::writeFile(sources_.usageLedgerPath, ledger);
  EXPECT_EQ(read(), MeasurementObservations(5, at(1'736'900'600)));
  EXPECT_EQ(read(false), MeasurementObservations(0, at(1'736'900'600)));
}

TEST_F(MeasurementObservationsTest, OnlyOkRecordingsCountForAnything) {
  // Only the last of the six lines counts. The two with another status and the three with an
  // import or split source add neither to the count nor to the time.
  klovi::testing::writeFile(
      sources_.usageLedgerPath,
      run(1'736'900'000, "failed") + run(1'736'900'100, "queued") +
          run(1'736'900'200, "ok", "import") + run(1'736'900'300, "ok", "import-audio") +
          run(1'736'900'400, "ok", "split") + run(1'736'900'500, "ok", "recording"));
  EXPECT_EQ(read(), MeasurementObservations(1, at(1'736'900'500)));
}

TEST_F(MeasurementObservationsTest, ARunAfterNowCountsButIsNoLastActivity) {
  // The second run is later than now_, 1'736'935'200, so it raises the count to 2 while the first
  // run keeps the last activity.
  klovi::testing::writeFile(sources_.usageLedgerPath, run(1'736'900'000) + run(1'736'999'999));
  EXPECT_EQ(read(), MeasurementObservations(2, at(1'736'900'000)));
}

TEST_F(MeasurementObservationsTest, OnlyCapturedQuickNotesWithTextAndAPlainTimeCount) {
  struct Case {
    std::string line;
    std::optional<platform::Instant> expected;
  };
  // 09:00:00Z is 3600 seconds before now_, which gives 1'736'931'600, and 11:00 at +02:00 is the
  // same instant. A missing text_length is accepted, but a zero or a string is not. Fractions of a
  // second and times without an offset are refused.
  const Case cases[] = {
      {capture("2025-01-15T09:00:00Z"), at(1'736'931'600)},
      {capture("2025-01-15T09:00:00Z", ""), at(1'736'931'600)},
      {capture("2025-01-15T11:00:00+02:00"), at(1'736'931'600)},
      {capture("2025-01-15T09:00:00Z", ",\"text_length\":0"), std::nullopt},
      {capture("2025-01-15T09:00:00Z", ",\"text_length\":\"12\""), std::nullopt},
      {capture("2025-01-15T09:00:00.250Z"), std::nullopt},
      {capture("2025-01-15T09:00:00"), std::nullopt},
      {capture("2025-02-30T09:00:00Z"), std::nullopt},
      {capture("2025-01-15T10:00:01Z"), std::nullopt},  // after now
      {"{\"event\":\"deliver\",\"ts\":\"2025-01-15T09:00:00Z\",\"text_length\":3}\n", std::nullopt},
      {"{\"event\":7,\"ts\":\"2025-01-15T09:00:00Z\"}\n", std::nullopt},
      {"[\"capture\"]\n", std::nullopt},
  };
  for (const auto& c : cases) {
    klovi::testing::writeFile(sources_.quickNotesIndexPath, c.line);
    EXPECT_EQ(read(), MeasurementObservations(0, c.expected)) << c.line;
  }
}

TEST_F(MeasurementObservationsTest, TheLaterOfLedgerAndQuickNotesIsTheLastActivity) {
  klovi::testing::writeFile(sources_.usageLedgerPath, run(1'736'931'000));
  // The newest capture comes first and a line that is no JSON follows it, so the result must be
  // the maximum over the lines and not the last one. 09:00 is 1'736'931'600, which is 600 seconds
  // after the ledger's run; the rewritten ledger then overtakes it by 400.
  klovi::testing::writeFile(
      sources_.quickNotesIndexPath,
      capture("2025-01-15T09:00:00Z") + "not json\n" + capture("2025-01-14T09:00:00Z"));
  EXPECT_EQ(read(), MeasurementObservations(1, at(1'736'931'600)));
  klovi::testing::writeFile(sources_.usageLedgerPath, run(1'736'932'000));
  EXPECT_EQ(read(), MeasurementObservations(1, at(1'736'932'000)));
}

TEST_F(MeasurementObservationsTest, TheTailWindowKeepsOnlyWholeLines) {
  // Both lines have the same length and the first has the later time, so the returned time tells
  // which of them was read.
  const std::string first = capture("2025-01-15T08:00:00Z");
  const std::string second = capture("2025-01-14T08:00:00Z");
  const std::string file = first + second;
  klovi::testing::writeFile(sources_.quickNotesIndexPath, file);
  // The whole file fits: the first (later) line counts.
  EXPECT_EQ(read(true, file.size()).lastActivity, at(1'736'928'000));
  // One byte short: the window cuts the first line, which is dropped.
  EXPECT_EQ(read(true, file.size() - 1).lastActivity, at(1'736'841'600));
  // The window starts right after a line feed: nothing is dropped.
  EXPECT_EQ(read(true, second.size()).lastActivity, at(1'736'841'600));
  // The window holds only the end of a cut line: nothing at all.
  EXPECT_EQ(read(true, second.size() - 2).lastActivity, std::nullopt);
  // An empty window is valid input and gives the same result as missing files.
  EXPECT_EQ(read(true, 0), MeasurementObservations());
}

TEST_F(MeasurementObservationsTest, AnOverlongLineIsSkippedAndTheRestRead) {
  // The padded line has the later time, so getting the 14 January time back proves both that it
  // was skipped and that reading went on after it.
  klovi::testing::writeFile(
      sources_.quickNotesIndexPath,
      capture("2025-01-15T09:00:00Z", ",\"pad\":\"" + std::string(70'000, 'x') + "\"") +
          capture("2025-01-14T09:00:00Z"));
  EXPECT_EQ(read().lastActivity, at(1'736'845'200));
}

TEST_F(MeasurementObservationsTest, ASymbolicLinkAtEitherPathReadsAsMissing) {
  // The link targets hold lines that would count if they were read, so an empty result can only
  // come from not following the links.
  klovi::testing::writeFile(dir_.path() + "/real-ledger", run(1'736'900'000));
  klovi::testing::writeFile(dir_.path() + "/real-index", capture("2025-01-15T09:00:00Z"));
  ASSERT_EQ(::symlink((dir_.path() + "/real-ledger").c_str(), sources_.usageLedgerPath.c_str()), 0);
  ASSERT_EQ(::symlink((dir_.path() + "/real-index").c_str(), sources_.quickNotesIndexPath.c_str()),
            0);
  EXPECT_EQ(read(), MeasurementObservations());
}

TEST_F(MeasurementObservationsTest, AFolderAtThePathReadsAsMissing) {
  ASSERT_TRUE(fs_.createDirectory(sources_.usageLedgerPath, 0700));
  EXPECT_EQ(read(), MeasurementObservations());
}

TEST_F(MeasurementObservationsTest, ReadingWhileAnotherProcessAppendsSeesOnlyWholeRuns) {
  klovi::testing::writeFile(sources_.usageLedgerPath, "");
  std::vector<std::string> lines;
  // The lines are built before the fork because the child must not allocate memory. They are one
  // second apart and end at 1'736'000'399.
  for (int i = 0; i < 400; ++i) lines.push_back(run(1'736'000'000 + i));
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The other process: one append-mode write per line, as the engine
    // writes the ledger; only async-signal-safe calls after fork.
    const int fd = ::open(sources_.usageLedgerPath.c_str(), O_WRONLY | O_APPEND);
    // The child leaves through _exit so that it runs none of the exit handlers or stream flushes
    // it shares with the test process. The codes 1 and 2 tell a failed open from a failed write.
    if (fd < 0) ::_exit(1);
    for (const auto& line : lines) {
      // A short write counts as a failure too, since finishing the line in a second call would
      // break the one write per line that the test depends on.
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  MeasurementObservations previous;
  bool ended = false;
  while (!ended) {
    // WNOHANG lets the loop keep reading while the child writes. The read comes after this check,
    // so one more reading is made once the child has ended.
    ended = ::waitpid(child, &status, WNOHANG) == child;
    // A line takes about 180 bytes, so 4096 bytes hold some twenty whole ones. Old runs leave the
    // window as new ones arrive, but at least five remain, so the capped count cannot fall.
    const auto reading = read(true, 4096);
    // Runs only ever arrive: the count and the latest time never go back,
    // and every time seen is one a whole line carried.
    EXPECT_GE(reading.deliveredNotes, previous.deliveredNotes);
    if (reading.lastActivity) {
      // An empty optional orders before any value, so the first time seen passes without a special
      // case.
      EXPECT_GE(reading.lastActivity, previous.lastActivity);
      EXPECT_GE(*reading.lastActivity, at(1'736'000'000));
      EXPECT_LE(*reading.lastActivity, at(1'736'000'399));
    }
    previous = reading;
  }
  // The child's exit is checked before the final reading, which is only meaningful if all 400
  // lines were written.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read(true, 4096), MeasurementObservations(5, at(1'736'000'399)));
}

TEST(MeasurementObservationsValueTest, CountsAreClampedAndSourcesFollowTheEnvironment) {
  // The constructor clamps the count to 0 through 5, which is why the expected values elsewhere
  // never exceed 5.
  EXPECT_EQ(MeasurementObservations(-3, std::nullopt).deliveredNotes, 0);
  EXPECT_EQ(MeasurementObservations(9, std::nullopt).deliveredNotes, 5);
  const AppEnvironment env("/repo", "/state", "/home/u");
  platform::FixedEnvironment system;
  const auto sources = MeasurementObservations::Sources::of(env, system);
  EXPECT_EQ(sources.usageLedgerPath, "/state/usage.jsonl");
  EXPECT_EQ(sources.quickNotesIndexPath,
            "/home/u/.local/share/klovi/quicknotes/quicknotes-index.jsonl");
}

}  // namespace
}  // namespace klovi::app
