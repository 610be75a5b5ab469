// The bounded configuration read on real files: every case of
// ConfigFileReadError, the ceiling's edge, FIFOs that must not block, and
// failures of the open file injected through a faulty file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config_file_read_error.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::summarize {
namespace {

// The real disk: FIFOs, /dev/null and symbolic links as the system has them.
platform::FileSystem& disk() { return platform::FileSystem::posix(); }

namespace fs = std::filesystem;
using Fault = platform::FaultInjectingFileSystem;

class ReadConfigFileTest : public ::testing::Test {
 protected:
  std::string put(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  klovi::testing::TempDir temp_;
  std::string dir_ = temp_.path();
};

TEST_F(ReadConfigFileTest, ReadsUpToAndIncludingTheCeiling) {
  EXPECT_EQ(readConfigFile(put("exact", std::string(16, 'a')), 16, disk()), std::string(16, 'a'));
  EXPECT_EQ(readConfigFile(put("empty", ""), 16, disk()), "");
  EXPECT_EQ(readConfigFile(put("over", std::string(17, 'a')), 16, disk()),
            std::unexpected(ConfigFileReadError::tooLarge(16)));
  // The real ceiling, at its edge.
  const std::string big = put("big", std::string(kConfigFileLimit, 'x'));
  EXPECT_EQ(readConfigFile(big, kConfigFileLimit, disk())->size(), 2'097'152u);
  std::ofstream(big, std::ios::app) << 'x';
  EXPECT_EQ(readConfigFile(big, kConfigFileLimit, disk()),
            std::unexpected(ConfigFileReadError::tooLarge(2'097'152)));
}

TEST_F(ReadConfigFileTest, MissingAndNonRegularPaths) {
  EXPECT_EQ(readConfigFile(dir_ + "/nothing", 100, disk()),
            std::unexpected(ConfigFileReadError::missing()));
  ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), (dir_ + "/dangling").c_str()), 0);
  EXPECT_EQ(readConfigFile(dir_ + "/dangling", 100, disk()),
            std::unexpected(ConfigFileReadError::missing()));
  EXPECT_EQ(readConfigFile(dir_, 100, disk()),
            std::unexpected(ConfigFileReadError::notRegularFile()));
  // A FIFO with no writer: must answer at once, not wait for one.
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(readConfigFile(dir_ + "/fifo", 100, disk()),
            std::unexpected(ConfigFileReadError::notRegularFile()));
  EXPECT_EQ(readConfigFile("/dev/null", 100, disk()),
            std::unexpected(ConfigFileReadError::notRegularFile()));
  // A symbolic link to a regular file is followed.
  put("target", "{}");
  ASSERT_EQ(symlink((dir_ + "/target").c_str(), (dir_ + "/link").c_str()), 0);
  EXPECT_EQ(readConfigFile(dir_ + "/link", 100, disk()), "{}");
  // A path through a regular file is not "missing": something is in the way.
  EXPECT_EQ(readConfigFile(dir_ + "/target/below", 100, disk()),
            std::unexpected(ConfigFileReadError::unreadable("Not a directory")));
}

TEST_F(ReadConfigFileTest, FailuresOfTheOpenFileAreUnreadable) {
  const std::string path = put("store", "{}");
  struct Case {
    Fault::Op op;
    int err;
    ConfigFileReadError expected;
  };
  const Case cases[] = {
      {Fault::Op::open, EACCES, ConfigFileReadError::unreadable("Permission denied")},
      {Fault::Op::fileStat, EIO, ConfigFileReadError::unreadable("fstat failed")},
      {Fault::Op::read, EIO, ConfigFileReadError::unreadable("Input/output error")},
  };
  for (const Case& c : cases) {
    Fault faulty(platform::FileSystem::posix());
    faulty.failAlways(c.op, c.err);
    EXPECT_EQ(readConfigFile(path, 100, faulty), std::unexpected(c.expected));
  }
}

TEST(ConfigFileReadErrorTest, DescriptionsAreTheMessageTexts) {
  EXPECT_EQ(ConfigFileReadError::unreadable("Permission denied").description(),
            "cannot read (Permission denied)");
  EXPECT_EQ(ConfigFileReadError::tooLarge(2097152).description(),
            "larger than the 2097152-byte ceiling");
  EXPECT_EQ(ConfigFileReadError::missing().description(), "no such file");
  EXPECT_EQ(ConfigFileReadError::notRegularFile().description(),
            "not a regular file (a directory, device or FIFO cannot be a config file)");
}

}  // namespace
}  // namespace klovi::summarize
