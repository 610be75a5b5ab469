/*
 * Checks the capture status read from the recording-state file and the inflight status files of a
 * temporary state directory. The time, the zone and the pid probe are passed in, so no result
 * hangs on the machine's clock or processes: pid 4242 counts as alive, any other as dead.
 */
#include "klovi/library/capture_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::library {
namespace {

class CaptureStatusTest : public ::testing::Test {
 protected:
  // put() writes below inflight/ too, so the folder is made before any test runs.
  CaptureStatusTest() { ::mkdir((state_.path() + "/inflight").c_str(), 0700); }
  void put(const std::string& name, const std::string& text) {
    klovi::testing::writeFile(state_.path() + "/" + name, text);
  }
  CaptureStatus read(double now) {
    return CaptureStatus::read(fs_, state_.path(), now, platform::TimeZone::utc(),
                               [](std::int32_t pid) { return pid == 4242; });
  }

  klovi::testing::TempDir state_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

// 2023-11-14 22:13:20 UTC is 1,700,000,000.
TEST_F(CaptureStatusTest, RecordingElapsedIsWholeSecondsNeverNegative) {
  put("recording-state", "pid=4242\nstarted_at=2023-11-14 22:13:20\n");
  // 90.9 seconds after the start is cut to 90, and a clock 1,000 seconds before the start gives 0,
  // not -1,000.
  EXPECT_EQ(read(1'700'000'090.9).recordingElapsed, 90);
  EXPECT_EQ(read(1'699'999'000).recordingElapsed, 0);
  EXPECT_FALSE(read(1'700'000'090.9).isIdle());
  // A start that can't be parsed costs only the elapsed time; the live pid alone still makes it a
  // recording.
  put("recording-state", "pid=4242\nstarted_at=yesterday\n");
  const auto status = read(1'700'000'090);
  ASSERT_TRUE(status.recording);
  EXPECT_FALSE(status.recordingElapsed);
}

TEST_F(CaptureStatusTest, IdleUnlessARecordingOrARunIsLiveAndNothingIsPruned) {
  // Both files name the dead pid 77, so neither a recording nor a run is live.
  put("recording-state", "pid=77\nstarted_at=2023-11-14 22:13:20\n");
  put("inflight/TRANSCRIPT_PENDING_1700000000_1.status", "pid=77\nphase=queued\n");
  EXPECT_TRUE(read(1'700'000'100).isIdle());
  EXPECT_EQ(
      ::access((state_.path() + "/inflight/TRANSCRIPT_PENDING_1700000000_1.status").c_str(), F_OK),
      0)
      << "a stale status file stays";
  // The stale file is still in the folder, so a count of one shows that it was passed over.
  put("inflight/IMPORT_1700000000_2.status", "pid=4242\nphase=transcribing\npct=5\n");
  const auto status = read(1'700'000'100);
  EXPECT_FALSE(status.isIdle());
  EXPECT_FALSE(status.recording);
  ASSERT_EQ(status.processing.size(), 1u);
  EXPECT_EQ(status.processing[0].label(), "Transcribing 5%");
}

}  // namespace
}  // namespace klovi::library
