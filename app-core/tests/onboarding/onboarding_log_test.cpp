/*
 * Checks the onboarding log, which appends one JSON record per step outcome to a private file in
 * the state folder. The fixture builds a new log with a fixed clock for each record, so only the
 * file on disk carries over from one call to the next. The tests compare that file byte for byte,
 * along with its permission bits, and expect false with nothing written when the step, the clock
 * or the path is unfit. Time stamps and escaping are also tested directly, without a file.
 */
#include "klovi/app/onboarding/onboarding_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using testing::readFile;

class OnboardingLogTest : public ::testing::Test {
 protected:
  OnboardingLog log(double seconds = 1766870400.0) {
    return OnboardingLog(fs_, state_, [seconds] { return seconds; });
  }
  // A path that cannot be examined reads as 0, which differs from the 0600 expected of the file.
  // lstat describes a link itself, not its target.
  std::uint32_t mode(const std::string& path) {
    auto status = fs_.lstat(path);
    return status ? status->mode : 0;
  }
  bool exists(const std::string& path) { return fs_.lstat(path).has_value(); }

  platform::FileSystem& fs_ = platform::FileSystem::posix();
  klovi::testing::TempDir root_;
  std::string state_ = root_ / "state/klovi";
  std::string file_ = state_ + "/onboarding.jsonl";
};

TEST_F(OnboardingLogTest, TheFirstRecordMakesTheFolderAndAPrivateFile) {
  // With an empty mask the system strips no permission bits, so the private modes must come from
  // the log. The mask belongs to the whole process and is restored before the first assertion that
  // could leave the test.
  const mode_t old = ::umask(0);
  const bool written = log().log("destination", OnboardingOutcome::reached);
  ::umask(old);
  ASSERT_TRUE(written);
  EXPECT_EQ(readFile(file_),
            "\n{\"ts\":1766870400,\"step_id\":\"destination\",\"outcome\":\"reached\"}\n");
  EXPECT_EQ(mode(file_), 0600u);
  EXPECT_EQ(mode(state_) & 077, 0u);
}

TEST_F(OnboardingLogTest, RecordsAreAppendedAndALoosenedFileGoesBackToPrivate) {
  ASSERT_TRUE(log(10.9).log("plugin", OnboardingOutcome::completed));
  ASSERT_TRUE(fs_.setMode(file_, 0644));
  ASSERT_TRUE(log(11).log("vault", OnboardingOutcome::abandoned));
  // Each record brings a newline on both sides, so two in a row leave an empty line that a reader
  // must skip. The fraction of 10.9 is dropped.
  EXPECT_EQ(readFile(file_),
            "\n{\"ts\":10,\"step_id\":\"plugin\",\"outcome\":\"completed\"}\n"
            "\n{\"ts\":11,\"step_id\":\"vault\",\"outcome\":\"abandoned\"}\n");
  EXPECT_EQ(mode(file_), 0600u);
}

TEST_F(OnboardingLogTest, OnlyTheKnownStepsAreWritten) {
  EXPECT_FALSE(log().log("launchAtLogin", OnboardingOutcome::completed));
  EXPECT_FALSE(log().log("", OnboardingOutcome::reached));
  // A refused step is turned away before the file is created, not merely left out of it.
  EXPECT_FALSE(exists(file_));
  for (const char* id : {"destination", "plugin", "permissions", "models", "firstNote", "vault"}) {
    EXPECT_TRUE(log().log(id, OnboardingOutcome::reached)) << id;
  }
  EXPECT_EQ(OnboardingLog::knownStepIDs().size(), 6u);
}

TEST_F(OnboardingLogTest, TimeStampsAreClampedAndAClockWithoutATimeWritesNothing) {
  // Fractions are cut off, not rounded: 1.9 gives 1. Negative times become 0, and 4102444800 is
  // held at 2147483647, the largest signed 32-bit value.
  const std::vector<std::pair<double, long long>> good = {{-5.0, 0},
                                                          {0.0, 0},
                                                          {0.7, 0},
                                                          {1.9, 1},
                                                          {2147483647.0, 2147483647},
                                                          {4102444800.0, 2147483647}};
  for (const auto& [seconds, ts] : good) {
    EXPECT_EQ(OnboardingLog::safeUnixTimestamp(seconds), ts) << seconds;
  }
  for (double bad : {std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(OnboardingLog::safeUnixTimestamp(bad), std::nullopt);
    EXPECT_FALSE(log(bad).log("models", OnboardingOutcome::completed));
  }
  EXPECT_FALSE(exists(file_));
  // A finite time before 1970 is still recorded, with a stamp of 0; only infinities and NaN stop
  // the write.
  ASSERT_TRUE(log(-86400).log("models", OnboardingOutcome::completed));
  EXPECT_EQ(readFile(file_), "\n{\"ts\":0,\"step_id\":\"models\",\"outcome\":\"completed\"}\n");
}

TEST_F(OnboardingLogTest, EscapingFollowsTheTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\"b\\c\x01", "a\\\"b\\\\c\\u0001"},
      {"\t\n\r", "\\t\\n\\r"},
      {"\x1f\x7f", "\\u001f\x7f"},
      {"caf\xC3\xA9 \xE2\x80\x8D", "caf\xC3\xA9 \xE2\x80\x8D"},
      {"firstNote", "firstNote"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(OnboardingLog::jsonEscaped(text), escaped);
}

TEST_F(OnboardingLogTest, ALinkAFolderOrAFifoAtThePathIsNeverWritten) {
  ASSERT_TRUE(fs_.createDirectories(state_, 0700));
  const std::string target = root_ / "elsewhere";
  testing::writeFile(target, "kept");
  ASSERT_TRUE(fs_.symlink(target, file_));
  EXPECT_FALSE(log().log("destination", OnboardingOutcome::reached));
  EXPECT_EQ(readFile(target), "kept");

  ASSERT_TRUE(fs_.unlink(file_));
  ASSERT_TRUE(fs_.createDirectory(file_));
  EXPECT_FALSE(log().log("destination", OnboardingOutcome::reached));

  ASSERT_TRUE(fs_.removeDirectory(file_));
  // A plain open for writing on a FIFO without a reader would block, so the log has to refuse this
  // path without waiting.
  ASSERT_TRUE(fs_.createFifo(file_));
  EXPECT_FALSE(log().log("destination", OnboardingOutcome::reached));
}

}  // namespace
}  // namespace klovi::app
