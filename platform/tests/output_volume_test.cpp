// Output volume access: the ramp schedule from tables, and the PulseAudio
// AudioSystem's per-stream volume against a real daemon with
// module-stream-restore, other clients being `paplay` players whose
// volumes `pactl` reads and moves.
#include "klovi/platform/output_volume.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <sstream>

#include "klovi/platform/audio_system.h"
#include "klovi/platform/mem_audio_system.h"
#include "klovi/testing/change_waiter.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/run_process.h"

namespace klovi::platform {
namespace {

// The levels leave out the start and come at equal distances: 0.8 to 0.2 in 4 steps moves by 0.15,
// giving 0.65, 0.5, 0.35 and 0.2. Both ends are clamped to 0..1 first, so 1.3 to 1.0 has nothing
// to ramp and gives an empty list. Zero steps means one jump to the target.
TEST(TaperScheduleTest, LevelsRampLinearlyAndEndExactlyAtTheTarget) {
  struct Case {
    float from, to;
    int steps;
    std::vector<float> levels;
  };
  const Case cases[] = {
      {0.8f, 0.2f, 4, {0.65f, 0.5f, 0.35f, 0.2f}},
      {0.25f, 1.0f, 3, {0.5f, 0.75f, 1.0f}},
      {1.3f, 1.0f, 8, {}},   // equal once clamped
      {0.0f, -1.0f, 8, {}},  // likewise
      {0.6f, 0.15f, 0, {0.15f}},
  };
  for (const Case& c : cases) {
    const auto levels = TaperSchedule::levels(c.from, c.to, c.steps);
    ASSERT_EQ(levels.size(), c.levels.size()) << c.from << " -> " << c.to;
    for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_FLOAT_EQ(levels[i], c.levels[i]) << i;
    if (!levels.empty()) {
      // EXPECT_FLOAT_EQ above allows a small rounding error; the last level may have none, so that
      // a ramp ends on the very value asked for.
      EXPECT_EQ(levels.back(), c.levels.back()) << "exactly the target";
    }
  }
  // The number of steps is capped at 4096, which bounds the size of the list.
  EXPECT_EQ(TaperSchedule::levels(0, 1, 10000).size(), 4096u);
  // A start that is not a number counts as 0, so two steps to 0.5 give 0.25 and 0.5.
  EXPECT_EQ(TaperSchedule::levels(std::numeric_limits<float>::quiet_NaN(), 0.5f, 2),
            (std::vector<float>{0.25f, 0.5f}));
}

TEST(TaperScheduleTest, IntervalSplitsAPositiveDuration) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_DOUBLE_EQ(TaperSchedule::interval(0.2, 4), 0.05);
  // Zero steps count as one, in line with the single jump that levels() returns for them, so the
  // whole 0.2 is one interval.
  EXPECT_DOUBLE_EQ(TaperSchedule::interval(0.2, 0), 0.2);
  // A duration that is zero, negative, infinite or not a number gives 0, so no caller is told to
  // wait without end.
  for (double d : {0.0, -1.0, inf, std::nan("")}) EXPECT_EQ(TaperSchedule::interval(d, 4), 0) << d;
}

TEST(MemOutputVolumeTest, PlaybacksAreDevicesThatRememberTheirLastWrite) {
  MemAudioSystem audio;
  AudioPlayback playback;
  playback.output = "speakers";
  const auto index = audio.play(playback);
  const std::string uid = MemAudioSystem::volumeUID(index);
  EXPECT_EQ(audio.readDefaultOutput(), (std::vector<OutputVolumeReading>{{uid, 1.0f}}));
  // setLevel returns the level it stored, not the one asked for: 1.7 is clamped to 1, and a value
  // that is not a number becomes 0.
  EXPECT_EQ(audio.setLevel(1.7f, uid), 1.0f);
  EXPECT_EQ(audio.setLevel(std::nanf(""), uid), 0.0f);
  // A write also becomes the remembered level; rememberLevel below then replaces it with 0.8.
  EXPECT_EQ(audio.rememberedLevel(uid), 0.0f);
  EXPECT_TRUE(audio.rememberLevel(uid, 0.8f));
  EXPECT_EQ(audio.rememberedLevel(uid), 0.8f);
  audio.stopPlayback(index);
  // A stopped playback is no device any more: its UID gives no level, and a write to it reports
  // none.
  EXPECT_FALSE(audio.readLevel(uid));
  EXPECT_FALSE(audio.setLevel(0.5f, uid));
  EXPECT_TRUE(audio.readDefaultOutput().empty());
}

// Each test gets its own daemon. Streams are started by play() and ended by stop(), and both
// return only once the server's listing shows the change, so a test can go on to pactl or the
// AudioSystem without sleeping. The watch set up in SetUp wakes those waits on server events.
class PulseOutputVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.started());
    const std::string mono = testing::makeTone(daemon_.dir() + "/mono.wav", 300, 440, 8000);
    // The tone gets two channels so that tests can set them to different volumes and check the
    // balance.
    stereo_ = daemon_.dir() + "/stereo.wav";
    ASSERT_EQ(
        testing::runProcess({"sox", "-D", mono, "-c", "2", stereo_}, "", daemon_.env()).status, 0);
    auto watch = audio_->watch([this](const AudioEvent&) { changes_.notify(); });
    ASSERT_TRUE(watch);
    watch_ = std::move(*watch);
  }

  // Blocks until `ready` holds, checking again on every server event.
  template <typename Ready>
  void waitFor(Ready ready) {
    // FAIL returns from this function only, so the calling test carries on after a failed wait.
    if (!changes_.waitFor(ready)) FAIL() << "the server never reached the awaited state";
  }

  // The raw channel volumes of the stream of client `name`, from `pactl
  // list sink-inputs` ("Volume: front-left: 32768 /  50% / ..."); empty
  // when it is not there. `index` receives its index.
  std::vector<long> channels(const std::string& name, long* index = nullptr) {
    std::string out;
    EXPECT_EQ(daemon_.pactl({"list", "sink-inputs"}, &out), 0);
    std::istringstream lines(out);
    std::string line;
    long current = -1;
    std::vector<long> volume;
    while (std::getline(lines, line)) {
      // A new stream's block starts here. The 12 skipped characters are "Sink Input #", and the
      // volume is cleared so that one stream's values never pass to the next.
      if (line.rfind("Sink Input #", 0) == 0) {
        current = std::stol(line.substr(12));
        // Only the first volume line of a block counts, and a "Base Volume" line is not taken for
        // it.
        volume.clear();
      } else if (const auto at = line.find("Volume:"); at != std::string::npos && volume.empty() &&
                                                       line.find("Base") == std::string::npos) {
        std::istringstream words(line.substr(at + 7));
        std::string word;
        while (words >> word) {
          // A word ending in a colon is a channel name and the number after it the raw volume:
          // "front-left: 32768 / 50%" adds 32768, and the other words are skipped.
          if (word.back() == ':') {
            long value = 0;
            words >> value;
            volume.push_back(value);
          }
        }
      } else if (line.find("application.name = \"" + name + "\"") != std::string::npos) {
        // The name stands below the volume line in a block, so the volume is already complete
        // here. The closing quote in the search keeps "video" from matching a longer name.
        if (index != nullptr) *index = current;
        return volume;
      }
    }
    return {};
  }

  // Plays a stereo tone as client `name` until its stream is listed.
  pid_t play(const std::string& name) {
    const pid_t pid = daemon_.play("speakers", stereo_, {"--client-name=" + name});
    waitFor([&] { return !channels(name).empty(); });
    return pid;
  }

  void stop(pid_t pid, const std::string& name) {
    ::kill(pid, SIGTERM);
    (void)daemon_.waitPlayer(pid);
    // The player's exit alone is not enough: a restart under the same name must not find the old
    // stream still listed.
    waitFor([&] { return channels(name).empty(); });
  }

  std::string uidOf(const std::string& name) {
    // A stream above 100% is not among these readings, so its UID cannot be looked up here; take
    // it while the stream is at or below 100%.
    for (const auto& reading : audio_->readDefaultOutput()) {
      if (reading.deviceUID.ends_with(":sink-input-by-application-name:" + name)) {
        return reading.deviceUID;
      }
    }
    return "";
  }

  // Declared before audio_, whose initializer already asks the daemon for its server and cookie
  // file.
  testing::PulseDaemon daemon_{{.streamRestore = true}};
  std::unique_ptr<AudioSystem> audio_ =
      makePulseAudioSystem(daemon_.server(), "klovi-test", daemon_.cookieFile());
  std::unique_ptr<AudioWatch> watch_;
  std::string stereo_;
  testing::ChangeWaiter changes_;
};

