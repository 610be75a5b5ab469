/*
 * Checks the conversions between time points and seconds, then the hand-moved clock, then the real
 * one. The waiting cases run a helper thread that blocks on the clock, and the test thread moves
 * time, sets a flag or asks for a stop, then reads how the wait ended. On the manual clock a test
 * must know that the helper is already waiting before it moves time, because the helper works out
 * its deadline from the clock's own reading. The real clock cases use deadlines that are already
 * past or an hour off, so they need no long waits.
 */
#include "klovi/platform/clock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "klovi/platform/manual_clock.h"

namespace klovi::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// Truncation and rounding down differ only before the epoch: -1900 ms must give -1, where rounding
// down would give -2, and -500 ms must give 0, not -1.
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
  // Comparing doubles with == holds here because halves such as -1.5 and 2.5 are exact in binary.
  EXPECT_EQ(unixSecondsWithFraction(system_clock::time_point(milliseconds(-1500))), -1.5);
  const std::chrono::steady_clock::time_point t{seconds(10)};
  EXPECT_EQ(secondsBetween(t, t + milliseconds(2500)), 2.5);
  EXPECT_EQ(secondsBetween(t + milliseconds(2500), t), -2.5);
}

TEST(ManualClock, MovesOnlyWhenTold) {
  ManualClock clock(fromUnixSeconds(1000));
  auto mono = clock.monotonicNow();
  EXPECT_EQ(clock.now(), fromUnixSeconds(1000));
  clock.sleepFor(seconds(5));  // returns at once, time has passed
  EXPECT_EQ(clock.now(), fromUnixSeconds(1005));
  EXPECT_EQ(clock.monotonicNow() - mono, seconds(5));
  clock.advance(milliseconds(-3));    // ignored
  // Only the wall clock is set back: the monotonic reading still stands 5 s past its start, all of
  // it from the sleep.
  clock.setNow(fromUnixSeconds(10));  // wall clock may jump back
  EXPECT_EQ(clock.now(), fromUnixSeconds(10));
  EXPECT_EQ(clock.monotonicNow() - mono, seconds(5));
}

// A thread that waits on the clock until a flag is set, a deadline passes
// or it is asked to stop, and says how its wait ended.
class ClockWaiter {
 public:
  // The thread keeps a reference to the clock, so the clock must outlive this object; the tests
  // declare it first.
  ClockWaiter(Clock& clock, std::chrono::nanoseconds limit)
      : thread_([this, &clock, limit](std::stop_token stop) {
          std::unique_lock lock(mu_);
          const bool ready = clock.waitUntil(lock, cv_, clock.monotonicNow() + limit, stop,
                                             [this] { return flag_; });
          // Readiness is looked at first, so a wait that ends ready says so even if a stop was
          // asked for too. The answer is written while mu_ is held, as answer() reads it under the
          // same mutex.
          answer_ = ready ? "ready" : stop.stop_requested() ? "stopped" : "deadline";
          ended_.notify_all();
        }) {}

  void set() {
    std::lock_guard lock(mu_);
    flag_ = true;
    cv_.notify_all();
  }
  void stop() { thread_.request_stop(); }
  std::string answer() {
    std::unique_lock lock(mu_);
    // The predicate makes this work whether the wait ended before or after the call.
    ended_.wait(lock, [this] { return !answer_.empty(); });
    return answer_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::condition_variable_any ended_;
  bool flag_ = false;
  std::string answer_;
  // Declared last on purpose: the thread starts when every member it uses exists, and it is
  // destroyed first, which requests a stop and joins while they still exist.
  std::jthread thread_;
};

TEST(ManualClock, ReadStepMovesTheClockAfterEachReading) {
  ManualClock clock(fromUnixSeconds(100));
  const auto start = clock.monotonicNow();
  clock.setReadStep(seconds(7));
  // With a step of 7 s the first reading gives start and leaves the clock at 7, the second gives 7
  // and leaves it at 14. The wall time then reads 100 + 14 = 114, and that reading adds no step,
  // since the next monotonic one is still 14.
  EXPECT_EQ(clock.monotonicNow(), start);
  EXPECT_EQ(clock.monotonicNow(), start + seconds(7));
  EXPECT_EQ(clock.now(), fromUnixSeconds(114)) << "wall time moves along";
  clock.setReadStep(seconds(0));
  EXPECT_EQ(clock.monotonicNow(), start + seconds(14));
  EXPECT_EQ(clock.monotonicNow(), start + seconds(14));
}

TEST(ManualClock, WaitEndsOnlyWhenTimeIsMovedToItsDeadline) {
  ManualClock clock;
  ClockWaiter waiter(clock, seconds(30));
  // Without this the clock could move before the thread has read it: a deadline taken after the
  // first 29 s would lie at 59 s, and the test would never reach it.
  clock.awaitWaiters(1);
  clock.advance(seconds(29));
  EXPECT_EQ(clock.waiters(), 1u) << "29 s leave the waiter waiting";
  clock.advance(seconds(1));
  EXPECT_EQ(waiter.answer(), "deadline");
  EXPECT_EQ(clock.waiters(), 0u);
}

TEST(ManualClock, WaitEndsWhenNotifiedOrStopped) {
  ManualClock clock;
  ClockWaiter notified(clock, seconds(30));
  ClockWaiter stopped(clock, seconds(30));
  clock.awaitWaiters(2);
  notified.set();
  stopped.stop();
  EXPECT_EQ(notified.answer(), "ready");
  EXPECT_EQ(stopped.answer(), "stopped");
}

TEST(ManualClock, AnotherThreadsSleepMovesTheWaitersTime) {
  ManualClock clock;
  ClockWaiter waiter(clock, seconds(2));
  clock.awaitWaiters(1);
  clock.sleepFor(seconds(3));
  EXPECT_EQ(waiter.answer(), "deadline");
}

TEST(ManualClock, WaitForAnswersWhetherTheWholeDurationPassed) {
  ManualClock clock;
  std::stop_source stopped;
  stopped.request_stop();
  // A stop requested beforehand gives false without any time moving, while a zero duration has
  // passed at once and gives true.
  EXPECT_FALSE(clock.waitFor(seconds(5), stopped.get_token()));
  EXPECT_TRUE(clock.waitFor(seconds(0), std::stop_token()));
  bool whole = false;
  std::thread waiting([&] { whole = clock.waitFor(seconds(5), std::stop_token()); });
  clock.awaitWaiters(1);
  clock.advance(seconds(5));
  // The join comes before the read of whole, which the other thread writes without a lock.
  waiting.join();
  EXPECT_TRUE(whole);
}

TEST(RealClock, WaitsEndOnReadinessStopAndDeadline) {
  Clock& clock = Clock::real();
  // A deadline already passed ends the wait at once.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  EXPECT_FALSE(clock.waitUntil(lock, cv, clock.monotonicNow(), {}, [] { return false; }));
  // The predicate decides even at a deadline that has passed: true still counts as ready.
  EXPECT_TRUE(clock.waitUntil(lock, cv, clock.monotonicNow(), {}, [] { return true; }));
  lock.unlock();
  ClockWaiter notified(clock, std::chrono::hours(1));
  ClockWaiter stopped(clock, std::chrono::hours(1));
  // The flag may be set before the thread starts to wait; the predicate then sees it, so no
  // notification is lost.
  notified.set();
  stopped.stop();
  EXPECT_EQ(notified.answer(), "ready");
  EXPECT_EQ(stopped.answer(), "stopped");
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
