// How an engine waits for the speech model-load lock that another process
// (the test binary started again) holds: the first notice, the budget that
// is left, and the wait without a model to watch. The waits run on a manual
// clock whose sleeps move time, so hours of polling take milliseconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/model_hub/model_lock_wait_watcher.h"
#include "klovi/model_hub/model_wait.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/temp_dir.h"
#include "lock_holder.h"

namespace klovi::engine {
namespace {

using std::chrono::seconds;

const std::string kBusy = "waiting: another klovi-engine instance is loading/compiling the model…";
const std::string kMissing =
    "waiting: the speech model isn't on disk yet; it's fetched once the model lock is free…";

class ModelLockWaitTest : public ::testing::Test {
 protected:
  std::string lockPath() const { return dir_ / "models/velmarin/.klovi-model-load.lock"; }
  ModelLoadLock openLock() {
    auto lock = ModelLoadLock::open(platform::FileSystem::posix(), lockPath());
    EXPECT_TRUE(lock.has_value()) << lock.error().description();
    return std::move(*lock);
  }
  ModelLockWaitWatcher::Emit collect() {
    return [this](std::string_view line) { lines_.emplace_back(line); };
  }

  klovi::testing::TempDir dir_;
  platform::ManualClock clock_;
  std::vector<std::string> lines_;
};

TEST_F(ModelLockWaitTest, FreeLockIsTakenWithoutAWord) {
  ModelLoadLock lock = openLock();
  for (bool watched : {true, false}) {
    ModelLockWaitWatcher::IsOnDisk isOnDisk;
    if (watched) isOnDisk = [] { return true; };
    auto waited = waitForModelLoadLock(lock, isOnDisk, clock_.monotonicNow(), clock_, collect());
    ASSERT_TRUE(waited.has_value());
    lock.release();
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ModelLockWaitTest, ModelOnDiskWaitsForTheLoaderUntilTheHolderLeaves) {
  testing::LockHolder holder(lockPath());
  ASSERT_EQ(holder.answer(), "held");
  ModelLoadLock lock = openLock();
  int checks = 0;
  auto waited = waitForModelLoadLock(
      lock,
      [&] {
        // The watcher looks at the disk at most every 5 s; after about a
        // minute and a half the other engine is done.
        if (++checks == 19) {
          holder.release();
          holder.wait();
        }
        return true;
      },
      clock_.monotonicNow(), clock_, collect());
  ASSERT_TRUE(waited.has_value()) << waited.error().description();
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], kBusy);
  EXPECT_EQ(lines_[1],
            "still waiting for the model-load lock (0m) — another klovi-engine is loading the "
            "model or transcribing…");
}

TEST_F(ModelLockWaitTest, MissingModelKeepsWaitingUntilTheBudgetFromTheStartIsSpent) {
  testing::LockHolder holder(lockPath());
  ASSERT_EQ(holder.answer(), "held");
  ModelLoadLock lock = openLock();
  // The command began waiting 14000 s ago: 400 s of the budget are left.
  const auto started = clock_.monotonicNow();
  clock_.advance(seconds(14000));
  auto waited = waitForModelLoadLock(
      lock, [] { return false; }, started, clock_, collect());
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, ModelLockError::Kind::kTimedOut);
  EXPECT_EQ(waited.error().seconds, 400);
  ASSERT_GE(lines_.size(), 3u);
  EXPECT_EQ(lines_[0], kMissing);
  EXPECT_EQ(lines_[1], "klovi-model-phase: downloading");
  // One reminder at 300 s into the wait, minutes counted from the wait.
  EXPECT_EQ(lines_[2],
            "waiting: the speech model isn't on disk yet (5m); it's fetched once the model lock "
            "is free…");
  EXPECT_EQ(lines_.size(), 3u);
}

TEST_F(ModelLockWaitTest, WithoutAModelToWatchOnlyTheStallWindowApplies) {
  testing::LockHolder holder(lockPath());
  ASSERT_EQ(holder.answer(), "held");
  ModelLoadLock lock = openLock();
  const auto started = clock_.monotonicNow();
  auto waited = waitForModelLoadLock(lock, nullptr, started, clock_, collect());
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, ModelLockError::Kind::kTimedOut);
  EXPECT_EQ(waited.error().seconds, 3600);
  ASSERT_EQ(lines_.size(), 61u);  // the notice and a reminder a minute
  EXPECT_EQ(lines_[0], kBusy);
  EXPECT_EQ(clock_.monotonicNow() - started, seconds(3600));
}

}  // namespace
}  // namespace klovi::engine
