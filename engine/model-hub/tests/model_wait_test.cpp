// What an engine says and how long it waits while its speech model is busy
// or missing: the lock-wait watcher, the throttled check, the retry delays,
// the sliced pause and the fetch retry loop, all on a manual clock.
#include "klovi/model_hub/model_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "ggml_model.h"
#include "klovi/model_hub/model_lock_wait_watcher.h"
#include "klovi/model_hub/model_prep_breadcrumb.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

using std::chrono::seconds;
using Failure = ModelWait::Failure;

// These notices are compared whole, so wording, punctuation and the closing ellipsis all count.
// The later reminder is a separate text: it has the same words with the minutes put in after
// "yet", as in "on disk yet (5m);".
const std::string kMissing =
    "waiting: the speech model isn't on disk yet; it's fetched once the model lock is free…";
const std::string kBusy = "waiting: another klovi-engine instance is loading/compiling the model…";

// Holds a pretended disk and a manual clock. The disk answer comes from onDisk_, diskChecks_
// counts how often it was really asked for, and lines_ gathers what the code under test says, in
// order. Tests clear lines_ between steps so that each comparison sees new output alone.
class ModelWaitTest : public ::testing::Test {
 protected:
  ModelLockWaitWatcher watcher() {
    // Both lambdas capture the fixture and read its fields when called, not when the watcher is
    // built. A test may therefore flip onDisk_ after making the watcher, but the watcher must not
    // outlive the fixture.
    return ModelLockWaitWatcher(
        [this] {
          ++diskChecks_;
          return onDisk_;
        },
        [this](std::string_view line) { lines_.emplace_back(line); }, clock_);
  }
  // One lock poll a second later, as the lock calls the watcher.
  bool pollAfter(ModelLockWaitWatcher& w, seconds step = seconds(1)) {
    // Time moves before the check, so the watcher sees the full step as elapsed; the other way
    // round, each poll would be judged at the time of the one before.
    clock_.advance(step);
    return w.check();
  }

  platform::ManualClock clock_;
  bool onDisk_ = false;
  int diskChecks_ = 0;
  std::vector<std::string> lines_;
};

TEST_F(ModelWaitTest, PhaseLinesHaveTheirFixedWords) {
  EXPECT_EQ(ModelPrepBreadcrumb::line(ModelPrepBreadcrumb::Status::kPreparing),
            "klovi-model-phase: preparing");
  EXPECT_EQ(ModelPrepBreadcrumb::line(ModelPrepBreadcrumb::Status::kDownloading),
            "klovi-model-phase: downloading");
  EXPECT_EQ(ModelPrepBreadcrumb::line(ModelPrepBreadcrumb::Status::kReady),
            "klovi-model-phase: ready");
  // Raw words are matched with their exact case: "ready" gives the status, while "Ready" gives
  // nothing.
  EXPECT_EQ(ModelPrepBreadcrumb::fromRaw("ready"), ModelPrepBreadcrumb::Status::kReady);
  EXPECT_EQ(ModelPrepBreadcrumb::fromRaw("Ready"), std::nullopt);
}

TEST_F(ModelWaitTest, ModelBeingLoadedElsewhereGivesOneNoticeAndLetsTheLockRemind) {
  ModelLockWaitWatcher w = watcher();
  onDisk_ = true;
  w.tick();
  // False means the watcher doesn't ask for the wait to be kept alive, because the model is
  // already there and somebody is merely using the lock. Thirty seconds of polls must add nothing
  // to the one notice that tick() gave.
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(pollAfter(w));
  EXPECT_EQ(lines_, std::vector<std::string>{kBusy});
}

