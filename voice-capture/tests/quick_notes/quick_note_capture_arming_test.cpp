// The armed recorder's re-arm back-off on a manual clock: every arm fails
// (the launcher exits non-zero), and the waits between attempts must grow
// 2, 4, 8 ... up to 60 s and stay there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "klovi/platform/clock_wrapper.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/random.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/quick_notes/quick_note_capture.h"

namespace klovi::voice {
namespace {

// Notes the length of every timed wait, in whole seconds.
class WaitRecorder : public platform::ClockWrapper {
 public:
  using ClockWrapper::ClockWrapper;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                 std::chrono::steady_clock::time_point deadline, std::stop_token stop,
                 const std::function<bool()>& ready) override {
    {
      std::lock_guard guard(mu_);
      waits_.push_back(
          std::chrono::duration_cast<std::chrono::seconds>(deadline - target().monotonicNow())
              .count());
      changed_.notify_all();
    }
    return ClockWrapper::waitUntil(lock, cv, deadline, stop, ready);
  }
  // Blocks until `count` waits have begun; their lengths.
  std::vector<long> awaitWaits(std::size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return waits_.size() >= count; });
    return waits_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<long> waits_;
};

TEST(QuickNoteArmingTest, FailedArmsBackOffTwoFourEightUpToSixtySeconds) {
  klovi::testing::TempDir temp;
  const std::string recorder = temp / "klovi-recorder";
  std::ofstream(recorder) << "#!/bin/sh\n";
  std::filesystem::create_directories(temp / "tmp");

  std::mutex mu;
  int opens = 0;
  QuickNoteCaptureDeps deps;
  deps.runOpen = [&](const std::vector<std::string>& words) {
    std::lock_guard guard(mu);
    ++opens;
    EXPECT_EQ(words.at(0), "-n");
    EXPECT_NE(std::find(words.begin(), words.end(), "--armed"), words.end());
    return 1;
  };
  deps.runLsregister = [](const std::string&) { return 0; };
  deps.processAlive = [](pid_t) { return false; };
  deps.looksLikeRecorder = [](pid_t) { return false; };
  deps.sendSignal = [](pid_t, int) { ADD_FAILURE() << "no process to signal"; };
  deps.processStartedAt = [](pid_t) { return std::nullopt; };

  platform::ManualClock manual;
  WaitRecorder clock(manual);
  {
    QuickNoteCapture capture(
        temp / "state", recorder, temp / "tmp", deps, {},
        {platform::FileSystem::posix(), clock, platform::Random::kernel(), ::getpid()});
    capture.setArmingEnabled(true);
    const std::vector<long> want = {2, 4, 8, 16, 32, 60, 60, 60};
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto waits = clock.awaitWaits(i + 1);
      ASSERT_EQ(waits[i], want[i]) << "wait " << i;
      manual.awaitWaiters(1);
      manual.advance(std::chrono::seconds(want[i]));
    }
    clock.awaitWaits(want.size() + 1);
    std::lock_guard guard(mu);
    EXPECT_EQ(opens, static_cast<int>(want.size()) + 1);
    // Every failed arm took its folder with it.
    EXPECT_TRUE(std::filesystem::is_empty(temp / "tmp"));
  }
}

}  // namespace
}  // namespace klovi::voice
