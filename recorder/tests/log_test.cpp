// The recorder log: the line form, both destinations, and lines from many
// threads that never interleave.
#include "log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "klovi/platform/file_util.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"

namespace klovi::recorder {
namespace {

TEST(RecorderLogTest, LinesAreStampedInUtcAndGoToBothDestinations) {
  platform::ManualClock clock(platform::fromUnixSeconds(1741064767));  // 2025-03-04T05:06:07Z
  std::ostringstream err;
  Log log(clock, err);
  log("starting capture → /tmp/a.m4a");
  EXPECT_EQ(err.str(), "[2025-03-04T05:06:07Z] starting capture → /tmp/a.m4a\n");

  platform::MemFileSystem fs;
  auto file = fs.open("/run.log", {.write = true, .append = true, .create = true});
  ASSERT_TRUE(file);
  log.setFile(std::move(*file));
  clock.advance(std::chrono::milliseconds(1500));
  log("exit");
  EXPECT_EQ(*platform::readFile(fs, "/run.log"), "[2025-03-04T05:06:08Z] exit\n");
  EXPECT_EQ(err.str(),
            "[2025-03-04T05:06:07Z] starting capture → /tmp/a.m4a\n"
            "[2025-03-04T05:06:08Z] exit\n");
}

TEST(RecorderLogTest, LinesFromManyThreadsStayWhole) {
  platform::ManualClock clock(platform::fromUnixSeconds(0));
  std::ostringstream err;
  Log log(clock, err);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log(std::string(50, static_cast<char>('a' + t)));
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(err.str());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line.size(), 23u + 50u) << line;
    EXPECT_EQ(line.substr(23), std::string(50, line[23]));
  }
  EXPECT_EQ(count, 1600);
}

}  // namespace
}  // namespace klovi::recorder
