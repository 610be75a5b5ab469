// Track 0 records every output an application plays into: the mix's own
// arithmetic, then klovi-recorder on a real daemon with more outputs than
// the default one, applications placed on them with paplay and moved with
// pactl while recording.
#include "system_mix.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "klovi/platform/audio_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/transcription/recording_tracks.h"
#include "support/daemon_recording.h"
#include "support/recorder_process.h"
#include "support/recording_check.h"

namespace klovi::recorder {
namespace {

using testing::loudestTone;
using testing::RecorderProcess;
using testing::seconds;
using testing::toneLevel;

// `samples` (16 kHz) through a narrow notch at `hz`: a steady tone there is
// gone, speech keeps its shape.
std::vector<float> withoutTone(const std::vector<float>& samples, double hz) {
  const double w = 2 * std::numbers::pi * hz / 16000.0;
  const double alpha = std::sin(w) / (2 * 5.0);  // Q of 5
  const double a0 = 1 + alpha;
  const double b0 = 1 / a0, b1 = -2 * std::cos(w) / a0, b2 = 1 / a0;
  const double a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
  std::vector<float> out(samples.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double x = samples[i];
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    out[i] = static_cast<float>(y);
  }
  return out;
}

// At 1000 frames a second in mono, one sample is a millisecond: the
// reserve is 30 samples, the backlog limit 300.
TEST(SystemMixTest, AloneTheClockOutputPassesThroughUntouched) {
  SystemMix mix(1, 1000);
  const std::vector<float> base(20, 0.25f);
  EXPECT_EQ(mix.mix(base.data(), base.size()), base.data());
  mix.add("headset");
  mix.remove("headset");  // nothing fed: gone at once
  EXPECT_TRUE(mix.outputs().empty());
  EXPECT_EQ(mix.mix(base.data(), base.size()), base.data());
}

TEST(SystemMixTest, AJoiningOutputKeepsItsReserveThenIsAddedFrameForFrame) {
  SystemMix mix(1, 1000);
  mix.add("headset");
  const std::vector<float> zeros(20, 0.0f);
  const std::vector<float> first(40, 0.5f);
  mix.feed("headset", first.data(), first.size());
  // 40 fed, 30 kept back: the last 10 frames of this delivery carry it.
  const float* out = mix.mix(zeros.data(), 20);
  EXPECT_EQ(
      std::vector<float>(out, out + 20),
      (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, .5, .5, .5, .5, .5, .5, .5, .5, .5, .5}));
  const std::vector<float> second(20, 0.25f);
  mix.feed("headset", second.data(), second.size());
  out = mix.mix(zeros.data(), 20);  // the reserve comes next, in order
  EXPECT_EQ(std::vector<float>(out, out + 20), std::vector<float>(20, 0.5f));
  out = mix.mix(zeros.data(), 20);  // then the rest of the first feed, then the second
  EXPECT_EQ(std::vector<float>(out, out + 20),
            (std::vector<float>{.5,  .5,  .5,  .5,  .5,  .5,  .5,  .5,  .5,  .5,
                                .25, .25, .25, .25, .25, .25, .25, .25, .25, .25}));
}

TEST(SystemMixTest, ALeavingOutputIsDrainedBeforeItGoes) {
  SystemMix mix(2, 1000);  // stereo: frames of two samples
  mix.add("headset");
  const std::vector<float> fed(80, 0.5f);  // 40 frames
  mix.feed("headset", fed.data(), fed.size());
  mix.remove("headset");
  const std::vector<float> feedAfter(10, 0.9f);
  mix.feed("headset", feedAfter.data(), feedAfter.size());  // after leaving: not heard
  const std::vector<float> base(2 * 30, 0.25f);
  const float* out = mix.mix(base.data(), 30);  // the last 30 of the 40 frames, right-aligned
  EXPECT_EQ(std::vector<float>(out, out + 60), std::vector<float>(60, 0.75f));
  out = mix.mix(base.data(), 30);  // the first 10 stay for later: they follow
  EXPECT_EQ(std::vector<float>(out, out + 20), std::vector<float>(20, 0.75f));
  EXPECT_EQ(std::vector<float>(out + 20, out + 60), std::vector<float>(40, 0.25f));
  EXPECT_TRUE(mix.outputs().empty());
  EXPECT_EQ(mix.mix(base.data(), 30), base.data());
}

TEST(SystemMixTest, ABacklogIsCutBackAndTheSumIsClamped) {
  SystemMix mix(1, 1000);
  mix.add("dock");
  const std::vector<float> base(20, 0.75f);
  std::vector<float> primer(31, 0.0f);
  mix.feed("dock", primer.data(), primer.size());
  (void)mix.mix(base.data(), 20);  // primed on one frame
  std::vector<float> backlog(400, 0.0f);
  backlog[350] =
      0.5f;  // the first left after the cut: 30 + 400 back to 30 + 20, counted from the primer's 31
  mix.feed("dock", backlog.data(), backlog.size());
  const float* out = mix.mix(base.data(), 20);
  EXPECT_FLOAT_EQ(out[0], 1.0f);  // 0.75 + 0.5, clamped
  EXPECT_FLOAT_EQ(out[1], 0.75f);
  EXPECT_EQ(mix.outputs(), std::vector<std::string>{"dock"});
}

class SystemMixOnDaemonTest : public testing::DaemonRecordingTest {
 protected:
  void SetUp() override {
    DaemonRecordingTest::SetUp();
    for (const char* sink : {"headset", "dock"}) {
      ASSERT_EQ(
          daemon_.pactl({"load-module", "module-null-sink", std::string("sink_name=") + sink}), 0);
    }
    speech_ = klovi::testing::makeSpeech(at("speech.wav"),
                                         "We agreed to ship the new release on Friday.");
  }
  std::unique_ptr<RecorderProcess> startRecording(const std::string& output) {
    return DaemonRecordingTest::startRecording(output, /*awaitReady=*/true);
  }
  std::vector<float> samplesOf(const std::string& wav) {
    auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), wav);
    EXPECT_TRUE(tracks) << wav;
    return tracks ? tracks->system : std::vector<float>{};
  }
  // The seconds [from, from + 1) of `track` in which the `hz` tone stands at
  // `level` or more.
  static int secondsWithTone(const std::vector<float>& track, double hz, double level) {
    int n = 0;
    for (double from = 0; from + 1 <= seconds(track); from += 1) {
      if (toneLevel(track, hz, from, from + 1) >= level) ++n;
    }
    return n;
  }

  std::string speech_;
};

