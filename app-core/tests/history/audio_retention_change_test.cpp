// What lowering the audio retention would delete, over a real recordings
// folder whose files carry chosen modification times: the ages between the
// two limits, the exact boundary, what never counts (other extensions,
// links, folders), the settings that name the folder, and the texts.
#include "klovi/app/history/audio_retention_change.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app::AudioRetentionChange {
namespace {

using klovi::testing::writeFile;

// Each fixture test fills a real temporary recordings folder, stamps files relative to a fixed
// kNow, and compares what consequence() returns with the expected old limit, new limit, file count
// and byte total. Since kNow is handed in, results do not depend on the machine's clock. The
// remaining tests exercise the pure rules without that folder: when a change counts as lowering,
// when an age is due, which folder the settings name, and how the texts and sizes are worded.
constexpr double kNow = 1'700'000'000;
constexpr std::int64_t kDay = 86'400;

class AudioRetentionChangeTest : public ::testing::Test {
 protected:
  AudioRetentionChangeTest() { std::filesystem::create_directories(folder()); }

  std::string folder() const { return dir_ / "recordings"; }

  // A file of `bytes` bytes whose modification time is `age` seconds
  // before kNow.
  void recording(const std::string& name, std::int64_t age, std::size_t bytes = 10) {
    // The age is set after the write, because writing would move the modification time to the
    // present.
    const std::string path = folder() + "/" + name;
    writeFile(path, std::string(bytes, 'a'));
    setAge(path, age);
  }
  void setAge(const std::string& path, std::int64_t age) {
    const auto when = std::chrono::system_clock::time_point(
        std::chrono::seconds(static_cast<std::int64_t>(kNow) - age));
    // A failed ASSERT here leaves only this helper; the calling test is marked failed but runs on.
    ASSERT_TRUE(fs_.setModified(path, when));
  }

