// The armed recorder's record and its slot over real controls: release,
// the exit watch's one run, and the generations that make stale arm
// attempts find themselves out.
#include "klovi/voice/quick_notes/armed_recorder_slot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "klovi/testing/temp_dir.h"

namespace klovi::voice {
namespace {

namespace fs = std::filesystem;

TEST(ProcessExitWatchTest, TheActionRunsOnceAndNeverOnDestruction) {
  int runs = 0;
  ProcessExitWatch watch([&] { ++runs; });
  watch.cancel();
  watch.cancel();
  EXPECT_EQ(runs, 1);
  {
    ProcessExitWatch dropped([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  ProcessExitWatch::noop()->cancel();
  EXPECT_EQ(ProcessExitWatch::noop(), ProcessExitWatch::noop());
}

class ArmedRecorderSlotTest : public ::testing::Test {
 protected:
  // A recorder record over a real control in its own folder, with a watch
  // that counts its cancels.
  ArmedRecorder recorder(const std::string& name) {
    const fs::path folder = fs::path(dir_.path()) / name;
    fs::create_directories(folder);
    std::ofstream(folder / "capture.log") << "log\n";
    auto control = ArmedControl::create(platform::FileSystem::posix(), folder);
    EXPECT_TRUE(control);
    ArmedRecorder r;
    r.pid = 4242;
    r.tempDir = folder;
    r.audioURL = folder / "quicknote-x.m4a";
    r.logPath = (folder / "capture.log").string();
    r.control = control ? *control : nullptr;
    r.exitWatch = std::make_shared<ProcessExitWatch>([this] { ++watchCancels_; });
    r.fs = &platform::FileSystem::posix();
    return r;
  }
  std::shared_ptr<ArmedControl> control(const std::string& name) {
    const fs::path folder = fs::path(dir_.path()) / name;
    fs::create_directories(folder);
    auto made = ArmedControl::create(platform::FileSystem::posix(), folder);
    EXPECT_TRUE(made);
    return made ? *made : nullptr;
  }

  klovi::testing::TempDir dir_;
  ArmedRecorderSlot slot_;
  int watchCancels_ = 0;
};

TEST_F(ArmedRecorderSlotTest, ReleaseCancelsTheWatchClosesThePipesAndRemovesTheFolder) {
  ArmedRecorder r = recorder("one");
  r.release();
  EXPECT_EQ(watchCancels_, 1);
  EXPECT_TRUE(r.control->isClosed());
  EXPECT_FALSE(fs::exists(r.tempDir));
  r.release();  // a folder already gone is no failure
  EXPECT_EQ(watchCancels_, 1);
}

TEST_F(ArmedRecorderSlotTest, AnAttemptArmsPublishesAndIsTakenOnce) {
  const auto epoch = slot_.beginArm();
  ASSERT_EQ(epoch, 1);
  EXPECT_EQ(slot_.beginArm(), std::nullopt);  // one attempt at a time
  auto attemptControl = control("attempt");
  EXPECT_TRUE(slot_.registerInFlightControl(attemptControl, *epoch));
  EXPECT_TRUE(slot_.snapshot().armInFlight);

  ArmedRecorder r = recorder("armed");
  ASSERT_TRUE(slot_.publish(r, *epoch));
  auto look = slot_.snapshot();
  EXPECT_FALSE(look.armInFlight);
  ASSERT_TRUE(look.armed);
  EXPECT_EQ(look.armed->pid, 4242);
  EXPECT_EQ(look.generation, 1);
  EXPECT_EQ(slot_.beginArm(), std::nullopt);  // armed: no second attempt

  auto taken = slot_.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->tempDir, r.tempDir);
  EXPECT_EQ(slot_.snapshot().generation, 2);
  EXPECT_EQ(slot_.take(), std::nullopt);
  EXPECT_EQ(slot_.snapshot().generation, 2);  // an empty take advances nothing
  EXPECT_EQ(slot_.beginArm(), 3);
  taken->release();
  attemptControl->close();
}

TEST_F(ArmedRecorderSlotTest, StaleEpochsAreRefused) {
  const auto first = slot_.beginArm();
  slot_.failArm(*first);
  const auto second = slot_.beginArm();
  ASSERT_EQ(second, 2);
  // An older number publishes nothing and its control is closed.
  ArmedRecorder old = recorder("old");
  EXPECT_FALSE(slot_.publish(old, *first));
  auto oldControl = control("old-control");
  EXPECT_FALSE(slot_.registerInFlightControl(oldControl, *first));
  EXPECT_TRUE(oldControl->isClosed());
  old.release();
  // failArm of an older number leaves the current attempt in flight.
  slot_.failArm(*first);
  EXPECT_TRUE(slot_.snapshot().armInFlight);
}

TEST_F(ArmedRecorderSlotTest, AbandonClosesTheAttemptAndReleasesTheArmedUntilTheAttemptFails) {
  // An armed recorder, then abandoned: released, folder gone.
  const auto first = slot_.beginArm();
  ArmedRecorder armed = recorder("armed");
  ASSERT_TRUE(slot_.publish(armed, *first));
  slot_.abandonNow();
  EXPECT_EQ(slot_.snapshot().armed, std::nullopt);
  EXPECT_TRUE(armed.control->isClosed());
  EXPECT_FALSE(fs::exists(armed.tempDir));
  EXPECT_EQ(watchCancels_, 1);

  // An attempt in flight, then abandoned: its control closed, its later
  // control and its publish refused, and no new arm before it fails.
  const auto attempt = slot_.beginArm();
  auto attemptControl = control("attempt");
  ASSERT_TRUE(slot_.registerInFlightControl(attemptControl, *attempt));
  slot_.abandonNow();
  EXPECT_TRUE(attemptControl->isClosed());
  auto later = control("later");
  EXPECT_FALSE(slot_.registerInFlightControl(later, *attempt));
  EXPECT_TRUE(later->isClosed());
  ArmedRecorder late = recorder("late");
  EXPECT_FALSE(slot_.publish(late, *attempt));
  late.release();
  EXPECT_EQ(slot_.beginArm(), std::nullopt);
  slot_.failArm(*attempt);
  EXPECT_TRUE(slot_.beginArm().has_value());
}

}  // namespace
}  // namespace klovi::voice
