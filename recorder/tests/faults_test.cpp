// Trouble during a recording, made on a real daemon: the system output
// vanishes, the default output changes, the microphone goes away and comes
// back, the daemon dies. The recording goes on (or its track ends), the user
// is told at most once per trouble, and the file stays whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <sstream>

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

class FaultsTest : public testing::DaemonRecordingTest {
 protected:
  void SetUp() override {
    DaemonRecordingTest::SetUp();
    tone_ = klovi::testing::makeTone(at("tone.wav"), 2, 440);
    otherTone_ = klovi::testing::makeTone(at("other.wav"), 2, 660);
  }
  // The index of the module that made sink `name`.
  std::string moduleOf(const std::string& name) {
    std::string modules;
    EXPECT_EQ(daemon_.pactl({"list", "short", "modules"}, &modules), 0);
    std::istringstream lines(modules);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("sink_name=" + name) != std::string::npos)
        return line.substr(0, line.find('\t'));
    }
    ADD_FAILURE() << "no module for " << name;
    return "";
  }
  void play(const std::string& sink, const std::string& file) {
    EXPECT_EQ(daemon_.waitPlayer(daemon_.play(sink, file)), 0);
  }

  std::string tone_;
  std::string otherTone_;
};

TEST_F(FaultsTest, ANewDefaultOutputIsFollowedWithoutAGapInTheFile) {
  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-sink", "sink_name=headphones"}), 0);
  auto recorder = startRecording("switch.m4a");
  play("speakers", tone_);
  ASSERT_EQ(daemon_.pactl({"set-default-sink", "headphones"}), 0);
  EXPECT_NE(recorder->waitForLog("default output changed to headphones — rebuilding aggregate"),
            "");
  EXPECT_NE(recorder->waitForLog("aggregate rebuilt successfully (output=headphones)"), "");
  play("headphones", otherTone_);
  play("microphone", tone_);
  const auto tracks = stop(*recorder, "switch.m4a");
  EXPECT_EQ(recorder->count("sys topology: reason=rebuild"), 1);
  EXPECT_EQ(recorder->count("notify: System audio stopped"), 0);
  EXPECT_NEAR(seconds(tracks.system), seconds(*tracks.mic), 0.1);
  // Both outputs' sounds are on track 0, one after the other.
  EXPECT_GT(loudestTone(tracks.system, 440), 0.45);
  EXPECT_GT(loudestTone(tracks.system, 660), 0.45);
}

TEST_F(FaultsTest, TheSystemOutputVanishingMovesTheCaptureToTheNextOutput) {
  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-sink", "sink_name=headphones"}), 0);
  auto recorder = startRecording("vanish.m4a");
  play("speakers", tone_);
  ASSERT_EQ(daemon_.pactl({"unload-module", moduleOf("speakers")}), 0);
  EXPECT_NE(recorder->waitForLog("aggregate rebuilt successfully"), "");
  std::string now;
  ASSERT_EQ(daemon_.pactl({"get-default-sink"}, &now), 0);
  now.erase(now.find_last_not_of('\n') + 1);
  play(now, otherTone_);
  const auto tracks = stop(*recorder, "vanish.m4a");
  EXPECT_EQ(recorder->count("notify: System audio stopped"), 0);
  EXPECT_GT(loudestTone(tracks.system, 440), 0.45);
  EXPECT_GT(loudestTone(tracks.system, 660), 0.45);  // and what the next output played
  EXPECT_NEAR(seconds(tracks.system), seconds(*tracks.mic), 0.1);
}

TEST_F(FaultsTest, AMicrophoneThatGoesAwayEndsItsTrackOnceAndItsReturnChangesNothing) {
  auto recorder = startRecording("mic.m4a");
  play("microphone", tone_);
  ASSERT_EQ(daemon_.pactl({"unload-module", moduleOf("microphone")}), 0);
  EXPECT_NE(recorder->waitForLog("mic disconnect: "), "");
  EXPECT_NE(recorder->waitForLog("mic input rebuild retry also failed — 'me' track ended early "
                                 "(system audio still recording)"),
            "");
  // The microphone comes back: the track has ended and stays ended.
  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-sink", "sink_name=microphone"}), 0);
  ASSERT_EQ(daemon_.pactl({"set-default-source", "microphone.monitor"}), 0);
  play("speakers", otherTone_);
  const auto tracks = stop(*recorder, "mic.m4a");
  EXPECT_EQ(recorder->count("notify: Microphone disconnected — Your mic track stopped. System "
                            "audio is still recording. Stop and restart to record your voice "
                            "again. (sound Basso)"),
            1);
  EXPECT_EQ(recorder->count("mic disconnect: "), 1);
  EXPECT_EQ(recorder->count("micEndedEarly=true"), 1);
  EXPECT_GT(loudestTone(*tracks.mic, 440), 0.45);
  EXPECT_LT(seconds(*tracks.mic), seconds(tracks.system) - 1.0);  // ended early
  EXPECT_GT(loudestTone(tracks.system, 660), 0.45);               // system audio went on
}

