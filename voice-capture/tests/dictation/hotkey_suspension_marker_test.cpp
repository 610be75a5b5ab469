// The `hotkeys-suspended` marker: its lines, what a reader accepts, the
// writes it refuses, and when a marker still counts.
#include "klovi/voice/dictation/hotkey_suspension_marker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "klovi/platform/file_util.h"
#include "klovi/platform/mem_file_system.h"

namespace klovi::voice {
namespace {

using Marker = HotkeySuspensionMarker;
using Time = Marker::Time;
using std::chrono::milliseconds;
using std::chrono::seconds;

Time at(std::int64_t epochSeconds) { return Time(seconds(epochSeconds)); }

class HotkeySuspensionMarkerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs_.createDirectories("/state", 0700)); }
  std::optional<std::string> file() {
    auto text = platform::readFile(fs_, "/state/hotkeys-suspended");
    if (!text) return std::nullopt;
    return *text;
  }
  platform::MemFileSystem fs_;
};

TEST_F(HotkeySuspensionMarkerTest, WrittenMarkerReadsBackWithBothTimes) {
  ASSERT_TRUE(Marker::write(fs_, "/state", 4242, at(1'700'000'000), at(1'700'000'100)));
  EXPECT_EQ(file(), "pid=4242\nstarted_at=1700000100\nowner_started_at=1700000000\n");
  EXPECT_EQ(Marker::read(fs_, "/state"), (Marker{4242, at(1'700'000'100), at(1'700'000'000)}));

  // Fractions of a second are cut toward zero.
  ASSERT_TRUE(Marker::write(fs_, "/state", 7, std::nullopt, at(1'700'000'100) + milliseconds(900)));
  EXPECT_EQ(file(), "pid=7\nstarted_at=1700000100\n");
  EXPECT_EQ(Marker::read(fs_, "/state"), (Marker{7, at(1'700'000'100), std::nullopt}));

  Marker::clear(fs_, "/state");
  EXPECT_EQ(file(), std::nullopt);
  Marker::clear(fs_, "/state");  // nothing there: no error
  EXPECT_EQ(Marker::read(fs_, "/state"), std::nullopt);
}

TEST_F(HotkeySuspensionMarkerTest, OversizeOrOddFilesAreNoMarker) {
  const std::string path = Marker::path("/state");
  ASSERT_TRUE(platform::writeFileAtomically(
      fs_, path, "pid=12\nstarted_at=1700000000\n" + std::string(4096, '#')));
  EXPECT_EQ(Marker::read(fs_, "/state"), std::nullopt);
  ASSERT_TRUE(fs_.unlink(path));
  ASSERT_TRUE(fs_.createDirectory(path, 0700));
  EXPECT_EQ(Marker::read(fs_, "/state"), std::nullopt);
}

TEST_F(HotkeySuspensionMarkerTest, RefusedWritesLeaveNoFile) {
  EXPECT_FALSE(Marker::write(fs_, "/state", 0, std::nullopt, at(1'700'000'000)));
  EXPECT_FALSE(Marker::write(fs_, "/state", -3, std::nullopt, at(1'700'000'000)));
  EXPECT_FALSE(Marker::write(fs_, "/state", 5, std::nullopt, at(0)));
  EXPECT_FALSE(Marker::write(fs_, "/state", 5, std::nullopt, at(-10)));
  EXPECT_FALSE(Marker::write(fs_, "/state", 5, std::nullopt, at(10'000'000'000)));
  EXPECT_EQ(file(), std::nullopt);
  // A folder that is not there fails the write.
  EXPECT_FALSE(Marker::write(fs_, "/missing", 5, std::nullopt, at(1'700'000'000)));
}

TEST(HotkeySuspensionMarkerParseTest, ReadsKeyValueLines) {
  struct Case {
    std::string text;
    std::optional<Marker> expected;
  };
  const Marker plain{12, at(1'700'000'000), std::nullopt};
  const Case cases[] = {
      {"pid=12\nstarted_at=1700000000\n", plain},
      {"pid=12\nstarted_at=1700000000", plain},
      {"\n  pid = 12 \r\n\nstarted_at=\t1700000000\n", plain},
      {"started_at=1700000000\npid=12\nother=x\nno equals sign\n=3\n", plain},
      {"pid=+12\nstarted_at=1700000000\n", plain},
      {"pid=12\npid=13\nstarted_at=1700000000\n", plain},
      {"pid=12\nstarted_at=1700000000\nowner_started_at=1699999900\n",
       Marker{12, at(1'700'000'000), at(1'699'999'900)}},
      {"pid=12\nstarted_at=1700000000\nowner_started_at=-5\n", plain},
      {"pid=12\nstarted_at=1700000000\nowner_started_at=abc\n", plain},
      {"pid=12\nstarted_at=9999999999\n", Marker{12, at(9'999'999'999), std::nullopt}},
      {"pid=0\nstarted_at=1700000000\n", std::nullopt},
      {"pid=-12\nstarted_at=1700000000\n", std::nullopt},
      {"pid=2147483648\nstarted_at=1700000000\n", std::nullopt},
      {"pid=12a\nstarted_at=1700000000\n", std::nullopt},
      {"pid=\nstarted_at=1700000000\n", std::nullopt},
      {"pid=12\n", std::nullopt},
      {"started_at=1700000000\n", std::nullopt},
      {"pid=12\nstarted_at=+1700000000\n", std::nullopt},
      {"pid=12\nstarted_at=17000000000\n", std::nullopt},
      {"pid=12\nstarted_at=0\n", std::nullopt},
      {"pid=12\nstarted_at=17 00\n", std::nullopt},
      {"pid=12\nstarted_at=\xd9\xa1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Marker::parse(c.text), c.expected) << c.text;
  EXPECT_EQ(Marker::parse(Marker{9, at(1'700'000'000), at(1'600'000'000)}.serialized()),
            (Marker{9, at(1'700'000'000), at(1'600'000'000)}));
}

TEST(HotkeySuspensionMarkerHonouredTest, CountsOnlyYoungMarkersOfTheirLiveWriter) {
  const Time started = at(1'700'000'000);
  const Time ownerStart = at(1'699'990'000);
  const auto runningSince = [](std::optional<Time> start) {
    return [start](pid_t) { return start; };
  };
  struct Case {
    const char* what;
    std::optional<Time> ownerStartedAt;
    std::chrono::milliseconds age;
    std::optional<Time> running;
    bool honoured;
  };
  const Case cases[] = {
      {"proven, young", ownerStart, seconds(5), ownerStart, true},
      {"proven, 31 s", ownerStart, seconds(31), ownerStart, true},
      {"proven, 600 s", ownerStart, seconds(600), ownerStart, true},
      {"proven, 601 s", ownerStart, seconds(601), ownerStart, false},
      {"in the future", ownerStart, seconds(-1), ownerStart, false},
      {"writer gone", ownerStart, seconds(5), std::nullopt, false},
      {"start 1 s off", ownerStart, seconds(5), ownerStart + seconds(1), true},
      {"start 1.5 s off", ownerStart, seconds(5), ownerStart + milliseconds(1500), false},
      {"start 1.5 s early", ownerStart, seconds(5), ownerStart - milliseconds(1500), false},
      {"unproven, 30 s", std::nullopt, seconds(30), ownerStart, true},
      {"unproven, 31 s", std::nullopt, seconds(31), ownerStart, false},
      {"unproven, writer gone", std::nullopt, seconds(1), std::nullopt, false},
  };
  for (const Case& c : cases) {
    const Marker marker{77, started, c.ownerStartedAt};
    EXPECT_EQ(marker.honoured(started + c.age, runningSince(c.running)), c.honoured) << c.what;
  }
}

TEST(HotkeySuspensionMarkerProcessTest, KnowsTheStartOfLiveProcessesOnly) {
  auto& processes = platform::ProcessTable::system();
  const auto self = Marker::liveProcessStartedAt(processes, ::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self, Marker::liveProcessStartedAt(processes, ::getpid()));
  EXPECT_LE(*self, std::chrono::time_point_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now()));
  EXPECT_EQ(Marker::liveProcessStartedAt(processes, 0), std::nullopt);
  EXPECT_EQ(Marker::liveProcessStartedAt(processes, -1), std::nullopt);
}

}  // namespace
}  // namespace klovi::voice
