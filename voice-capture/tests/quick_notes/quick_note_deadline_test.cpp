// The quick-note deadline raced on a hand-moved clock: the injected sleep
// waits on the test's own time, so the deadline and the grace pass only
// when a test moves it, and every outcome of the race is reached on
// purpose. Each test waits for every thread of the call before it ends.
#include "klovi/voice/quick_notes/quick_note_deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "klovi/platform/manual_clock.h"
#include "klovi/testing/loopback_server.h"

namespace klovi::voice {
namespace {

using klovi::testing::Gate;
using std::chrono::seconds;
using Result = std::expected<int, QuickNoteDeadlineError<std::string>>;
using Step = std::function<std::expected<int, std::string>(std::stop_token)>;

void waitForStop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
}

// The injected sleep: a sleeper waits until the test's time has moved by
// what it asked for, its stop is requested or the test lets every sleeper
// go. Registration and the wait share one mutex, so a move of time or the
// release is never missed by a sleeper that has not yet started waiting.
class HandClock {
 public:
  void sleep(double seconds, std::stop_token stop) {
    std::unique_lock lock(mu_);
    slept_.push_back(seconds);
    const double until = now_ + (std::isnan(seconds) || seconds < 0 ? 0 : seconds);
    auto due = [&] { return released_ || now_ >= until; };
    if (due()) return;
    const auto self = blocked_.insert(seconds);
    changed_.notify_all();
    changed_.wait(lock, stop, due);
    blocked_.erase(self);
  }
  // Blocks until a sleeper of `seconds` waits.
  void awaitSleeper(double seconds) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return blocked_.contains(seconds); });
  }
  void advance(double seconds) {
    std::lock_guard lock(mu_);
    now_ += seconds;
    changed_.notify_all();
  }
  void releaseAll() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<double> slept() {
    std::lock_guard lock(mu_);
    return slept_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any changed_;
  double now_ = 0;
  bool released_ = false;
  std::multiset<double> blocked_;
  std::vector<double> slept_;
};

class QuickNoteDeadlineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    release_.open();
    allThreadsDone();
  }

  QuickNoteDeadline deadline(double limit) {
    QuickNoteDeadline d;
    d.seconds = limit;
    d.what = "Transcription";
    d.sleep = [this](double s, std::stop_token stop) { clock_.sleep(s, stop); };
    d.onTriggerClaimed = [this] {
      ++claims_;
      claimed_.open();
    };
    d.tasks = tasks_;
    return d;
  }

  std::future<Result> start(double limit, Step step, std::stop_token caller = {}) {
    return std::async(std::launch::async, [this, limit, step = std::move(step), caller] {
      return withQuickNoteDeadline(deadline(limit), step, caller);
    });
  }

  // A step that stops as soon as it is asked to.
  Step honouring() {
    return [this](std::stop_token stop) -> std::expected<int, std::string> {
      started_.open();
      waitForStop(stop);
      sawStop_ = stop.stop_requested();
      return std::unexpected("stopped");
    };
  }
  // A step that ignores its token and returns 7 once the test releases it.
  Step ignoring() {
    return [this](std::stop_token) -> std::expected<int, std::string> {
      started_.open();
      release_.wait();
      return 7;
    };
  }

  static bool isTimeout(const Result& result, double limit) {
    return !result &&
           result.error() == QuickNoteDeadlineError<std::string>(
                                 std::in_place_index<1>, QuickNoteTimeout{limit, "Transcription"});
  }
  static bool isCancelled(const Result& result) {
    return !result && std::holds_alternative<QuickNoteCancelled>(result.error());
  }
  // Lets every sleep end and waits for every thread of the calls, so that
  // a late claimant has had its say.
  void allThreadsDone() {
    clock_.releaseAll();
    tasks_->waitIdle();
  }

  HandClock clock_;
  std::shared_ptr<TaskGroup> tasks_ = TaskGroup::make();
  std::atomic<int> claims_ = 0;
  std::atomic<bool> sawStop_ = false;
  Gate started_;
  Gate claimed_;
  Gate release_;
};

TEST_F(QuickNoteDeadlineTest, AStepThatFinishesFirstGivesItsOwnOutcome) {
  EXPECT_EQ(start(30, [](std::stop_token) -> std::expected<int, std::string> { return 42; }).get(),
            Result(42));
  const Result failed = start(30, [](std::stop_token) -> std::expected<int, std::string> {
                          return std::unexpected("disk full");
                        }).get();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            QuickNoteDeadlineError<std::string>(std::in_place_index<0>, "disk full"));
  // The timers end without time passing, and never claim the trigger.
  tasks_->waitIdle();
  EXPECT_EQ(claims_, 0);
}