// Follows one watcher through a long wait, so each step builds on the clock and notices of the
// steps before: missing from 0 s, reminder at 300 s, found at 305 s, gone again at 315 s, reminder
// at 615 s and found once more at 620 s.
TEST_F(ModelWaitTest, ModelBeingFetchedElsewhereKeepsTheWaitAliveWithReminders) {
  ModelLockWaitWatcher w = watcher();
  w.tick();
  EXPECT_EQ(lines_, (std::vector<std::string>{kMissing, "klovi-model-phase: downloading"}));
  EXPECT_EQ(diskChecks_, 1);

  // Within 5 s of the first notice the disk is not looked at again.
  onDisk_ = true;
  // These polls fall at 1 to 4 s. They still return true although the model is now there, since
  // the answer remembered from 0 s is used and the count stays at 1.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pollAfter(w));
  EXPECT_EQ(diskChecks_, 1);
  // Put back before the poll at 5 s, the first that looks at the disk again; otherwise that poll
  // would report the model as found.
  onDisk_ = false;

  lines_.clear();
  // Runs 295 polls, from 5 s to 299 s after the notice, so the next single poll lands exactly on
  // the 300 s reminder.
  for (int i = 4; i < 299; ++i) EXPECT_TRUE(pollAfter(w));
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(pollAfter(w));  // 300 s after the notice
  EXPECT_EQ(lines_, std::vector<std::string>{
                        "waiting: the speech model isn't on disk yet (5m); it's fetched once the "
                        "model lock is free…"});
  // One look at the start and at most one for each 5 s of the 300 s gives an upper limit of 61,
  // although there were 300 polls.
  EXPECT_LE(diskChecks_, 1 + 300 / 5);

  lines_.clear();
  onDisk_ = true;
  // Steps of 5 s are long enough for a fresh look at the disk on each poll. The first one finds
  // the model and announces the preparing phase, and the second finds it still there and must stay
  // silent.
  EXPECT_FALSE(pollAfter(w, seconds(5)));
  EXPECT_FALSE(pollAfter(w, seconds(5)));
  EXPECT_EQ(lines_, std::vector<std::string>{"klovi-model-phase: preparing"});

  // Gone again: true once more, no second missing notice, reminders resume
  // on their cadence, and its return is announced again.
  lines_.clear();
  onDisk_ = false;
  EXPECT_TRUE(pollAfter(w, seconds(5)));
  EXPECT_TRUE(lines_.empty());
  // The clock now stands at 615 s. Minutes are counted from the first notice and rounded down, so
  // the text says 10m; the time the model was present does not restart the count.
  EXPECT_TRUE(pollAfter(w, seconds(300)));
  EXPECT_EQ(lines_.size(), 1u);
  // Finding the text at position 0 makes this a prefix test, which leaves the rest of the sentence
  // open.
  EXPECT_EQ(lines_[0].rfind("waiting: the speech model isn't on disk yet (10m)", 0), 0u);
  onDisk_ = true;
  EXPECT_FALSE(pollAfter(w, seconds(5)));
  EXPECT_EQ(lines_.back(), "klovi-model-phase: preparing");
}

// A caller may poll without calling tick() first: the first check() then gives the notice and the
// phase line itself, and the poll a second later doesn't repeat them.
TEST_F(ModelWaitTest, CheckWithoutTickAnnouncesTheMissingModelOnce) {
  ModelLockWaitWatcher w = watcher();
  EXPECT_TRUE(w.check());
  EXPECT_TRUE(pollAfter(w));
  EXPECT_EQ(lines_, (std::vector<std::string>{kMissing, "klovi-model-phase: downloading"}));
}

// The interval is 5 s. The first call asks at 0 s, the call at 4 s gets the remembered true
// although the answer has changed, and the call at 5 s asks again, which makes two real calls for
// three ticks.
TEST_F(ModelWaitTest, ThrottledCheckLooksAtMostOnceAnInterval) {
  int calls = 0;
  bool answer = true;
  auto tick = ModelWait::lockWaitTick(
      clock_,
      [&] {
        ++calls;
        return answer;
      },
      5);
  EXPECT_TRUE(tick());
  answer = false;
  clock_.advance(seconds(4));
  EXPECT_TRUE(tick()) << "the remembered answer within the interval";
  clock_.advance(seconds(1));
  EXPECT_FALSE(tick());
  EXPECT_EQ(calls, 2);
}

