// The usage card's figures from a real usage ledger in a temporary state
// folder: which lines count as notes (queued runs settled by a delivery,
// event lines, split pieces, scenario tags), the clamps, the rolling week,
// and days, weekdays and streaks in a named time zone across
// daylight-saving changes. Unreadable ledgers (missing, a folder, a link)
// give the empty figures.
#include "klovi/app/history/usage_stats.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using klovi::testing::writeFile;

struct LedgerRun {
  double ts = 1700000000;
  std::string status = "ok";
  double dur = 60;
  long long words = 100;
  std::string marker = {};
  std::string event = {};
  std::string source = {};
  std::string audio = {};
  bool speakers = false;
  double me = 0;
  double others = 0;
  std::string durText = {};  // a raw dur_sec literal, when set
};

std::string line(const LedgerRun& run) {
  std::string extra;
  if (!run.marker.empty()) extra += fmt::format(R"(,"marker":"{}")", run.marker);
  if (!run.event.empty()) extra += fmt::format(R"(,"event":"{}")", run.event);
  if (!run.source.empty()) extra += fmt::format(R"(,"source":"{}")", run.source);
  if (!run.audio.empty()) extra += fmt::format(R"(,"audio":"{}")", run.audio);
  return fmt::format(
      R"({{"ts":{},"dur_sec":{},"words":{},"words_me":0,"words_others":0,"talk_sec_me":{},)"
      R"("talk_sec_others":{},"segments":3,"has_speakers":{},"status":"{}","summary":"ok"{}}})",
      run.ts, run.durText.empty() ? fmt::format("{}", run.dur) : run.durText, run.words, run.me,
      run.others, run.speakers ? "true" : "false", run.status, extra);
}

class UsageStatsTest : public ::testing::Test {
 protected:
  UsageStatsTest() { std::filesystem::create_directories(dir_ / "state"); }

  void ledger(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    writeFile(ledgerPath(), text);
  }
  std::string ledgerPath() const { return dir_ / "state/usage.jsonl"; }

  UsageStats stats(double now = 1700000000, std::string_view zone = "UTC") {
    const auto tz = platform::TimeZone::named(zone);
    EXPECT_TRUE(tz);
    return UsageStatsAggregator(fs_, env_).aggregate(now, *tz);
  }

  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  AppEnvironment env_{dir_ / "repo", dir_ / "state", dir_ / "home"};
};

TEST_F(UsageStatsTest, NoReadableLedgerGivesTheEmptyFigures) {
  EXPECT_EQ(stats(), UsageStats::empty());
  EXPECT_TRUE(stats().isEmpty());

  std::filesystem::create_directories(ledgerPath());
  EXPECT_EQ(stats(), UsageStats::empty());
  std::filesystem::remove(ledgerPath());

  const std::string real = dir_ / "real.jsonl";
  writeFile(real, line(LedgerRun{}) + "\n");
  ASSERT_EQ(::symlink(real.c_str(), ledgerPath().c_str()), 0);
  EXPECT_EQ(stats(), UsageStats::empty());
  std::filesystem::remove(ledgerPath());

  ledger({"not json", "{}", R"({"ts":1,"status":"ok"})", line(LedgerRun{.status = "failed"})});
  EXPECT_EQ(stats(), UsageStats::empty());
}

TEST_F(UsageStatsTest, AFailedReadCountsAsAnEmptyLedger) {
  ledger({line(LedgerRun{})});
  platform::FaultInjectingFileSystem faulty(fs_);
  faulty.failNth(platform::FaultInjectingFileSystem::Op::read, EIO);
  const UsageStatsAggregator aggregator(faulty, env_);
  EXPECT_EQ(aggregator.aggregate(1700000000, platform::TimeZone::utc()), UsageStats::empty());
  EXPECT_EQ(aggregator.aggregate(1700000000, platform::TimeZone::utc()).noteCount, 1);
}