// 0.5 within 1 dB, and within half a dB.
constexpr double kOneDbBelow = 0.5 * 0.891;
constexpr double kOneDbAbove = 0.5 * 1.122;
constexpr double kHalfDbBelow = 0.5 * 0.944;
constexpr double kHalfDbAbove = 0.5 * 1.059;

TEST_F(SystemMixOnDaemonTest, ACallOnAnotherOutputAndSpeechOnTheDefaultAreBothOnTrackZero) {
  const std::string call = klovi::testing::makeTone(at("call.wav"), 3, 440);
  const std::string voice = klovi::testing::makeTone(at("voice.wav"), 3, 660);
  auto recorder = startRecording("two.m4a");
  const pid_t headset = daemon_.play("headset", call);
  const pid_t speakers = daemon_.play("speakers", speech_);
  const pid_t mic = daemon_.play("microphone", voice);
  EXPECT_EQ(daemon_.waitPlayer(headset), 0);
  EXPECT_EQ(daemon_.waitPlayer(speakers), 0);
  EXPECT_EQ(daemon_.waitPlayer(mic), 0);
  const auto tracks = stop(*recorder, "two.m4a");
  ASSERT_TRUE(tracks.isMultiTrack);

  EXPECT_GE(recorder->count("system mix: outputs=[speakers, headset]"), 1);
  EXPECT_EQ(recorder->count("dock"), 0);  // idle: never captured
  // The call, at the level it played, in (about) the seconds it played.
  const double call440 = loudestTone(tracks.system, 440);
  EXPECT_GT(call440, kOneDbBelow);
  EXPECT_LT(call440, kOneDbAbove);
  EXPECT_GE(secondsWithTone(tracks.system, 440, 0.4), 2);
  // The speech, where it played (the call's tone taken out of both; its
  // first and last moments may fall outside the recording).
  const std::vector<float> speech = withoutTone(samplesOf(speech_), 440);
  ASSERT_GT(speech.size(), 16000u);
  const auto match =
      testing::envelopeMatch(withoutTone(tracks.system, 440),
                             std::vector<float>(speech.begin() + 4800, speech.end() - 4800));
  // On a loaded machine the player itself may stall and the output then
  // renders silence the file does not hold, so the envelope is compared
  // with room for that; speech that is missing scores near zero.
  EXPECT_GT(match.correlation, 0.5) << "at " << match.offset << " s";
  // The microphone track holds the microphone, and track 0 never does.
  EXPECT_GT(loudestTone(*tracks.mic, 660), kOneDbBelow);
  EXPECT_LT(loudestTone(*tracks.mic, 440), 0.02);
  EXPECT_LT(loudestTone(tracks.system, 660), 0.02);
  EXPECT_NEAR(seconds(tracks.system), seconds(*tracks.mic), 0.1);
}