// A delay is given only if the time already spent plus the delay stays below 14400 s. Attempt 5
// after 13799 s would end at 14399 s and may wait 600 s; after 13800 s it would land on 14400 s
// and gets none. Attempt 1 after 14370 s fails in the same way with its 30 s.
TEST_F(ModelWaitTest, RetryDelaysFollowTheirScheduleWithinTheBudget) {
  struct Case {
    std::int64_t attempt;
    double elapsed;
    std::optional<double> delay;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Attempts below 1 count as the first, attempts past the fifth stay at 600 s, and a negative
  // elapsed time still gives the normal delay. An elapsed time that is not a finite number ends
  // the retries instead of allowing them without limit.
  const Case cases[] = {
      {1, 0, 30},
      {2, 0, 60},
      {3, 0, 120},
      {4, 0, 300},
      {5, 0, 600},
      {9, 0, 600},
      {0, 0, 30},
      {-3, 0, 30},
      {1, -50, 30},
      {5, 13799, 600},
      {5, 13800, std::nullopt},
      {1, 14370, std::nullopt},
      {1, nan, std::nullopt},
      {1, std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModelWait::retryDelay(c.attempt, c.elapsed), c.delay)
        << "attempt " << c.attempt << " elapsed " << c.elapsed;
  }
}

// The result tells whether the pause was ended early: false after the full time, true when the
// check asked for an end. Slices are at most 5 s, so 12 s becomes 5, 5 and 2.
TEST_F(ModelWaitTest, PauseIsCutIntoSlicesAndCanEndEarly) {
  std::vector<double> slept;
  auto sleeper = [&](double s) { slept.push_back(s); };
  EXPECT_FALSE(ModelWait::sleep(
      12, [] { return false; }, sleeper));
  EXPECT_EQ(slept, (std::vector<double>{5, 5, 2}));

  slept.clear();
  // The check is asked after a slice, not before the first, so even an answer that is true from
  // the start costs one slice of 5 s.
  EXPECT_TRUE(ModelWait::sleep(
      12, [] { return true; }, sleeper));
  EXPECT_EQ(slept, std::vector<double>{5});

  slept.clear();
  // Zero, negative and NaN lengths return at once without calling the sleeper, and a null check is
  // accepted.
  EXPECT_FALSE(ModelWait::sleep(0, nullptr, sleeper));
  EXPECT_FALSE(ModelWait::sleep(-1, nullptr, sleeper));
  EXPECT_FALSE(ModelWait::sleep(std::numeric_limits<double>::quiet_NaN(), nullptr, sleeper));
  EXPECT_TRUE(slept.empty());
}

// A failure is permanent if one of its domain and code pairs says so, wherever it stands in the
// chain, or if the description names such a pair. Domain and code count together: POSIX 28 is
// final while POSIX 16 is not. A number in the text too large for 64 bits must be survived and
// taken as no match.
TEST_F(ModelWaitTest, PermanentFailuresAreKnownByCodeChainOrDescription) {
  struct Case {
    const char* name;
    Failure failure;
    bool permanent;
  };
  const Case cases[] = {
      {"disk full", {"write failed", {{"NSPOSIXErrorDomain", 28}}}, true},
      {"read-only volume under a wrapper",
       {"fetch failed", {{"NSURLErrorDomain", -3000}, {"NSCocoaErrorDomain", 642}}},
       true},
      {"named in the text",
       {"Error Domain=NSPOSIXErrorDomain Code=13 \"Permission denied\"", {}},
       true},
      {"huge code in the text", {"Domain=NSPOSIXErrorDomain Code=99999999999999999999", {}}, false},
      {"network", {"offline", {{"NSURLErrorDomain", -1009}}}, false},
      {"posix code of another meaning", {"busy", {{"NSPOSIXErrorDomain", 16}}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ModelWait::isPermanent(c.failure), c.permanent) << c.name;

  Failure deep{"deep", {}};
  // Fills the 16 places that are looked at with harmless errors, so the disk-full code added next
  // is the seventeenth and goes unseen.
  for (int i = 0; i < 16; ++i) deep.codes.emplace_back("Other", i);
  deep.codes.emplace_back("NSPOSIXErrorDomain", 28);
  EXPECT_FALSE(ModelWait::isPermanent(deep)) << "only the first 16 errors are looked at";
}

TEST_F(ModelWaitTest, SummaryPutsTheDescriptionOnOneShortLine) {
  // Each kind of line break becomes one space, and a carriage return with its line feed counts as
  // one break, not two. The Unicode breaks are covered along with the ASCII ones.
  EXPECT_EQ(ModelWait::summary("a\r\nb\nc\rd\ve\ff\u0085g\u2028h\u2029i"), "a b c d e f g h i");
  const std::string longText = std::string(150, 'x') + "é" + std::string(100, 'y');
  // The limit is 200 characters, not bytes: 150 + 1 + 49. The accented letter takes two bytes in
  // UTF-8, so the expected text is 201 bytes long.
  EXPECT_EQ(ModelWait::summary(longText), std::string(150, 'x') + "é" + std::string(49, 'y'));
}

// Runs the retry loop with the default sleep on the manual clock, so the pauses move the same
// clock that the budget is measured on. The start is taken from clock_, which belongs to the base
// class and is therefore ready before started_ is initialised.
class FetchRetryTest : public ModelWaitTest {
 protected:
  template <typename Operation>
  [[nodiscard]] std::expected<int, Failure> run(Operation operation) {
    return ModelWait::run<int>(
        started_, clock_, nullptr, [this](std::string_view l) { lines_.emplace_back(l); },
        ModelWait::defaultSleep(clock_), operation);
  }
  std::chrono::steady_clock::time_point started_ = clock_.monotonicNow();
  int calls_ = 0;
};

// The pauses are 30, 60, 120 and 300 s, together 510 s, and then 23 times 600 s, which makes 14310
// s. Another 600 s would end at 14910 s, past the 14400 s budget, so the 28th failure is returned.
// Each of the 27 pauses has one notice.
TEST_F(FetchRetryTest, NetworkFailuresAreRetriedUntilTheBudgetWouldBeCrossed) {
  auto result = run([this]() -> std::expected<int, Failure> {
    ++calls_;
    return std::unexpected(
        Failure::fetch({"The network\nconnection was lost.", {{"NSURLErrorDomain", -1005}}}));
  });
  ASSERT_FALSE(result.has_value());
  // The fetch mark tells the loop that a retry makes sense; it is taken off before the failure
  // goes back to the caller. The description keeps its line break, while the notices show it on
  // one line.
  EXPECT_FALSE(result.error().fetchFailure) << "the underlying failure comes back";
  EXPECT_EQ(result.error().description, "The network\nconnection was lost.");
  ASSERT_EQ(lines_.size(), 27u);
  const std::string head =
      "waiting: couldn't fetch the speech model (The network connection was lost.) — trying again "
      "in ";
  EXPECT_EQ(lines_[0], head + "30s…");
  EXPECT_EQ(lines_[1], head + "60s…");
  EXPECT_EQ(lines_[2], head + "120s…");
  EXPECT_EQ(lines_[3], head + "300s…");
  for (std::size_t i = 4; i < lines_.size(); ++i) EXPECT_EQ(lines_[i], head + "600s…");
  EXPECT_EQ(calls_, 28);
  EXPECT_EQ(clock_.monotonicNow() - started_, seconds(14310));
}

TEST_F(FetchRetryTest, FinalFailuresEndTheLoopAtOnce) {
  // The first two are fetch failures but permanent, one by its code and one by its text. The last
  // isn't marked as a fetch failure at all, so it ends the loop although nothing in it is
  // permanent.
  const Failure cases[] = {
      Failure::fetch({"disk full", {{"NSPOSIXErrorDomain", 28}}}),
      Failure::fetch({"Error Domain=NSCocoaErrorDomain Code=513 \"no write permission\"", {}}),
      Failure{"no audio tracks in a.m4a", {}},
  };
  for (const Failure& failure : cases) {
    calls_ = 0;
    auto result = run([&]() -> std::expected<int, Failure> {
      ++calls_;
      return std::unexpected(failure);
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, failure.description);
    EXPECT_EQ(calls_, 1);
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FetchRetryTest, SucceedsAfterARetry) {
  auto result = run([this]() -> std::expected<int, Failure> {
    if (++calls_ == 1) return std::unexpected(Failure::fetch({"timed out", {}}));
    return 7;
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 7);
  EXPECT_EQ(lines_.size(), 1u);
  // Only the first pause of the schedule was spent; the second call succeeded at once.
  EXPECT_EQ(clock_.monotonicNow() - started_, seconds(30));
}

TEST_F(FetchRetryTest, StopRequestsEndTheLoopWithTheCancellation) {
  // Before the first attempt: the operation never runs.
  std::stop_source stopped;
  stopped.request_stop();
  auto before = ModelWait::run<int>(
      started_, clock_, nullptr, [this](std::string_view l) { lines_.emplace_back(l); },
      ModelWait::defaultSleep(clock_), [this]() -> std::expected<int, Failure> { return ++calls_; },
      stopped.get_token());
  ASSERT_FALSE(before.has_value());
  EXPECT_TRUE(before.error().cancelled);
  EXPECT_EQ(calls_, 0);

  // During a pause: the retry notice is out, the pause ends at its next
  // slice and no second attempt is made.
  std::stop_source stop;
  auto during = ModelWait::run<int>(
      started_, clock_, nullptr, [this](std::string_view l) { lines_.emplace_back(l); },
      [&](double s) {
        // The clock is moved before the stop is requested, so the slice that was slept still
        // counts. The cast is needed because a duration in floating-point seconds doesn't turn
        // into whole nanoseconds by itself.
        clock_.advance(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s)));
        stop.request_stop();
      },
      [this]() -> std::expected<int, Failure> {
        ++calls_;
        return std::unexpected(Failure::fetch({"timed out", {}}));
      },
      stop.get_token());
  ASSERT_FALSE(during.has_value());
  EXPECT_TRUE(during.error().cancelled);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(lines_.size(), 1u);
  // The pause due was 30 s, but it was cut after its first slice of 5 s. The run stopped before
  // its first attempt had left the clock untouched, so started_ is still the right start here.
  EXPECT_EQ(clock_.monotonicNow() - started_, seconds(5));

  // A fetch that was itself cancelled is not retried.
  lines_.clear();
  calls_ = 0;
  auto cancelledFetch = run([this]() -> std::expected<int, Failure> {
    ++calls_;
    return std::unexpected(Failure::fetch(Failure::cancellation()));
  });
  ASSERT_FALSE(cancelledFetch.has_value());
  EXPECT_TRUE(cancelledFetch.error().cancelled);
  EXPECT_EQ(calls_, 1);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ModelWaitTest, PauseLooksAtItsStopTokenAroundEverySlice) {
  std::vector<double> slept;
  std::stop_source stop;
  auto paused = ModelWait::sleep(
      12, nullptr,
      [&](double s) {
        slept.push_back(s);
        // The stop comes during the second slice, so the last 2 s of the 12 are never slept and
        // the pause ends with the cancellation as its error.
        if (slept.size() == 2) stop.request_stop();
      },
      stop.get_token());
  ASSERT_FALSE(paused.has_value());
  EXPECT_TRUE(paused.error().cancelled);
  EXPECT_EQ(slept, (std::vector<double>{5, 5}));

  // The default sleep with a token returns early once the stop comes.
  std::stop_source wake;
  ModelWait::Sleeper sleeper = ModelWait::defaultSleep(clock_, wake.get_token());
  // Declared after wake, so it is destroyed first; its destructor joins the thread while the stop
  // source it refers to still exists.
  std::jthread stopper([&wake] { wake.request_stop(); });
  sleeper(3600);  // would take an hour if the stop did not cut it short
  EXPECT_TRUE(wake.stop_requested());
}

TEST_F(ModelWaitTest, SpeechModelIsOnDiskOnlyWhenItsFolderIsComplete) {
  const klovi::testing::TempDir temp;
  const std::string& root = temp.path();
  const std::string folder = root + "/models/velmarin/sondrel-coreml/openai_whisper-tiny";
  std::filesystem::create_directories(folder);
  EXPECT_FALSE(ModelWait::isSpeechModelOnDisk(platform::FileSystem::posix(), "tiny", root));
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the next check reads it. A file with the right name but other content doesn't count as
  // a model.
  std::ofstream(folder + "/ggml-model.bin") << "not a model";
  EXPECT_FALSE(ModelWait::isSpeechModelOnDisk(platform::FileSystem::posix(), "tiny", root));
  testing::writeGgmlModel(folder + "/ggml-model.bin", testing::GgmlModelShape{});
  EXPECT_TRUE(ModelWait::isSpeechModelOnDisk(platform::FileSystem::posix(), "tiny", root));
  EXPECT_FALSE(ModelWait::isSpeechModelOnDisk(platform::FileSystem::posix(), "../tiny", root));
}

}  // namespace
}  // namespace klovi::engine