TEST_F(PulseOutputVolumeTest, EveryOtherClientsStreamIsADeviceAtItsLoudestChannel) {
  play("music");
  play("video");
  play("alarm");
  long video = -1;
  long alarm = -1;
  channels("video", &video);
  channels("alarm", &alarm);
  // pactl addresses streams by index, hence the lookups above. The two values are left and right;
  // the louder, 60%, is the level expected below.
  ASSERT_EQ(daemon_.pactl({"set-sink-input-volume", std::to_string(video), "60%", "30%"}), 0);
  ASSERT_EQ(daemon_.pactl({"set-sink-input-volume", std::to_string(alarm), "150%"}), 0);

  const auto readings = audio_->readDefaultOutput();
  ASSERT_EQ(readings.size(), 2u) << "a stream above 100% is no device";
  EXPECT_TRUE(readings[0].deviceUID.starts_with("pulse:"));
  EXPECT_TRUE(readings[0].deviceUID.ends_with(":sink-input-by-application-name:music"));
  EXPECT_FLOAT_EQ(readings[0].level, 1.0f);
  EXPECT_EQ(readings[1].deviceUID, uidOf("video"));
  // 60% of the full raw volume 65536 is 39321.6, which is no whole number, so the level is only
  // near 0.6.
  EXPECT_NEAR(readings[1].level, 0.6f, 1e-4);
  // "pulse:" + cookie + ":" + index + ":" + restore entry.
  EXPECT_NE(readings[1].deviceUID.find(":" + std::to_string(video) + ":sink-input-by-"),
            std::string::npos);
}