TEST_F(UsageStatsTest, QueuedRunsCountOnlyWhenALaterDeliverySettlesTheLatestOne) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    long long notes;
  };
  const std::vector<Case> cases = {
      {"queued, then delivered",
       {line(LedgerRun{.ts = 100, .status = "queued", .marker = "M"}),
        line(LedgerRun{.ts = 200, .marker = "M", .event = "delivery"})},
       1},
      {"queued, never delivered",
       {line(LedgerRun{.ts = 100, .status = "queued", .marker = "M"})},
       0},
      {"queued, delivery failed",
       {line(LedgerRun{.ts = 100, .status = "queued", .marker = "M"}),
        line(LedgerRun{.ts = 200, .status = "failed", .marker = "M", .event = "delivery"})},
       0},
      {"a delivery before the queued line",
       {line(LedgerRun{.ts = 50, .marker = "M", .event = "delivery"}),
        line(LedgerRun{.ts = 100, .status = "queued", .marker = "M"})},
       0},
      {"the same time on a later line settles it",
       {line(LedgerRun{.ts = 100, .status = "queued", .marker = "M"}),
        line(LedgerRun{.ts = 100, .marker = "M", .event = "delivery"})},
       1},
      {"two queued lines: only the later one counts",
       {line(LedgerRun{.ts = 100, .status = "queued", .marker = "M"}),
        line(LedgerRun{.ts = 150, .status = "queued", .marker = "M"}),
        line(LedgerRun{.ts = 200, .marker = "M", .event = "delivery"})},
       1},
      {"a delivery between two queued lines settles neither",
       {line(LedgerRun{.ts = 100, .status = "queued", .marker = "M"}),
        line(LedgerRun{.ts = 120, .marker = "M", .event = "delivery"}),
        line(LedgerRun{.ts = 150, .status = "queued", .marker = "M"})},
       0},
      {"a queued run without a marker", {line(LedgerRun{.ts = 100, .status = "queued"})}, 0},
      {"event lines are never notes",
       {line(LedgerRun{.marker = "A", .event = "retry"}),
        line(LedgerRun{.marker = "B", .event = "split"}),
        line(LedgerRun{.marker = "C", .event = "delivery"})},
       0},
      {"split pieces are not notes",
       {line(LedgerRun{.source = "split"}), line(LedgerRun{.source = "import"})},
       1},
      {"a tagged run is not a note",
       {line(LedgerRun{.marker = "T1"}), line(LedgerRun{.audio = "/r/t2.m4a"}),
        line(LedgerRun{.marker = "U"}), R"({"event":"scenario","marker":"T1","scenario":"demo"})",
        R"({"event":"scenario","audio":"/r/t2.m4a","scenario":"demo"})"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ledger(c.lines);
    EXPECT_EQ(stats().noteCount, c.notes);
  }
}

TEST_F(UsageStatsTest, FiguresAreClampedAndTheWeekRolls) {
  const double now = 1700000000;
  ledger({
      line(LedgerRun{
          .ts = now - 604800, .dur = 120, .words = 300, .speakers = true, .me = 30, .others = 90}),
      line(LedgerRun{.ts = now - 604801, .dur = 60, .words = -8}),
      line(LedgerRun{.ts = now - 10, .words = 20'000'000, .durText = "1e12"}),
      line(LedgerRun{
          .ts = now - 5, .dur = -40, .words = 7, .speakers = true, .me = 1e12, .others = 0}),
  });
  const UsageStats s = stats(now);
  EXPECT_EQ(s.noteCount, 4);
  EXPECT_EQ(s.notesThisWeek, 3);
  EXPECT_EQ(s.totalSeconds, 10'000'180);
  EXPECT_EQ(s.totalWords, 10'000'307);
  EXPECT_EQ(s.avgSeconds, 10'000'180 / 4.0);
  EXPECT_EQ(s.longestSeconds, 10'000'000);
  EXPECT_EQ(s.longestDate, now - 10);
  EXPECT_EQ(s.since, now - 604801);
  // me 30 + 10,000,000 (clamped) of 10,000,120 in all.
  ASSERT_TRUE(s.talkRatioMe);
  EXPECT_DOUBLE_EQ(*s.talkRatioMe, 10'000'030.0 / 10'000'120.0);
}

TEST_F(UsageStatsTest, TalkRatioNeedsSpeakersAndSomeTalking) {
  ledger({line(LedgerRun{.me = 50, .others = 50}), line(LedgerRun{.speakers = true})});
  EXPECT_EQ(stats().talkRatioMe, std::nullopt);
  ledger({line(LedgerRun{.speakers = true, .me = 30, .others = 10})});
  EXPECT_EQ(stats().talkRatioMe, 0.75);
}

TEST_F(UsageStatsTest, TheLongestIsTheEarliestOfEqualLengths) {
  ledger({line(LedgerRun{.ts = 300, .dur = 90}), line(LedgerRun{.ts = 100, .dur = 90}),
          line(LedgerRun{.ts = 200, .dur = 30})});
  const UsageStats s = stats(400);
  EXPECT_EQ(s.longestDate, 300);
  EXPECT_EQ(s.since, 100);
}

TEST_F(UsageStatsTest, TheBusiestWeekdayTakesTheSmallestOfEqualCounts) {
  // Monday 3 and 10 November 2025, Friday 7 and 14 November, Wednesday 5th.
  ledger({line(LedgerRun{.ts = 1762506000}), line(LedgerRun{.ts = 1762506000 + 7 * 86400}),
          line(LedgerRun{.ts = 1762160400}), line(LedgerRun{.ts = 1762160400 + 7 * 86400}),
          line(LedgerRun{.ts = 1762333200})});
  EXPECT_EQ(stats(1763000000, "Europe/Berlin").busiestWeekday, 2);
}

TEST_F(UsageStatsTest, StreaksCountCalendarDaysEndingTodayOrYesterday) {
  const double day = 86400;
  const double now = 1762160400;  // Monday 3 November 2025, 10:00 in Berlin
  struct Case {
    const char* name;
    std::vector<double> times;
    long long current;
    long long best;
  };
  const std::vector<Case> cases = {
      {"the last three days but not today", {now - day, now - 2 * day, now - 3 * day}, 3, 3},
      {"the last note two days ago", {now - 2 * day, now - 3 * day}, 0, 2},
      {"today and yesterday, twice on one day", {now, now - 3600, now - day, now - 5 * day}, 2, 2},
      {"one day", {now - 9 * day}, 0, 1},
      {"a longer run in the past", {now - 20 * day, now - 21 * day, now - 22 * day, now}, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    for (double ts : c.times) lines.push_back(line(LedgerRun{.ts = ts}));
    ledger(lines);
    const UsageStats s = stats(now, "Europe/Berlin");
    EXPECT_EQ(s.currentStreak, c.current);
    EXPECT_EQ(s.bestStreak, c.best);
  }
}

TEST_F(UsageStatsTest, DaysAreTheZonesCalendarDaysAcrossDaylightSavingChanges) {
  // Sunday 26 October 2025 has 25 hours in Berlin. Notes just after local
  // midnight on the 26th and the 27th and at noon on the 28th fall on three
  // calendar days in Berlin, though in UTC the first two are late on the
  // 25th and the 26th, and a day of 86,400 seconds after the start of the
  // 26th is still the 26th.
  ledger({line(LedgerRun{.ts = 1761431400}), line(LedgerRun{.ts = 1761520200}),
          line(LedgerRun{.ts = 1761649200})});
  const double tuesdayEvening = 1761649200 + 8 * 3600;
  const UsageStats berlin = stats(tuesdayEvening, "Europe/Berlin");
  EXPECT_EQ(berlin.bestStreak, 3);
  EXPECT_EQ(berlin.currentStreak, 3);
  EXPECT_EQ(berlin.busiestWeekday, 1);  // Sunday, Monday, Tuesday: one each
  const UsageStats utc = stats(tuesdayEvening, "UTC");
  EXPECT_EQ(utc.bestStreak, 2);
  EXPECT_EQ(utc.currentStreak, 1);
  EXPECT_EQ(utc.busiestWeekday, 1);  // Saturday, Sunday, Tuesday in UTC: one each

  // Sunday 30 March 2025 has 23 hours: late on the 29th, late on the 30th
  // and just after midnight on the 31st are three days in a row.
  ledger({line(LedgerRun{.ts = 1743287400}), line(LedgerRun{.ts = 1743370200}),
          line(LedgerRun{.ts = 1743373800})});
  const UsageStats spring = stats(1743458340, "Europe/Berlin");
  EXPECT_EQ(spring.bestStreak, 3);
  EXPECT_EQ(spring.currentStreak, 3);
}

TEST_F(UsageStatsTest, ATimeBeyondTheCalendarCountsButHasNoDay) {
  // 1e15 seconds lies far past what the clock can hold: the note counts,
  // but gives no day, weekday or streak rather than a wrapped-around date.
  ledger({line(LedgerRun{.ts = 1e15, .dur = 30})});
  const UsageStats s = stats(1700000000, "Europe/Berlin");
  EXPECT_EQ(s.noteCount, 1);
  EXPECT_EQ(s.since, 1e15);
  EXPECT_EQ(s.busiestWeekday, std::nullopt);
  EXPECT_EQ(s.bestStreak, 0);
  EXPECT_EQ(s.currentStreak, 0);
}

TEST_F(UsageStatsTest, OnlyTheLast16MiBOfALargeLedgerAreRead) {
  // One old note, then enough event lines to push it out of the window,
  // then a note that is read.
  std::string text = line(LedgerRun{.ts = 100, .dur = 30}) + "\n";
  const std::string filler = line(LedgerRun{.marker = "F", .event = "retry"}) + "\n";
  while (text.size() < UsageStatsAggregator::kReadCap + 4096) text += filler;
  text += line(LedgerRun{.ts = 200, .dur = 45}) + "\n";
  writeFile(ledgerPath(), text);
  const UsageStats s = stats(300);
  EXPECT_EQ(s.noteCount, 1);
  EXPECT_EQ(s.since, 200);
  EXPECT_EQ(s.totalSeconds, 45);
}

TEST_F(UsageStatsTest, LinesArePaddedTrimmedAndAPartialLastLineIsSkipped) {
  const std::string full = line(LedgerRun{.ts = 100});
  writeFile(ledgerPath(), "  \t" + full + " \t\n\n" + line(LedgerRun{.ts = 200}).substr(0, 40));
  EXPECT_EQ(stats(300).noteCount, 1);
}

}  // namespace
}  // namespace klovi::app
