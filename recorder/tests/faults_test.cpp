// Trouble during a recording, made on a real daemon: the system output
// vanishes, the default output changes, the microphone goes away and comes
// back, the daemon dies. The recording goes on (or its track ends), the user
// is told at most once per trouble, and the file stays whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "klovi/platform/file_system.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/transcription/recording_tracks.h"
#include "support/recorder_process.h"
#include "support/recording_check.h"

namespace klovi::recorder {
namespace {

using testing::loudestTone;
using testing::RecorderProcess;
using testing::seconds;

class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.started());
    tone_ = klovi::testing::makeTone(at("tone.wav"), 2, 440);
    otherTone_ = klovi::testing::makeTone(at("other.wav"), 2, 660);
  }
  std::string at(const std::string& name) const { return daemon_.dir() + "/" + name; }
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
  std::unique_ptr<RecorderProcess> startRecording(const std::string& output) {
    auto recorder = std::make_unique<RecorderProcess>(
        std::vector<std::string>{"--output", at(output), "--log", at("run.log")}, daemon_.env());
    EXPECT_EQ(recorder->outLine(), "pid=" + std::to_string(recorder->pid()));
    return recorder;
  }
  // Stops the recording; its tracks, checked to be whole and readable.
  engine::AudioTracks stop(RecorderProcess& recorder, const std::string& output) {
    recorder.kill(SIGTERM);
    EXPECT_NE(recorder.waitForLog("finalize-ok " + output), "");
    recorder.readLogToEnd();
    EXPECT_EQ(recorder.wait(), 0);
    auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), at(output));
    EXPECT_TRUE(tracks) << tracks.error().description();
    EXPECT_TRUE(tracks->isMultiTrack);
    return tracks ? std::move(*tracks) : engine::AudioTracks{};
  }

  klovi::testing::PulseDaemon daemon_;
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

}  // namespace
}  // namespace klovi::recorder