  std::optional<Consequence> change(std::int64_t from, std::int64_t to) {
    return consequence(fs_, folder(), from, to, kNow);
  }

  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

TEST_F(AudioRetentionChangeTest, OnlyRecordingsTheNewValueMakesDueCount) {
  recording("three.m4a", 3 * kDay + 1, 100);
  recording("ten.m4a", 10 * kDay + 1, 2'000);
  recording("forty.m4a", 40 * kDay + 1, 30'000);
  // Going from 30 to 7 days, three.m4a is too young and forty.m4a was already due under 30, so
  // only ten.m4a counts: 1 file, 2,000 bytes.
  EXPECT_EQ(change(30, 7), (Consequence{30, 7, 1, 2'000}));
  // An old value of 0 deleted nothing, so both files older than 7 days are newly due: 2,000 +
  // 30,000 = 32,000 bytes. A negative old value acts the same, yet is kept as given in the result.
  EXPECT_EQ(change(0, 7), (Consequence{0, 7, 2, 32'000}));
  EXPECT_EQ(change(-3, 7), (Consequence{-3, 7, 2, 32'000}));
  for (const auto& [from, to] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {7, 30}, {7, 7}, {7, 0}, {0, 0}, {30, -1}}) {
    EXPECT_EQ(change(from, to), std::nullopt) << from << " -> " << to;
  }
  // Nothing between 30 and 20 days: nothing to confirm.
  EXPECT_EQ(change(30, 20), std::nullopt);
}

TEST_F(AudioRetentionChangeTest, ARecordingExactlyAtTheLimitIsNotDue) {
  // The limit is strict: at exactly 604,800 seconds nothing is due, and one second more makes the
  // file count.
  recording("edge.m4a", 7 * kDay);
  EXPECT_EQ(change(0, 7), std::nullopt);
  setAge(folder() + "/edge.m4a", 7 * kDay + 1);
  EXPECT_EQ(change(0, 7), (Consequence{0, 7, 1, 10}));
}

TEST_F(AudioRetentionChangeTest, OnlyRegularM4aFilesDirectlyInTheFolderCount) {
  recording("counted.m4a", 10 * kDay);
  recording("upper.M4A", 10 * kDay);
  recording("other.wav", 10 * kDay);
  recording(".hidden.m4a", 10 * kDay);
  std::filesystem::create_directories(folder() + "/sub.m4a");
  writeFile(folder() + "/sub.m4a/inner.m4a", "x");
  setAge(folder() + "/sub.m4a/inner.m4a", 10 * kDay);
  // The folder is stamped last, since creating inner.m4a inside it changed its own modification
  // time.
  setAge(folder() + "/sub.m4a", 10 * kDay);
  const std::string outside = dir_ / "outside.m4a";
  // The odd size shows whether the link was followed: its 5,000 bytes would lift the total far
  // above 20.
  writeFile(outside, std::string(5'000, 'b'));
  setAge(outside, 10 * kDay);
  ASSERT_EQ(::symlink(outside.c_str(), (folder() + "/link.m4a").c_str()), 0);
  EXPECT_EQ(change(0, 7), (Consequence{0, 7, 2, 20}));
}

TEST_F(AudioRetentionChangeTest, AFolderThatCannotBeListedHasNoConsequence) {
  EXPECT_EQ(consequence(fs_, std::nullopt, 0, 7, kNow), std::nullopt);
  EXPECT_EQ(consequence(fs_, dir_ / "missing", 0, 7, kNow), std::nullopt);
  writeFile(dir_ / "file", "x");
  EXPECT_EQ(consequence(fs_, dir_ / "file", 0, 7, kNow), std::nullopt);
}

TEST(AudioRetentionRulesTest, LoweringAndEligibility) {
  EXPECT_TRUE(isLowering(0, 7));
  EXPECT_TRUE(isLowering(-1, 1));
  EXPECT_TRUE(isLowering(30, 7));
  EXPECT_FALSE(isLowering(7, 7));
  EXPECT_FALSE(isLowering(7, 30));
  EXPECT_FALSE(isLowering(30, 0));

  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(sweepEligible(7 * kDay, 7));
  EXPECT_TRUE(sweepEligible(7 * kDay + 1, 7));
  // Zero or negative days mean no limit, so not even the largest age is due.
  EXPECT_FALSE(sweepEligible(kMax, 0));
  EXPECT_FALSE(sweepEligible(kMax, -5));
  // Days whose seconds do not fit in 64 bits never make anything due.
  EXPECT_TRUE(sweepEligible(kMax, kMax / kDay));
  // kMax / kDay days come to 55,807 seconds less than kMax, so that limit still fits; one more day
  // overflows, and a wrapped negative limit would make everything look due.
  EXPECT_FALSE(sweepEligible(kMax, kMax / kDay + 1));
}

TEST(AudioRetentionRulesTest, TheRecordingsFolderComesFromTheSettings) {
  using Env = std::map<std::string, std::string>;
  // The audio folder wins over the notes folder and is returned untouched, trailing slash
  // included.
  EXPECT_EQ(recordingsDir(Env{{"KLOVI_AUDIO_DIR", "/a/rec/"}, {"KLOVI_NOTES_DIR", "/n"}}),
            "/a/rec/");
  // An empty value counts as unset, and the notes folder's trailing slash is not doubled.
  EXPECT_EQ(recordingsDir(Env{{"KLOVI_AUDIO_DIR", ""}, {"KLOVI_NOTES_DIR", "/n/"}}),
            "/n/.recordings");
  EXPECT_EQ(recordingsDir(Env{{"KLOVI_NOTES_DIR", "/n"}}), "/n/.recordings");
  EXPECT_EQ(recordingsDir(Env{{"KLOVI_NOTES_DIR", ""}}), std::nullopt);
  EXPECT_EQ(recordingsDir(Env{}), std::nullopt);

  klovi::testing::TempDir dir;
  // Read from a file, the leading ~ is replaced by the home folder passed in.
  writeFile(dir / "env", "KLOVI_NOTES_DIR=~/Notes/\n");
  library::RefusalLog refusals = library::RefusalLog::writingTo(stderr);
  EXPECT_EQ(recordingsDir(platform::FileSystem::posix(), dir / "env", "/home/u", refusals),
            "/home/u/Notes/.recordings");
  EXPECT_EQ(recordingsDir(platform::FileSystem::posix(), dir / "missing", "/home/u", refusals),
            std::nullopt);
}

TEST(AudioRetentionRulesTest, TheConfirmationTexts) {
  struct Case {
    Consequence consequence;
    std::string title;
    std::string message;
  };
  // The cases cover singular and plural, the size left out at 0 bytes, and rounding to two
  // decimals: 12,345,678,901 bytes become 12.35 GB.
  const std::vector<Case> cases = {
      {{0, 1, 1, 0},
       "Delete 1 recording?",
       "Keeping audio for 1 day deletes 1 recording the next time a recording starts."},
      {{30, 7, 3, 1'500'000},
       "Delete 3 recordings?",
       "Keeping audio for 7 days deletes 3 recordings (1.5 MB) the next time a recording "
       "starts."},
      {{0, 14, 1200, 12'345'678'901},
       "Delete 1200 recordings?",
       "Keeping audio for 14 days deletes 1200 recordings (12.35 GB) the next time a recording "
       "starts."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.consequence.title(), c.title);
    EXPECT_EQ(c.consequence.message(), c.message);
  }
}

TEST(AudioRetentionRulesTest, SizesAreWrittenInDecimalUnits) {
  // KB values carry no decimals, so 1,499 gives 1 KB. 999,999 would round to 1000 KB and is
  // written as 1 MB instead.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1'000, "1 KB"},
      {1'499, "1 KB"},
      {1'500'000, "1.5 MB"},
      {999'999, "1 MB"},
      {2'000'000, "2 MB"},
      {1'234'567'890, "1.23 GB"},
      {5'000'000'000'000, "5 TB"},
      {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatBytes(bytes), text) << bytes;
}

}  // namespace
}  // namespace klovi::app::AudioRetentionChange
