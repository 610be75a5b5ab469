/*
 * Checks how the progress of several tracks becomes one rising percent and when that percent is
 * let out. The tracker weights each track's fraction by its duration, and the throttle holds back
 * percents that come too soon or don't rise. The reporter tests run the same rules end to end with
 * a clock and a callback, and the last tests cover the text line and its output. Times are passed
 * in or come from a manual clock, so no test sleeps.
 */
#include "klovi/transcription/transcription_progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "klovi/platform/manual_clock.h"

namespace klovi::engine {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A weight is the track's share of the total, so 30 of 120 gives 0.25. Negative and non-finite
// durations count as zero, leaving the 50 with everything; when the total is zero the tracks share
// equally, which avoids dividing by it.
TEST(TranscribeProgressTrackerTest, WeightsFollowDurations) {
  struct Case {
    std::vector<double> durations;
    std::vector<double> weights;
  };
  const Case cases[] = {
      {{60, 60}, {0.5, 0.5}},
      {{30, 90}, {0.25, 0.75}},
      {{0, 0}, {0.5, 0.5}},
      {{-1, kInf, kNaN, 50}, {0, 0, 0, 1}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    TranscribeProgressTracker tracker(c.durations);
    EXPECT_EQ(tracker.weights(), c.weights);
    EXPECT_EQ(tracker.fractions(), std::vector<double>(c.durations.size(), 0.0));
  }
  EXPECT_EQ(TranscribeProgressTracker({}).percent(), 0);
}

// Infinity is ignored, whereas a finite 5 is capped to 1, so only the latter can complete a track.
// With equal weights, half of track 0 is 25 percent.
TEST(TranscribeProgressTrackerTest, UpdatesOnlyRiseAndIgnoreBadInput) {
  TranscribeProgressTracker tracker({60, 60});
  EXPECT_EQ(tracker.update(0, 0.5), 25);
  EXPECT_EQ(tracker.update(0, 0.2), 25);  // never goes down
  EXPECT_EQ(tracker.update(0, -0.1), 25);
  EXPECT_EQ(tracker.update(0, kNaN), 25);
  EXPECT_EQ(tracker.update(1, kInf), 25);
  EXPECT_EQ(tracker.update(7, 1), 25);     // no such track
  EXPECT_EQ(tracker.update(1, -0.0), 25);  // accepted, changes nothing
  EXPECT_EQ(tracker.markDone(0), 50);
  EXPECT_EQ(tracker.update(1, 5), 100);  // capped at 1: both done
  EXPECT_EQ(tracker.fractions(), (std::vector<double>{1, 1}));
}

TEST(TranscribeProgressTrackerTest, PercentFloorsTheWeightedSum) {
  TranscribeProgressTracker tracker({30, 90});
  EXPECT_EQ(tracker.update(1, 0.999), 74);  // floor(74.925)
  // Here 0.25 × 0.999 + 0.75 × 0.999 is 0.999, which floors to 99.
  EXPECT_EQ(tracker.update(0, 0.999), 99);  // not all done: never 100
}

// A true answer also records the percent and the time, so calls must come in time order. A refusal
// records nothing: 12 is held back 0.3 s after the 10 and passes at 0.6 s. The opening 0 is
// refused because it doesn't rise above the start.
TEST(TranscribeProgressThrottleTest, PassesRisingPercentsAtTheInterval) {
  TranscribeProgressThrottle throttle(0.5);
  EXPECT_FALSE(throttle.shouldEmit(0, 0));
  EXPECT_TRUE(throttle.shouldEmit(10, 1.0));
  EXPECT_FALSE(throttle.shouldEmit(12, 1.3));
  EXPECT_TRUE(throttle.shouldEmit(12, 1.6));
  EXPECT_FALSE(throttle.shouldEmit(12, 5.0));  // not rising
  EXPECT_FALSE(throttle.shouldEmit(11, 5.0));
  EXPECT_TRUE(throttle.shouldEmit(100, 5.1));   // 100 ignores the interval
  EXPECT_FALSE(throttle.shouldEmit(150, 9.0));  // clamped to 100: not rising
  EXPECT_EQ(throttle.lastEmitted(), 100);
}

// The callback captures this object, so a Recorder must stay in place and outlive its reporter.
struct Recorder {
  platform::ManualClock clock;
  std::vector<int> lines;
  TranscribeProgressReporter reporter(std::vector<double> durations) {
    return TranscribeProgressReporter(durations, 0.5, clock, [this](int p) { lines.push_back(p); });
  }
};

TEST(TranscribeProgressReporterTest, TwoTracksEndWithHundredEvenWhenQuick) {
  Recorder r;
  auto reporter = r.reporter({60, 60});
  reporter.report(0, 30, 60);  // 25
  r.clock.advance(std::chrono::seconds(1));
  reporter.finish(0);  // 50
  r.clock.advance(std::chrono::milliseconds(100));
  // Only 0.1 s after the 50, within the 0.5 s interval, yet the final 100 must still get out.
  reporter.finish(1);  // 100, 0.1 s later
  EXPECT_EQ(r.lines, (std::vector<int>{25, 50, 100}));
}

TEST(TranscribeProgressReporterTest, IgnoresBadReports) {
  Recorder r;
  auto reporter = r.reporter({100});
  reporter.report(0, 10, 0);      // duration 0: ignored entirely
  reporter.report(0, 10, kInf);   // ignored
  reporter.report(0, kNaN, 100);  // ignored
  reporter.report(3, 50, 100);    // no such track: percent stays 0
  EXPECT_TRUE(r.lines.empty());
  reporter.report(0, 250, 100);  // beyond the duration: the whole track
  EXPECT_EQ(r.lines, (std::vector<int>{100}));

  Recorder s;
  auto second = s.reporter({100});
  second.report(0, 20, 100);
  // Moving past the interval leaves the rising rule as the only reason for silence in the next
  // call.
  s.clock.advance(std::chrono::seconds(1));
  second.report(0, -5, 100);  // changes nothing; 20 is offered again, not rising
  EXPECT_EQ(s.lines, (std::vector<int>{20}));
}

TEST(TranscribeProgressReporterTest, LinesRiseWhenReportedFromManyThreads) {
  // The vector has no lock: the test relies on the reporter making its callbacks one at a time,
  // and reads the lines only after the threads are joined.
  std::vector<int> lines;
  // Every reading moves the clock on by a second, so every call sees a new
  // moment without any waiting.
  platform::ManualClock clock;
  clock.setReadStep(std::chrono::seconds(1));
  TranscribeProgressReporter reporter({1000}, 0.5, clock, [&lines](int p) { lines.push_back(p); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&reporter, t] {
      // The threads cover 0 to 999 of 1000 between them, at most 99 percent, so the last line of
      // 100 can come only from finish.
      for (int i = 0; i < 250; ++i) reporter.report(0, t * 250 + i, 1000);
    });
  }
  for (auto& th : threads) th.join();
  reporter.finish(0);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  EXPECT_TRUE(std::adjacent_find(lines.begin(), lines.end()) == lines.end());
  EXPECT_EQ(lines.back(), 100);
}

TEST(TranscribeProgressBreadcrumbTest, LineAndThreshold) {
  EXPECT_EQ(TranscribeProgressBreadcrumb::line(42), "klovi-transcribe-progress: 42");
  EXPECT_EQ(TranscribeProgressBreadcrumb::line(150), "klovi-transcribe-progress: 100");
  EXPECT_EQ(TranscribeProgressBreadcrumb::line(-5), "klovi-transcribe-progress: 0");
  EXPECT_FALSE(TranscribeProgressBreadcrumb::shouldReport({90}));
  EXPECT_TRUE(TranscribeProgressBreadcrumb::shouldReport({90, 90}));
  EXPECT_TRUE(TranscribeProgressBreadcrumb::shouldReport({60, 60}));
  // Only the 119 counts, just short of the 120 that passes above; an infinite duration in the sum
  // would push it over.
  EXPECT_FALSE(TranscribeProgressBreadcrumb::shouldReport({119, kInf, -50, kNaN}));
}

TEST(TranscribeProgressBreadcrumbTest, EmitWritesOneLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TranscribeProgressBreadcrumb::emit(7, fds[1]);
  // With the write end closed, a read from an empty pipe returns 0 and fails the check below,
  // where otherwise it would block forever.
  close(fds[1]);
  char buffer[64];
  ssize_t n = read(fds[0], buffer, sizeof buffer);
  // Closed before the fatal check, which returns at once on failure and would leave the descriptor
  // open.
  close(fds[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "klovi-transcribe-progress: 7\n");
}

}  // namespace
}  // namespace klovi::engine
