// SpinByLoad over the real OpenMP runtime and a scripted count of the other
// tasks: it judges before the first step, follows the mean of its latest
// samples as time moves on the test's clock, and leaves the spin as last
// judged when it ends.
#include "klovi/transcription/spin_by_load.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "klovi/platform/manual_clock.h"

namespace klovi::engine {
namespace {

TEST(SpinByLoadTest, BusyOnceHalfTheCoresAreTaken) {
  const struct {
    double runnable;
    unsigned cores;
    bool busy;
  } cases[] = {
      {0.0, 16, false}, {7.99, 16, false}, {8.0, 16, true}, {40.0, 16, true},
      {0.0, 1, false},  {0.5, 1, true},    {1.0, 2, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpinByLoad::busy(c.runnable, c.cores), c.busy) << c.runnable << " on " << c.cores;
  }
}

TEST(SpinByLoadTest, FollowsTheMeanOfTheLatestSamplesAndKeepsTheLastJudgement) {
  platform::ManualClock clock;
  std::atomic<double> others{12};
  WorkerSpin spin;
  {
    SpinByLoad watch(
        spin, 16, [&others] { return others.load(); }, clock);
    // Judged before the constructor returns: a first step never spins on a
    // busy machine.
    EXPECT_TRUE(watch.holding());
    EXPECT_EQ(watch.judged(), 1u);

    const struct {
      double others;
      bool holding;  // by the mean of the last four samples on 16 cores
    } steps[] = {
        {0, false},   // 12, 0: 6
        {12, true},   // 12, 0, 12: 8
        {2, false},   // 12, 0, 12, 2: 6.5
        {2, false},   // 0, 12, 2, 2: 4
        {14, false},  // 12, 2, 2, 14: 7.5, one busy sample after quiet ones
        {14, true},   // 2, 2, 14, 14: 8
    };
    std::size_t judged = 1;
    for (const auto& s : steps) {
      SCOPED_TRACE(s.others);
      others = s.others;
      clock.awaitWaiters(1);
      clock.advance(SpinByLoad::kPeriod);
      ++judged;
      // The deadline only ends a broken run.
      for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
           watch.judged() < judged && std::chrono::steady_clock::now() < giveUp;) {
        std::this_thread::yield();
      }
      ASSERT_EQ(watch.judged(), judged);
      EXPECT_EQ(watch.holding(), s.holding);
    }
    // Ends while waiting for a time that never comes.
  }
  EXPECT_TRUE(spin.held());
}

}  // namespace
}  // namespace klovi::engine
