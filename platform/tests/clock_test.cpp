#include "klovi/platform/clock.h"

#include <gtest/gtest.h>

#include "klovi/platform/manual_clock.h"

namespace klovi::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(UnixSeconds, DropsTheFractionTowardZero) {
  struct Case {
    milliseconds sinceEpoch;
    std::int64_t expected;
  };
  for (const Case& c :
       {Case{milliseconds(0), 0}, Case{milliseconds(1900), 1}, Case{milliseconds(-500), 0},
        Case{milliseconds(-1900), -1}, Case{milliseconds(1'772'870'700'999), 1'772'870'700}}) {
    EXPECT_EQ(unixSeconds(system_clock::time_point(c.sinceEpoch)), c.expected)
        << c.sinceEpoch.count();
  }
  EXPECT_EQ(fromUnixSeconds(-1), system_clock::time_point(seconds(-1)));
}

TEST(ManualClock, MovesOnlyWhenTold) {
  ManualClock clock(fromUnixSeconds(1000));
  auto mono = clock.monotonicNow();
  EXPECT_EQ(clock.now(), fromUnixSeconds(1000));
  clock.sleepFor(seconds(5));  // returns at once, time has passed
  EXPECT_EQ(clock.now(), fromUnixSeconds(1005));
  EXPECT_EQ(clock.monotonicNow() - mono, seconds(5));
  clock.advance(milliseconds(-3));    // ignored
  clock.setNow(fromUnixSeconds(10));  // wall clock may jump back
  EXPECT_EQ(clock.now(), fromUnixSeconds(10));
  EXPECT_EQ(clock.monotonicNow() - mono, seconds(5));
}

TEST(RealClock, MonotonicTimeNeverGoesBack) {
  Clock& clock = Clock::real();
  auto first = clock.monotonicNow();
  clock.sleepFor(std::chrono::nanoseconds(0));
  EXPECT_GE(clock.monotonicNow(), first);
  EXPECT_GT(unixSeconds(clock.now()), 1'600'000'000);
}

}  // namespace
}  // namespace klovi::platform