TEST_F(PulseOutputVolumeTest, SetLevelScalesTheChannelsAndReportsWhatTheServerHolds) {
  play("video");
  long index = -1;
  channels("video", &index);
  // The right channel is at half the left. Setting 0.5 brings the loudest channel to 32768 and the
  // other, in the same ratio, to 16384.
  ASSERT_EQ(daemon_.pactl({"set-sink-input-volume", std::to_string(index), "100%", "50%"}), 0);
  const std::string uid = uidOf("video");
  ASSERT_FALSE(uid.empty());
  EXPECT_EQ(audio_->setLevel(0.5f, uid), 0.5f);
  EXPECT_EQ(channels("video"), (std::vector<long>{32768, 16384})) << "the balance stays";
  EXPECT_EQ(audio_->readLevel(uid), 0.5f);
  EXPECT_EQ(audio_->setLevel(1.7f, uid), 1.0f);
  EXPECT_EQ(audio_->setLevel(std::nanf(""), uid), 0.0f);
  // A level of 0 silences both channels.
  EXPECT_EQ(channels("video"), (std::vector<long>{0, 0}));
  // Moved above 100% by the user: reads as 1.
  ASSERT_EQ(daemon_.pactl({"set-sink-input-volume", std::to_string(index), "150%"}), 0);
  // readLevel caps a stream above 100% at 1, whereas readDefaultOutput leaves such a stream out.
  EXPECT_EQ(audio_->readLevel(uid), 1.0f);
}

TEST_F(PulseOutputVolumeTest, EndedStreamOrForeignUIDIsNotThere) {
  const pid_t pid = play("video");
  const std::string uid = uidOf("video");
  ASSERT_FALSE(uid.empty());
  // The first has the form of a real UID but not this server's cookie; "mem:1" has another prefix,
  // and "pulse:x:1:" is malformed.
  for (const std::string bad : {"pulse:1:2:x", "mem:1", "pulse:x:1:", ""}) {
    EXPECT_FALSE(audio_->readLevel(bad)) << bad;
    EXPECT_FALSE(audio_->setLevel(0.5f, bad)) << bad;
  }
  stop(pid, "video");
  // The UID was good until its stream ended, so a UID kept by a caller can go stale at any time.
  EXPECT_FALSE(audio_->readLevel(uid));
  EXPECT_FALSE(audio_->setLevel(0.5f, uid));
}