TEST_F(SystemMixOnDaemonTest, AnApplicationMovedToAnotherOutputIsHeardOnBothSidesWithoutAGap) {
  const std::string tone = klovi::testing::makeTone(at("long.wav"), 6, 440);
  auto recorder = startRecording("moved.m4a");
  const pid_t player = daemon_.play("speakers", tone);
  std::string inputs;
  do {
    ASSERT_EQ(daemon_.pactl({"list", "short", "sink-inputs"}, &inputs), 0);
  } while (inputs.empty());
  const std::string index = inputs.substr(0, inputs.find('\t'));
  ASSERT_EQ(daemon_.pactl({"move-sink-input", index, "headset"}), 0);
  EXPECT_NE(recorder->waitForLog("system mix: outputs=[speakers, headset]"), "");
  EXPECT_EQ(daemon_.waitPlayer(player), 0);
  // The headset leaves the mix once its application has ended.
  EXPECT_NE(recorder->waitForLog("system mix: outputs=[speakers]"), "");
  const auto tracks = stop(*recorder, "moved.m4a");

  // From the tone's first 20 ms to its last, no more than 100 ms without it.
  const auto& track = tracks.system;
  std::vector<bool> heard;
  for (double from = 0; from + 0.02 <= seconds(track); from += 0.02) {
    heard.push_back(toneLevel(track, 440, from, from + 0.02) > 0.2);
  }
  const auto first = std::find(heard.begin(), heard.end(), true);
  const auto last = std::find(heard.rbegin(), heard.rend(), true).base();
  ASSERT_LT(first, last);
  int longestGap = 0;
  int gap = 0;
  for (auto it = first; it != last; ++it) {
    gap = *it ? 0 : gap + 1;
    longestGap = std::max(longestGap, gap);
  }
  EXPECT_LE(longestGap * 20, 100) << "ms without the moved application";
  EXPECT_GE(secondsWithTone(track, 440, 0.4), 4);  // about six seconds, on both sides
  const double level = loudestTone(track, 440);
  EXPECT_GT(level, kOneDbBelow);
  EXPECT_LT(level, kOneDbAbove);
}

TEST_F(SystemMixOnDaemonTest, TheCurrentOutputNamesEveryOutputARecordingWouldTakeIn) {
  auto current = testing::runRecorder({"--current-output"}, daemon_.env());
  EXPECT_EQ(current.status, 0);
  EXPECT_EQ(current.out, "Speakers\n");  // idle outputs are not named
  const std::string tone = klovi::testing::makeTone(at("long.wav"), 30, 440);
  daemon_.play("microphone", tone);  // what the microphone hears is no output of the call
  daemon_.play("headset", tone);
  std::string inputs;
  do {
    ASSERT_EQ(daemon_.pactl({"list", "short", "sink-inputs"}, &inputs), 0);
  } while (std::count(inputs.begin(), inputs.end(), '\n') < 2);
  current = testing::runRecorder({"--current-output"}, daemon_.env());
  EXPECT_EQ(current.status, 0);
  // Named as the server names it.
  auto audio = platform::makePulseAudioSystem(daemon_.server(), "klovi-test", daemon_.cookieFile());
  auto headset = audio->output("headset");
  ASSERT_TRUE(headset);
  EXPECT_EQ(current.out, "Speakers, " + headset->description + "\n");
}

TEST_F(SystemMixOnDaemonTest, IdleOutputsAddNothingToOneApplicationOnTheDefault) {
  const std::string tone = klovi::testing::makeTone(at("tone.wav"), 3, 440);
  auto recorder = startRecording("idle.m4a");
  EXPECT_EQ(daemon_.waitPlayer(daemon_.play("speakers", tone)), 0);
  const auto tracks = stop(*recorder, "idle.m4a");
  // Nothing but the default output's monitor was captured: the track is
  // what the single-monitor capture records.
  EXPECT_EQ(recorder->count("system mix:"), 0);
  const double level = loudestTone(tracks.system, 440);
  EXPECT_GT(level, kHalfDbBelow);
  EXPECT_LT(level, kHalfDbAbove);
  EXPECT_GE(secondsWithTone(tracks.system, 440, 0.45), 2);
}

}  // namespace
}  // namespace klovi::recorder
