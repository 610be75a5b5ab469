// Re-arming after the computer wakes, with the built klovi-recorder armed
// under a private PulseAudio daemon and time on a manual clock (so a
// back-off that is not meant to pass never does): an armed recorder that
// died in the sleep is replaced at once; one that dies within the wake's
// grace is replaced at once too, and one that dies after it waits for the
// back-off.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "klovi/platform/manual_clock.h"
#include "klovi/platform/process_table.h"
#include "klovi/voice/quick_notes/quick_note_capture.h"
#include "recorder_capture_fixture.h"
#include "wait_recorder.h"

namespace klovi::voice {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::readText;
using testing::RecorderCaptureTest;
using testing::WaitRecorder;

class WakeRearmTest : public RecorderCaptureTest {
 protected:
  pid_t armedPid() {
    auto snap = capture_->armedSnapshot();
    return snap.armed ? snap.armed->pid : 0;
  }
  // Waits for an armed recorder other than `previous`; its pid, or 0.
  pid_t awaitArmedOtherThan(pid_t previous) {
    pid_t pid = 0;
    eventually([&] {
      pid = armedPid();
      return pid != 0 && pid != previous;
    });
    return pid != previous ? pid : 0;
  }
  static void kill(pid_t pid) {
    auto& table = platform::ProcessTable::system();
    const auto startedAt = table.startedAt(pid);
    ASSERT_TRUE(startedAt);
    ASSERT_TRUE(table.signal(pid, *startedAt, SIGKILL));
  }
  bool logHas(const std::string& line) {
    return readText(capturePath("quicknote-capture.log")).find(line) != std::string::npos;
  }

  platform::ManualClock manual_;
  // A member, not a local of the test: the fixture ends the capture in its
  // TearDown, after the test's own locals are gone, and the capture's
  // waiting tasks use their clock until then.
  WaitRecorder waits_{manual_};
};

TEST_F(WakeRearmTest, AnArmedRecorderThatDiedInTheSleepIsReplacedAtOnce) {
  Setup setup;
  setup.clock = &manual_;
  // Asleep, the recorder's exit went unreported: the wake is what finds it.
  setup.adjust = [](QuickNoteCaptureDeps& deps) { deps.watchProcessExit = nullptr; };
  QuickNoteCapture& capture = makeCapture(KLOVI_RECORDER_BINARY, setup);
  capture.setArmingEnabled(true);
  const pid_t first = awaitArmedOtherThan(0);
  ASSERT_NE(first, 0) << readText(capturePath("quicknote-capture.log"));
  const fs::path firstFolder = capture.armedSnapshot().armed->tempDir;
  kill(first);
  ASSERT_TRUE(eventually([&] { return !alive(first); }));
  EXPECT_EQ(armedPid(), first);  // nothing noticed yet

  capture.rearmAfterWake();
  const pid_t second = awaitArmedOtherThan(first);
  ASSERT_NE(second, 0) << readText(capturePath("quicknote-capture.log"));
  EXPECT_TRUE(alive(second));
  EXPECT_TRUE(logHas("[quicknote] armed recorder pid=" + std::to_string(first) +
                     " did not survive the sleep — re-arming\n"));
  EXPECT_FALSE(fs::exists(firstFolder));
  EXPECT_TRUE(signalled().empty());
}

TEST_F(WakeRearmTest, ARecorderDyingWithinTheWakesGraceIsReplacedAtOnceLaterOnesAfterBackOff) {
  Setup setup;
  setup.clock = &waits_;
  QuickNoteCapture& capture = makeCapture(KLOVI_RECORDER_BINARY, setup);
  capture.setArmingEnabled(true);
  const pid_t first = awaitArmedOtherThan(0);
  ASSERT_NE(first, 0) << readText(capturePath("quicknote-capture.log"));

  // Alive at the wake, dead within its 30 s.
  capture.rearmAfterWake();
  EXPECT_EQ(armedPid(), first);
  kill(first);
  const pid_t second = awaitArmedOtherThan(first);
  ASSERT_NE(second, 0) << readText(capturePath("quicknote-capture.log"));
  EXPECT_TRUE(logHas("[quicknote] armed recorder pid=" + std::to_string(first) +
                     " exited on its own — re-arming now (it did not survive the wake)\n"));

  // Dead when the grace is over.
  capture.rearmAfterWake();
  manual_.advance(std::chrono::seconds(30));
  kill(second);
  ASSERT_TRUE(eventually([&] {
    return logHas("[quicknote] armed recorder pid=" + std::to_string(second) +
                  " exited on its own — re-arming\n");
  })) << readText(capturePath("quicknote-capture.log"));
  // Each armed recorder's age limit, then the back-off after the second.
  EXPECT_EQ(waits_.awaitWaits(3), (std::vector<long>{14400, 14400, 2}));
  EXPECT_EQ(armedPid(), 0);
  manual_.advance(std::chrono::seconds(2));
  EXPECT_NE(awaitArmedOtherThan(second), 0) << readText(capturePath("quicknote-capture.log"));
  EXPECT_TRUE(signalled().empty());
}

}  // namespace
}  // namespace klovi::voice
