// The Recorder object in-process, on a real daemon and a file system that
// fills up: the write failure told once, the finalization that fails, and a
// second stop that does nothing.
#include "recorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <sstream>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/pulse_daemon.h"
#include "support/log_lines.h"
#include "support/log_notifier.h"

namespace klovi::recorder {
namespace {

// Recording starts on a working disk, then each write fails. The test waits for the log to show
// the failure, stops the recorder, and counts log lines once it is gone.
TEST(RecorderTest, AFullDiskIsToldOnceAndTheFinalizationFails) {
  klovi::testing::PulseDaemon daemon;
  ASSERT_TRUE(daemon.started());
  auto audio =
      platform::makePulseAudioSystem(daemon.server(), "klovi-recorder-test", daemon.cookieFile());
  platform::FaultInjectingFileSystem fs(platform::FileSystem::posix());
  // The log writes into this buffer through err. Each of these objects refers to the one before
  // it, so the order of declaration also keeps them alive long enough.
  LogLines lines;
  std::ostream err(&lines);
  Log log(platform::Clock::real(), err);
  LogNotifier notifier(log);
  const std::string path = daemon.dir() + "/full.m4a";
  {
    // The inner block destroys the recorder before the counts below, so its teardown can add no
    // line after them.
    Recorder recorder({fs, *audio, platform::Clock::real(), log, notifier}, path, true, true,
                      std::nullopt);
    ASSERT_TRUE(recorder.setup());
    ASSERT_TRUE(recorder.start());
    const std::string tone = klovi::testing::makeTone(daemon.dir() + "/tone.wav", 4, 440);
    daemon.play("speakers", tone);
    daemon.play("microphone", tone);
    // Set only after start, so setup and start meet a working disk and the failure strikes a
    // running recording.
    fs.failAlways(platform::FaultInjectingFileSystem::Op::write, ENOSPC);
    lines.waitFor(
        "user notify: Disk full. Audio may be lost. Free up space and stop the "
        "recording.\n");
    // Refusals go on being counted, and logged by the repeated-failure rule.
    lines.waitFor("system append failed: injected fault: No space left on device", 10);

    // stop reports its end through a callback, so the test blocks on the promise until
    // finalization is over.
    std::promise<void> finished;
    recorder.stop([&] { finished.set_value(); });
    finished.get_future().wait();
    recorder.stop([] { ADD_FAILURE() << "a second stop must not complete"; });
  }
  // System audio and microphone both fail to append, yet the user is told once for the whole
  // recording.
  EXPECT_EQ(lines.count("user notify: "), 1);
  EXPECT_EQ(lines.count("notify: Disk full — Audio may be lost. Free up space and stop the "
                        "recording. (sound Basso)"),
            1);
  EXPECT_EQ(lines.count("stopping\n"), 1);
  EXPECT_EQ(lines.count("stats: ioproc="), 1);
  EXPECT_EQ(lines.count("finalizing\n"), 1);
  EXPECT_EQ(lines.count("writer failed: status=3 "), 1);
  // The recorder runs inside the test process, so the pid in the message is the test's own.
  EXPECT_EQ(lines.count("finalize-failed full.m4a pid=" + std::to_string(::getpid()) + ".\n"), 1);
  EXPECT_EQ(lines.count("finalize-ok"), 0);
  EXPECT_GE(lines.count("mic append failed: "), 1);
  // 28 is ENOSPC on Linux, the error injected above.
  EXPECT_EQ(lines.count("mic writer error: posix 28: "), 1);
}

// A daemon and a captured log for the tests below. An ASSERT that fails in SetUp keeps the test
// body from running.
class RecorderOnDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.started());
    audio_ = platform::makePulseAudioSystem(daemon_.server(), "klovi-recorder-test",
                                            daemon_.cookieFile());
  }

  klovi::testing::PulseDaemon daemon_;
  // Made in SetUp rather than here, because it needs the address and cookie of a daemon that has
  // started.
  std::unique_ptr<platform::AudioSystem> audio_;
  LogLines lines_;
  // Construction follows declaration order: the stream needs lines_, log_ needs the stream and
  // notifier_ needs log_. Reordering these members would hand out references to objects not yet
  // built.
  std::ostream err_{&lines_};
  Log log_{platform::Clock::real(), err_};
  LogNotifier notifier_{log_};
};