TEST_F(QuickNoteDeadlineTest, AZeroDeadlineEndsWhenTheStepStops) {
  const Result result = start(0, honouring()).get();
  EXPECT_TRUE(isTimeout(result, 0));
  EXPECT_TRUE(sawStop_);
  EXPECT_EQ(claims_, 1);
}

TEST_F(QuickNoteDeadlineTest, AStepThatIgnoresItsStopIsAbandonedAfterTheGrace) {
  std::future<Result> call = start(0, ignoring());
  clock_.awaitSleeper(5);  // the grace; the step alone cannot release the caller
  EXPECT_EQ(call.wait_for(seconds(0)), std::future_status::timeout);
  clock_.advance(5);
  EXPECT_TRUE(isTimeout(call.get(), 0));
  EXPECT_EQ(clock_.slept(), (std::vector<double>{0, 5}));
  EXPECT_EQ(claims_, 1);
}

TEST_F(QuickNoteDeadlineTest, AValueAfterTheDeadlineIsDropped) {
  std::future<Result> call = start(10, ignoring());
  clock_.awaitSleeper(10);
  clock_.advance(10);
  claimed_.wait();
  release_.open();  // the step now returns 7, inside the grace
  EXPECT_TRUE(isTimeout(call.get(), 10));
  EXPECT_EQ(claims_, 1);
}

TEST_F(QuickNoteDeadlineTest, CancellingTheCallerEndsTheStep) {
  std::stop_source caller;
  std::future<Result> call = start(10, honouring(), caller.get_token());
  started_.wait();
  caller.request_stop();
  EXPECT_TRUE(isCancelled(call.get()));
  EXPECT_TRUE(sawStop_);
  allThreadsDone();
  EXPECT_EQ(claims_, 1);
}

TEST_F(QuickNoteDeadlineTest, CancellationAndDeadlineAtOnceClaimTheTriggerOnce) {
  std::stop_source caller;
  std::future<Result> call = start(10, honouring(), caller.get_token());
  started_.wait();
  clock_.awaitSleeper(10);
  std::thread timer([&] { clock_.advance(10); });
  caller.request_stop();
  timer.join();
  const Result result = call.get();
  EXPECT_TRUE(isCancelled(result) || isTimeout(result, 10));
  allThreadsDone();
  EXPECT_EQ(claims_, 1);
}

TEST_F(QuickNoteDeadlineTest, AnAlreadyCancelledCallerStartsTheStepAndStopsIt) {
  std::stop_source caller;
  caller.request_stop();
  EXPECT_TRUE(isCancelled(start(10, honouring(), caller.get_token()).get()));
  EXPECT_TRUE(sawStop_);
  EXPECT_EQ(claims_, 1);
}

TEST(QuickNoteTimeoutTest, DescribesItselfInWholeSeconds) {
  const std::vector<std::pair<double, std::string>> cases = {
      {89.6, "Transcription didn't finish within 90s."},
      {89.5, "Transcription didn't finish within 90s."},
      {89.4, "Transcription didn't finish within 89s."},
      {0.5, "Transcription didn't finish within 1s."},
      {-0.5, "Transcription didn't finish within -1s."},
      {0, "Transcription didn't finish within 0s."},
  };
  for (const auto& [limit, text] : cases) {
    EXPECT_EQ((QuickNoteTimeout{limit, "Transcription"}).errorDescription(), text) << limit;
  }
}

TEST(QuickNoteDeadlineSleepTest, TheClockSleepWaitsItsTimeUnlessStopped) {
  platform::ManualClock clock;
  const QuickNoteDeadlineSleep sleep = QuickNoteDeadline::clockSleep(clock);
  // Nothing to wait for: these return without the clock moving.
  sleep(-3, {});
  sleep(std::nan(""), {});
  sleep(0, {});
  std::stop_source stopped;
  stopped.request_stop();
  sleep(100, stopped.get_token());
  sleep(std::numeric_limits<double>::infinity(), stopped.get_token());

  std::atomic<bool> woke = false;
  std::thread sleeper([&] {
    sleep(2.5, {});
    woke = true;
  });
  clock.awaitWaiters(1);
  clock.advance(std::chrono::milliseconds(2499));
  EXPECT_FALSE(woke);
  clock.advance(std::chrono::milliseconds(1));
  sleeper.join();
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace klovi::voice