TEST_F(FaultsTest, ADeadDaemonIsToldOncePerTroubleAndTheFileStaysWhole) {
  auto recorder = startRecording("dead.m4a");
  const pid_t mic = daemon_.play("microphone", tone_);
  const pid_t speech = daemon_.play("speakers", otherTone_);
  EXPECT_EQ(daemon_.waitPlayer(mic), 0);
  EXPECT_EQ(daemon_.waitPlayer(speech), 0);
  daemon_.kill(SIGKILL);
  EXPECT_NE(recorder->waitForLog("aggregate rebuild retry also failed — system audio capture is "
                                 "dead until restart"),
            "");
  EXPECT_NE(recorder->waitForLog("mic input rebuild retry also failed"), "");
  const auto tracks = stop(*recorder, "dead.m4a");
  EXPECT_EQ(recorder->count("notify: System audio stopped — The output device changed and Klovi "
                            "could not recover. Stop and restart the recording. (sound Basso)"),
            1);
  EXPECT_EQ(recorder->count("notify: Microphone disconnected"), 1);
  EXPECT_GT(loudestTone(*tracks.mic, 440), 0.45);
  EXPECT_GT(loudestTone(tracks.system, 660), 0.45);
}

// A Bluetooth headset drops from 48 kHz stereo to the 16 kHz mono of its
// call profile when a call opens its microphone: its output and its
// microphone come back in the new format. Both are made here: a 16 kHz mono
// output carrying the call becomes the default, and the microphone is
// replaced by a 16 kHz mono one. (The call plays from before the recording
// on: a 16 kHz output that nothing plays into is switched to 48 kHz by the
// server as soon as a 48 kHz stream records its monitor.)
TEST_F(FaultsTest, AHeadsetDroppingToItsCallFormatKeepsOneWholeAlignedFile) {
  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-sink", "sink_name=headset", "rate=16000",
                           "channels=1"}),
            0);
  const std::string call = klovi::testing::makeTone(at("call.wav"), 8, 660, 16000);
  const pid_t calling = daemon_.play("headset", call);
  auto recorder = startRecording("profile.m4a");
  EXPECT_NE(recorder->waitForLog("system mix: outputs=[speakers, headset]"), "");
  const pid_t before = daemon_.play("speakers", tone_);
  play("microphone", tone_);
  EXPECT_EQ(daemon_.waitPlayer(before), 0);

  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-sink", "sink_name=headset_mic", "rate=16000",
                           "channels=1"}),
            0);
  ASSERT_EQ(daemon_.pactl({"set-default-sink", "headset"}), 0);
  ASSERT_EQ(daemon_.pactl({"set-default-source", "headset_mic.monitor"}), 0);
  ASSERT_EQ(daemon_.pactl({"unload-module", moduleOf("microphone")}), 0);
  EXPECT_NE(recorder->waitForLog("aggregate rebuilt successfully (output=headset)"), "");
  EXPECT_NE(recorder->waitForLog("mic input rebuilt successfully"), "");
  play("headset_mic", otherTone_);
  play("headset", klovi::testing::makeTone(at("after.wav"), 2, 880, 16000));
  EXPECT_EQ(daemon_.waitPlayer(calling), 0);
  const auto tracks = stop(*recorder, "profile.m4a");

  // Each change told once, with the new format.
  EXPECT_EQ(recorder->count("default output changed to headset — rebuilding aggregate"), 1);
  EXPECT_EQ(recorder->count("sys topology: reason=rebuild sr=48000.0→16000.0 ch=1 "), 1);
  EXPECT_EQ(recorder->count("mic disconnect: "), 1);
  EXPECT_EQ(recorder->count("mic rebuild: swapped in "), 1);
  EXPECT_EQ(recorder->count("notify: "), 1);  // only the click-routing line
  // One file, both tracks to its end, aligned, each sound on its track.
  EXPECT_EQ(
      testing::probeStreams(at("profile.m4a")),
      (std::vector<testing::StreamFacts>{{"audio", "aac", 48000, 2}, {"audio", "aac", 48000, 1}}));
  EXPECT_NEAR(seconds(tracks.system), seconds(*tracks.mic), 0.05);
  EXPECT_GT(seconds(tracks.system), 6.0);
  EXPECT_GT(loudestTone(tracks.system, 440), 0.45);
  // The headset on both sides of the change: mixed in while the speakers
  // played (both tones in one half second), then the output the track
  // follows (a mono output's sound spread over the track's two channels).
  double together = 0;
  for (double from = 0; from + 0.5 <= seconds(tracks.system); from += 0.125) {
    together = std::max(together, std::min(toneLevel(tracks.system, 440, from, from + 0.5),
                                           toneLevel(tracks.system, 660, from, from + 0.5)));
  }
  EXPECT_GT(together, 0.3);
  EXPECT_GT(loudestTone(tracks.system, 880), 0.3);
  EXPECT_GT(loudestTone(*tracks.mic, 440), 0.45);
  EXPECT_GT(loudestTone(*tracks.mic, 660), 0.45);
}

}  // namespace
}  // namespace klovi::recorder