// Feeds the recorder buffers by hand: 12 lists that do not fit the tap, one that does, then 10
// more that do not. The user message must come once and the statistics must add up.
TEST_F(RecorderOnDaemonTest, ABufferListThatIsNotTheTapIsDroppedAndToldOnce) {
  Recorder recorder(
      {platform::FileSystem::posix(), *audio_, platform::Clock::real(), log_, notifier_},
      daemon_.dir() + "/lists.m4a", true, false, std::nullopt);
  ASSERT_TRUE(recorder.setup());  // set up, not started: only this test calls the IOProc
  // 480 stereo frames make 960 floats, or 3840 bytes. The constant 0.25 comes back below as
  // sysMaxAbs.
  std::vector<float> samples(2 * 480, 0.25f);
  const AudioBuffer stereo{2, static_cast<std::uint32_t>(samples.size() * 4), samples.data()};
  // Both entries share the same samples; only the shape matters, 4 channels in total where the tap
  // has 2.
  const std::vector<AudioBuffer> twoLists{stereo, stereo};  // [2, 2] for a stereo tap
  // Times on the host clock, as the sound server stamps them.
  auto now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  for (int i = 0; i < 12; ++i) recorder.handleSystemBuffer(twoLists, now());
  lines_.waitFor(
      "user notify: System audio not captured. Some system audio may be missing from "
      "this recording. Stop and restart if you need it.\n");
  // The whole list arrives again as one stereo buffer: taken as the tap.
  const std::vector<AudioBuffer> oneList{stereo};
  // One good buffer breaks the streak of failures, so the ten calls after it form a new one.
  recorder.handleSystemBuffer(oneList, now());
  for (int i = 0; i < 10; ++i) recorder.handleSystemBuffer(twoLists, now());

  std::promise<void> finished;
  recorder.stop([&] { finished.set_value(); });
  finished.get_future().wait();
  EXPECT_EQ(lines_.count("tap buffer range 0+1 (probed against 1) unusable against an ABL of 2 "
                         "buffers (4 ch total, tap wants 2) — cannot identify the tap, dropping "
                         "the callback (n=1)\n"),
            1);
  // Counts 1 to 10 are logged, then every 200th.
  EXPECT_EQ(lines_.count("cannot identify the tap"), 10);
  EXPECT_EQ(lines_.count("user notify: "), 1);  // a second streak of 10 is not told again
  // 12 + 1 + 10 = 23 calls, of which only the single stereo buffer is appended; the other 22 are
  // counted in sysDataFail.
  EXPECT_EQ(lines_.count("stats: ioproc=23 sysAppended=1 sysFail=0 "), 1);
  EXPECT_EQ(lines_.count(" sysDataFail=22 "), 1);
  EXPECT_EQ(lines_.count(" sysMaxAbs=0.25 "), 1);
  EXPECT_EQ(lines_.count("finalize-ok lists.m4a"), 1);
}

// Walks the device calls on a live daemon, then kills it. Lookups that find nothing must return an
// error with a fixed description rather than an empty value.
TEST_F(RecorderOnDaemonTest, DeviceLookups) {
  AudioDevices devices(*audio_, log_);
  auto id = devices.defaultOutputDeviceID();
  ASSERT_TRUE(id);
  EXPECT_EQ(*devices.deviceName(*id), "Speakers");
  EXPECT_EQ(*devices.defaultOutputDeviceUID(), "speakers");
  EXPECT_EQ(*devices.deviceID("speakers"), *id);
  // An output device contributes no input streams to its monitor's capture.
  EXPECT_EQ(*devices.inputStreamChannelCounts(*id), std::vector<std::uint32_t>{});

  auto unknown = devices.deviceID("headphones");
  ASSERT_FALSE(unknown);
  // Code 0 here: the lookup ran and found nothing. Contrast the dead daemon at the end, where the
  // code must not be 0.
  EXPECT_EQ(unknown.error(), (RecorderError{0, "UID→device lookup failed for headphones"}));
  auto zero = devices.inputStreamChannelCounts(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), (RecorderError{kInvalidDeviceId, "stream-config: invalid device id"}));
  EXPECT_EQ(devices.deviceName(999).error().description, "device name lookup failed");

  auto tap = devices.createProcessTap();
  ASSERT_TRUE(tap);
  EXPECT_NE(tap->tapID, 0u);
  EXPECT_TRUE(asbdEquivalent(tap->format, floatFormat(48000, 2)));
  auto aggregate = devices.createAggregate(tap->uid, "speakers", nullptr);
  ASSERT_TRUE(aggregate);
  // The tap gives the aggregate one input stream of 2 channels, while the output device alone has
  // none.
  EXPECT_EQ(*devices.inputStreamChannelCounts(*aggregate), std::vector<std::uint32_t>{2});
  EXPECT_EQ(devices.destroyAggregate(*aggregate), AudioDevices::kNoErr);
  // The first call removed the aggregate, so the same id must now be refused.
  EXPECT_NE(devices.destroyAggregate(*aggregate), AudioDevices::kNoErr);
  EXPECT_EQ(devices.createAggregate(tap->uid, "headphones", nullptr).error().description,
            "AudioHardwareCreateAggregateDevice failed");

  // SIGKILL gives the daemon no chance to say goodbye, so the next lookup meets a dead connection.
  daemon_.kill(SIGKILL);
  auto gone = devices.defaultOutputDeviceID();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().description, "default output device lookup failed");
  EXPECT_NE(gone.error().code, 0);
}

}  // namespace
}  // namespace klovi::recorder
