// The model-load lock across real processes: the test binary starts itself
// again to hold the lock, and the waits run on a manual clock whose sleeps
// move time, so an hour of polling takes milliseconds and no test sleeps.
#include "klovi/model_hub/model_load_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "lock_holder.h"

namespace klovi::engine {
namespace {

using std::chrono::seconds;

// Each test gets its own temporary folder, so lock files don't collide between tests. Reminder
// lines are collected in reminders_ instead of being printed.
class ModelLoadLockTest : public ::testing::Test {
 protected:
  std::string lockPath() const { return dir_ / "models/velmarin/.klovi-model-load.lock"; }

  ModelLoadLock openLock() {
    auto lock = ModelLoadLock::open(platform::FileSystem::posix(), lockPath());
    EXPECT_TRUE(lock.has_value()) << lock.error().description();
    return std::move(*lock);
  }

  klovi::testing::TempDir dir_;
  // Passed to acquire(), whose waiting moves this clock; elapsed time is read from it, never from
  // the real one.
  platform::ManualClock clock_;
  std::vector<std::string> reminders_;
  ModelLoadLock::LineSink reminder_ = [this](std::string_view line) {
    reminders_.emplace_back(line);
  };
};

TEST_F(ModelLoadLockTest, FreeLockIsTakenAtOnceAndItsFolderMade) {
  ModelLoadLock lock = openLock();
  struct stat info {};
  ASSERT_EQ(::stat(lockPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // The file stays empty: the lock is held on the open file, not by anything written into it.
  EXPECT_EQ(info.st_size, 0);

  const auto before = clock_.monotonicNow();
  // A timeout of 0 still takes a free lock, so the first attempt comes before the deadline check.
  // The unmoved clock below shows that no sleep took place.
  ASSERT_TRUE(lock.acquire(0.0, nullptr, 3600, clock_, reminder_).has_value());
  EXPECT_EQ(clock_.monotonicNow(), before);
  EXPECT_TRUE(reminders_.empty());
  // Asking again through the holder succeeds at once.
  EXPECT_TRUE(lock.tryAcquire());
}

TEST_F(ModelLoadLockTest, AnotherProcessExcludesUsUntilItLetsGo) {
  // answer() tells how the child fared: "held" when it got the lock, "busy" when someone else had
  // it. Waiting for the answer ensures the lock is taken before the test goes on.
  testing::LockHolder holder(lockPath());
  ASSERT_EQ(holder.answer(), "held");

  ModelLoadLock lock = openLock();
  EXPECT_FALSE(lock.tryAcquire());
  EXPECT_TRUE(lock.isHeldElsewhere());
  // Asked twice because a probe that disturbed the holder's lock would only show at the second
  // question.
  EXPECT_TRUE(lock.isHeldElsewhere()) << "the probe must leave the other holder's lock alone";

  holder.release();
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_FALSE(lock.isHeldElsewhere());
  EXPECT_TRUE(lock.tryAcquire()) << "a probe that got the lock must have dropped it";

  // Confirms from outside that this process really has the lock; the third holder then shows that
  // release() gives it up while the object lives on.
  testing::LockHolder second(lockPath());
  EXPECT_EQ(second.answer(), "busy");
  lock.release();
  testing::LockHolder third(lockPath());
  EXPECT_EQ(third.answer(), "held");
}

TEST_F(ModelLoadLockTest, KilledHolderReleasesTheLock) {
  testing::LockHolder holder(lockPath());
  ASSERT_EQ(holder.answer(), "held");
  ModelLoadLock lock = openLock();
  ASSERT_FALSE(lock.tryAcquire());
  holder.kill();
  // A death by signal is reported as 128 plus the signal number, here 137. Waiting first matters,
  // as the system drops the lock only when the process is gone.
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  EXPECT_TRUE(lock.tryAcquire());
}

TEST_F(ModelLoadLockTest, DestroyingTheObjectDropsTheLock) {
  {
    // No release() is called in this block, so only the destructor at its end can free the lock
    // for the next holder.
    ModelLoadLock lock = openLock();
    ASSERT_TRUE(lock.tryAcquire());
    testing::LockHolder meanwhile(lockPath());
    EXPECT_EQ(meanwhile.answer(), "busy");
  }
  testing::LockHolder after(lockPath());
  EXPECT_EQ(after.answer(), "held");
}

TEST_F(ModelLoadLockTest, WaitRemindsEveryMinuteAndSucceedsWhenTheHolderLeaves) {
  testing::LockHolder holder(lockPath());
  ASSERT_EQ(holder.answer(), "held");
  ModelLoadLock lock = openLock();
  int polls = 0;
  auto onTick = [&] {
    // Polls come once a second, so the holder leaves 125 seconds in. Waiting for its exit makes
    // the next attempt certain to succeed, and returning false tells acquire() that the holder
    // shows no sign of work.
    if (++polls == 125) {
      holder.release();
      holder.wait();
    }
    return false;
  };
  const auto start = clock_.monotonicNow();
  // Without a timeout only the stall window of 3600 seconds limits the wait, well beyond the 125
  // needed.
  ASSERT_TRUE(lock.acquire(std::nullopt, onTick, 3600, clock_, reminder_).has_value());
  EXPECT_EQ(clock_.monotonicNow() - start, seconds(125));
  // Two reminders fit into 125 seconds. The minutes they show run one behind their count: 0m, then
  // 1m.
  EXPECT_EQ(reminders_,
            (std::vector<std::string>{
                "still waiting for the model-load lock (0m) — another klovi-engine is loading the "
                "model or transcribing…",
                "still waiting for the model-load lock (1m) — another klovi-engine is loading the "
                "model or transcribing…"}));
}

// One way for a wait to run out. seconds is what the error must report, reminders how many lines
// may be printed meanwhile.
struct TimeoutCase {
  const char* name;
  std::optional<double> timeout;
  bool busySignal;       // onTick answers true on every poll
  std::int64_t seconds;  // the number in the error
  std::size_t reminders;
};

TEST_F(ModelLoadLockTest, WaitTimesOutWithTheSecondsItCanVouchFor) {
  testing::LockHolder holder(lockPath());
  ASSERT_EQ(holder.answer(), "held");
  // The stall row prints one reminder a minute, 3600 / 60 = 60. In the busy row each true answer
  // pushes the 3600-second stall deadline on, so the wait ends only at the 14400-second cap. A
  // negative timeout acts like zero.
  const TimeoutCase cases[] = {
      // The hard cap cut the deadline: the seconds waited.
      {"zero timeout", 0.0, false, 0, 0},
      {"negative timeout", -5.0, false, 0, 0},
      // The stall window alone: the window.
      {"stall only", std::nullopt, false, 3600, 60},
      // Extended on every poll up to the cap, with every reminder silenced.
      {"always busy", 14400.0, true, 14400, 0},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    reminders_.clear();
    // The lock is new in each round but the clock is not reset, so the reported seconds must be
    // counted from the start of acquire().
    ModelLoadLock lock = openLock();
    auto result = lock.acquire(
        c.timeout, [&c] { return c.busySignal; }, 3600, clock_, reminder_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ModelLockError::Kind::kTimedOut);
    EXPECT_EQ(result.error().domain(), "klovi-engine");
    EXPECT_EQ(result.error().code, 75);
    EXPECT_EQ(result.error().seconds, c.seconds);
    EXPECT_EQ(reminders_.size(), c.reminders);
    EXPECT_FALSE(lock.tryAcquire()) << "no lock may be held after a time-out";
  }
  ModelLoadLock lock = openLock();
  // Passing nullptr for the tick callback is allowed, even while another process holds the lock.
  auto result = lock.acquire(0.0, nullptr, 3600, clock_, reminder_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().description(),
            "timed out after 0s waiting for the model-load lock (" + lockPath() +
                ") — another klovi-engine has held it unusually long (loading or transcribing); "
                "if none is running, the lock clears itself (flock releases on process exit), "
                "just retry");
}

TEST_F(ModelLoadLockTest, OpeningFailsWithTheFileSystemsReason) {
  // A plain file stands where a folder is needed, so creating the parent folders fails before any
  // open is tried.
  klovi::testing::writeFile(dir_ / "plain-file", "x");
  auto underFile =
      ModelLoadLock::open(platform::FileSystem::posix(), dir_ / "plain-file/sub/.lock");
  ASSERT_FALSE(underFile.has_value());
  EXPECT_EQ(underFile.error().kind, ModelLockError::Kind::kFolderFailed);

  // Here the parent exists but the lock path itself is a folder, so the open fails with EISDIR.
  std::filesystem::create_directories(dir_ / "is-a-folder");
  auto folder = ModelLoadLock::open(platform::FileSystem::posix(), dir_ / "is-a-folder");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, ModelLockError::Kind::kOpenFailed);
  EXPECT_EQ(folder.error().domain(), "NSPOSIXErrorDomain");
  EXPECT_EQ(folder.error().code, EISDIR);
  // rfind() with position 0 tests for a prefix. The system's own wording after it is left
  // unchecked, as it can differ between platforms.
  EXPECT_EQ(folder.error().description().rfind("open(" + (dir_ / "is-a-folder") + ") failed", 0),
            0u);
}

// An open that fails without an errno says its own words, never errno 0's
// "Success".
TEST_F(ModelLoadLockTest, AFailureWithoutAnErrnoSaysItsCauseInWords) {
  platform::FaultInjectingFileSystem faults(platform::FileSystem::posix());
  // Index 0 is the first open. Making the folder still works, so the error is kOpenFailed and not
  // kFolderFailed.
  faults.failNth(platform::FaultInjectingFileSystem::Op::open, 0);
  auto lock = ModelLoadLock::open(faults, lockPath());
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, ModelLockError::Kind::kOpenFailed);
  EXPECT_EQ(lock.error().description(),
            "open(" + lockPath() + ") failed: injected fault: the system gave no reason");
}

}  // namespace
}  // namespace klovi::engine