TEST_F(PulseOutputVolumeTest, RememberLevelSetsTheApplicationsNextStartLeavingTheLiveStream) {
  pid_t pid = play("video");
  std::string uid = uidOf("video");
  ASSERT_EQ(audio_->setLevel(0.25f, uid), 0.25f);
  // The server remembers the write for the application's next stream.
  stop(pid, "video");
  pid = play("video");
  // The new stream starts at 0.25 of 65536, which is 16384 on each channel.
  EXPECT_EQ(channels("video"), (std::vector<long>{16384, 16384}));

  // The UID contains the stream's index, so it has to be looked up again after a restart.
  uid = uidOf("video");
  ASSERT_EQ(audio_->setLevel(0.25f, uid), 0.25f);
  EXPECT_TRUE(audio_->rememberLevel(uid, 0.8f));
  EXPECT_EQ(channels("video"), (std::vector<long>{16384, 16384})) << "the live stream stays";
  stop(pid, "video");
  play("video");
  // 0.8 of 65536 is 52428.8, rounded to 52429.
  EXPECT_EQ(channels("video"), (std::vector<long>{52429, 52429}));
}

TEST_F(PulseOutputVolumeTest, BatchesReadAndWriteEveryStreamAndRememberTheirLevels) {
  play("music");
  const pid_t video = play("video");
  // The UID in the middle names no stream. It shows that results keep the order of the request,
  // with an empty place for what is gone.
  const std::vector<std::string> uids{uidOf("music"), "pulse:1:2:gone", uidOf("video")};
  EXPECT_EQ(audio_->readLevels(uids),
            (std::vector<std::optional<float>>{1.0f, std::nullopt, 1.0f}));
  // Each entry gives the UID, the level to write, the level to remember, the level expected and
  // its tolerance. Without an expected level the stream is written wherever it stands. The last
  // entry plays on at 0.5 but leaves 0.8 for the next start.
  const OutputVolumeWriteResult result =
      audio_->setLevels({{uids[0], 0.25f, 1.0f, std::nullopt, 0},
                         {uids[1], 0.5f, 1.0f, std::nullopt, 0},
                         {uids[2], 0.5f, 0.8f, std::nullopt, 0}});
  EXPECT_EQ(result.levels, (std::vector<std::optional<float>>{0.25f, std::nullopt, 0.5f}));
  EXPECT_EQ(result.moved, (std::vector<std::optional<float>>(3)));
  // The missing stream does not turn this false.
  EXPECT_TRUE(result.remembered);
  EXPECT_EQ(channels("music"), (std::vector<long>{16384, 16384}));
  EXPECT_EQ(channels("video"), (std::vector<long>{32768, 32768}));
  stop(video, "video");
  play("video");
  EXPECT_EQ(channels("video"), (std::vector<long>{52429, 52429}))
      << "starts where it was remembered";
}

// A ramp's step reads for the user's move and writes in one call: a stream
// within tolerance of its expected level is written, one moved further is
// left where it is and reported with the level found.
TEST_F(PulseOutputVolumeTest, WriteExpectingALevelLeavesAStreamMovedFromIt) {
  play("music");
  play("video");
  long video = -1;
  ASSERT_FALSE(channels("video", &video).empty());
  ASSERT_EQ(daemon_.pactl({"set-sink-input-volume", std::to_string(video), "50%"}), 0);
  const std::vector<std::string> uids{uidOf("music"), uidOf("video"), "pulse:1:2:gone"};
  // Music stands at 1.0, which is 0.005 from the expected 0.995 and so within 0.01: it is written.
  // Video stands at 0.5, far from 1.0, and is left alone.
  const OutputVolumeWriteResult result = audio_->setLevels({{uids[0], 0.25f, 1, 0.995f, 0.01f},
                                                            {uids[1], 0.25f, 1, 1.0f, 0.01f},
                                                            {uids[2], 0.25f, 1, 1.0f, 0.01f}});
  EXPECT_EQ(result.levels, (std::vector<std::optional<float>>{0.25f, std::nullopt, std::nullopt}));
  // Only a stream found elsewhere has a moved level. The missing one is empty in both lists, which
  // lets a caller tell "gone" from "moved by the user".
  EXPECT_EQ(result.moved, (std::vector<std::optional<float>>{std::nullopt, 0.5f, std::nullopt}));
  EXPECT_EQ(channels("music"), (std::vector<long>{16384, 16384}));
  EXPECT_EQ(channels("video"), (std::vector<long>{32768, 32768})) << "where the user put it";
}

}  // namespace
}  // namespace klovi::platform
