// The level file on real files: the record's bytes, the throttle, the held
// peak, a clock that goes back, and the paths it refuses without blocking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "klovi/platform/file_system.h"
#include "klovi/testing/temp_dir.h"
#include "mic_level_file.h"

namespace klovi::recorder {
namespace {

class LevelFileTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string contents(const std::string& name) const {
    std::ifstream in(at(name), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::unique_ptr<MicLevelFile> open(const std::string& name) {
    return MicLevelFile::open(platform::FileSystem::posix(), at(name), "/nonexistent-home");
  }
  static std::string record(const char* value) {
    std::string text = std::string("klovi-level ") + value;
    text.resize(31, ' ');
    return text + "\n";
  }

  klovi::testing::TempDir dir_;
};

TEST_F(LevelFileTest, RecordsAreThirtyTwoBytesWithTheValueClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0.000000"},  {0.5f, "0.500000"}, {1.7f, "1.000000"},
      {-0.3f, "0.000000"}, {nan, "0.000000"},  {std::numeric_limits<float>::infinity(), "0.000000"},
  };
  for (auto [level, text] : cases) {
    EXPECT_EQ(MicLevelFile::record(level), record(text)) << level;
    EXPECT_EQ(MicLevelFile::record(level).size(), 32u);
  }
}

TEST_F(LevelFileTest, ThrottleHoldsThePeakAndResetsAfterAWrite) {
  auto level = open("level");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(contents("level"), "");  // empty until the first write

  EXPECT_TRUE(level->offer(0.3f, 10.0));  // the first offer publishes at once
  EXPECT_EQ(contents("level"), record("0.300000"));
  EXPECT_FALSE(level->offer(0.9f, 10.01));  // within the interval: held
  EXPECT_FALSE(level->offer(0.2f, 10.04));
  EXPECT_EQ(contents("level"), record("0.300000"));
  EXPECT_TRUE(level->offer(0.1f, 10.05));  // the held peak wins over the latest
  EXPECT_EQ(contents("level"), record("0.900000"));
  EXPECT_TRUE(level->offer(0.2f, 10.2));  // the window reset after the write
  EXPECT_EQ(contents("level"), record("0.200000"));
  EXPECT_TRUE(level->offer(1.7f, 10.3));
  EXPECT_EQ(contents("level"), record("1.000000"));
  EXPECT_TRUE(level->offer(std::numeric_limits<float>::quiet_NaN(), 10.4));
  EXPECT_EQ(contents("level"), record("0.000000"));
  EXPECT_TRUE(level->offer(-1.0f, 10.5));
  EXPECT_EQ(contents("level"), record("0.000000"));

  // A clock that goes back writes at once and becomes the new reference.
  EXPECT_TRUE(level->offer(0.4f, 5.0));
  EXPECT_EQ(contents("level"), record("0.400000"));
  EXPECT_FALSE(level->offer(0.6f, 5.01));
  for (int i = 0; i < 200; ++i) (void)level->offer(0.5f, 6.0 + i);
  EXPECT_EQ(contents("level").size(), 32u);
}

TEST_F(LevelFileTest, OpeningEmptiesAnExistingFile) {
  std::ofstream(at("level")) << "stale contents from an earlier run\n";
  auto level = open("level");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(contents("level"), "");
  struct stat st;
  ASSERT_EQ(::stat(at("level").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(LevelFileTest, UnusablePathsGiveNoWriterAndNeverBlock) {
  std::ofstream(at("target")) << "keep me";
  ASSERT_EQ(::symlink(at("target").c_str(), at("link").c_str()), 0);
  ASSERT_EQ(::mkdir(at("folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  for (const char* name : {"missing/level", "link", "folder", "fifo"}) {
    EXPECT_EQ(open(name), nullptr) << name;
  }
  EXPECT_EQ(contents("target"), "keep me");
  // A FIFO with a reader is refused too (it is no regular file).
  const int reader = ::open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(open("fifo"), nullptr);
  ::close(reader);
}

TEST_F(LevelFileTest, TildeMeansTheHomeFolder) {
  EXPECT_EQ(expandTilde("~", "/home/u"), "/home/u");
  EXPECT_EQ(expandTilde("~/level", "/home/u"), "/home/u/level");
  EXPECT_EQ(expandTilde("~other/level", "/home/u"), "~other/level");
  EXPECT_EQ(expandTilde("/abs/~/x", "/home/u"), "/abs/~/x");
  auto level = MicLevelFile::open(platform::FileSystem::posix(), "~/level", dir_.path());
  ASSERT_NE(level, nullptr);
  EXPECT_TRUE(level->offer(0.25f, 1.0));
  EXPECT_EQ(contents("level"), record("0.250000"));
}

}  // namespace
}  // namespace klovi::recorder
