// The Recorder on the in-memory sound server, for the changes a real daemon
// cannot make: an output's format changing in place, and application
// streams appearing, moving and ending at the test's word.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <ostream>

#include "klovi/platform/file_system.h"
#include "klovi/platform/mem_audio_system.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/transcription/recording_tracks.h"
#include "recorder.h"
#include "support/log_lines.h"
#include "support/log_notifier.h"
#include "support/recording_check.h"

namespace klovi::recorder {
namespace {

using platform::AudioSpec;
using platform::SampleFormat;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class MemAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_.addOutput({"speakers", "Speakers", 0, {SampleFormat::float32le, 48000, 2}, ""});
    audio_.addOutput({"headset", "Headset", 0, {SampleFormat::float32le, 48000, 2}, ""});
    audio_.addInput({"mic", "Microphone", 0, {SampleFormat::float32le, 48000, 1}, ""});
  }
  // `seconds` of a steady `level` in format `spec` into `input`, delivered in
  // 100 ms pieces stamped from `*at` on (which moves past them).
  void feed(const std::string& input, const AudioSpec& spec, double seconds, float level,
            std::int64_t* at) {
    const auto frames = static_cast<std::size_t>(spec.rate / 10);
    const std::vector<float> piece(frames * spec.channels, level);
    for (long i = 0; i < std::lround(seconds * 10); ++i) {
      audio_.deliver(input, piece.data(), piece.size() * sizeof(float), *at);
      *at += 100'000'000;
    }
  }
  void stop(Recorder& recorder) {
    std::promise<void> finished;
    recorder.stop([&] { finished.set_value(); });
    finished.get_future().wait();
  }

  klovi::testing::TempDir dir_;
  platform::MemAudioSystem audio_;
  LogLines lines_;
  std::ostream err_{&lines_};
  Log log_{platform::Clock::real(), err_};
  LogNotifier notifier_{log_};
};

TEST_F(MemAudioTest, AnOutputFormatChangingInPlaceRestartsTheCaptureInTheNewFormat) {
  const std::string path = dir_.path() + "/inplace.m4a";
  Recorder recorder(
      {platform::FileSystem::posix(), audio_, platform::Clock::real(), log_, notifier_}, path, true,
      false, std::nullopt);
  ASSERT_TRUE(recorder.setup());
  ASSERT_TRUE(recorder.start());
  lines_.waitFor("tap-format listener installed");
  std::int64_t at = nowNs();
  const AudioSpec stereo{SampleFormat::float32le, 48000, 2};
  feed("speakers.monitor", stereo, 1.0, 0.25f, &at);

  const AudioSpec call{SampleFormat::float32le, 16000, 1};
  audio_.setOutputSpec("speakers", call);
  lines_.waitFor("tap-format: IOProc restarted on aggregate");
  EXPECT_EQ(audio_.runningCaptures("speakers.monitor"), std::vector<AudioSpec>{call});
  feed("speakers.monitor", call, 1.0, 0.25f, &at);
  stop(recorder);

  EXPECT_EQ(lines_.count("tap format changed (sr=48000.0→16000.0) — restarting IOProc to adopt "
                         "it"),
            1);
  EXPECT_EQ(lines_.count("sys topology: reason=tap-format-changed sr=48000.0→16000.0 ch=1 "), 1);
  EXPECT_EQ(lines_.count(" sysFmtRate=16000.0 sysFmtCh=1 sysFmtChanges=1 "), 1);
  EXPECT_EQ(lines_.count("notify: "), 0);
  EXPECT_EQ(lines_.count("finalize-ok inplace.m4a"), 1);
  auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), path);
  ASSERT_TRUE(tracks) << tracks.error().description();
  EXPECT_NEAR(testing::seconds(tracks->system), 2.0, 0.15);
  EXPECT_GT(testing::rms(tracks->system, 0.2, 0.8), 0.1);  // both sides of the change
  EXPECT_GT(testing::rms(tracks->system, 1.2, 1.8), 0.1);
}

TEST_F(MemAudioTest, OutputsJoinAndLeaveTheMixAsApplicationsPlayMoveAndEnd) {
  const std::string path = dir_.path() + "/mix.m4a";
  Recorder recorder(
      {platform::FileSystem::posix(), audio_, platform::Clock::real(), log_, notifier_}, path, true,
      true, std::nullopt);
  ASSERT_TRUE(recorder.setup());
  ASSERT_TRUE(recorder.start());
  lines_.waitFor("playback listener installed");
  // Every other output is listened to from the start; none is mixed yet.
  const AudioSpec stereo{SampleFormat::float32le, 48000, 2};
  EXPECT_EQ(audio_.runningCaptures("headset.monitor"), std::vector<AudioSpec>{stereo});

  const std::uint32_t call = audio_.play({0, "headset", true, 4242, "call"});
  lines_.waitFor("system mix: outputs=[speakers, headset]");
  // Paused and our own streams add nothing; the microphone's output never.
  audio_.play({0, "headset", false, 4343, "paused"});
  audio_.movePlayback(call, "speakers");
  lines_.waitFor("system mix: outputs=[speakers]");
  audio_.movePlayback(call, "headset");
  lines_.waitFor("system mix: outputs=[speakers, headset]", 2);
  audio_.removeOutput("headset");
  lines_.waitFor("system mix: outputs=[speakers]", 2);
  stop(recorder);
  EXPECT_EQ(lines_.count("system mix: outputs=[speakers, headset]"), 2);
  EXPECT_EQ(lines_.count("system mix: outputs=[speakers]"), 2);
  EXPECT_EQ(lines_.count("aggregate rebuilt"), 0);  // the clock output stayed
}

}  // namespace
}  // namespace klovi::recorder
