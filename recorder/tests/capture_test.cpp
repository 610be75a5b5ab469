// klovi-recorder capturing from a real PulseAudio daemon: speech played into
// the system output lands on track 0, a tone played into the microphone on
// track 1; the "pid=" line, the level file, the log, the capture lock, a
// recorder killed mid-recording, each track's length against the
// recording's, and a mono output's level.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/transcription/recording_tracks.h"
#include "support/recorder_process.h"
#include "support/recording_check.h"

namespace klovi::recorder {
namespace {

using klovi::testing::PulseDaemon;
using testing::loudestTone;
using testing::RecorderProcess;
using testing::seconds;
using testing::toneLevel;

// Blocks until `path` holds at least `fragments` whole movie fragments,
// woken by the file's own modifications.
void waitForFragments(const std::string& path, int fragments) {
  const int fd = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(inotify_add_watch(fd, path.c_str(), IN_MODIFY), 0);
  while (testing::wholeFragments(klovi::testing::readFile(path)) < fragments) {
    char events[4096];
    ASSERT_GT(::read(fd, events, sizeof events), 0);
  }
  ::close(fd);
}

// The first of `prefixes` that does not begin a line of `log` after the
// line that the one before it began; "" when they all stand there in order.
std::string missingInOrder(const std::vector<std::string>& log,
                           const std::vector<std::string>& prefixes) {
  auto line = log.begin();
  for (const auto& prefix : prefixes) {
    line =
        std::find_if(line, log.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    if (line == log.end()) return prefix;
    ++line;
  }
  return "";
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.started());
    const std::string dir = daemon_.dir();
    speech_ = klovi::testing::repeatWav(
        dir + "/speech.wav",
        klovi::testing::makeSpeech(dir + "/phrase.wav",
                                   "We agreed to ship the new release on Friday."),
        2);
    tone_ = klovi::testing::makeTone(dir + "/tone.wav", 4, 440);
  }
  std::string at(const std::string& name) const { return daemon_.dir() + "/" + name; }
  // Plays the speech into the system output and the tone into the
  // microphone, and waits until both are done.
  void playBoth() {
    const pid_t speech = daemon_.play("speakers", speech_);
    const pid_t tone = daemon_.play("microphone", tone_);
    EXPECT_EQ(daemon_.waitPlayer(speech), 0);
    EXPECT_EQ(daemon_.waitPlayer(tone), 0);
  }

  PulseDaemon daemon_;
  std::string speech_;
  std::string tone_;
};

TEST_F(CaptureTest, MeetingRecordingCarriesSpeechOnTrackZeroAndTheToneOnTrackOne) {
  RecorderProcess recorder({"--output", at("meeting.m4a"), "--log", at("run.log"), "--pidfile",
                            at("pid"), "--lockfile", at("lock"), "--level-file", at("level")},
                           daemon_.env());
  const std::string pid = std::to_string(recorder.pid());
  ASSERT_EQ(recorder.outLine(), "pid=" + pid);
  EXPECT_EQ(klovi::testing::readFile(at("pid")), pid + "\n");
  EXPECT_NE(recorder.waitForLog("ready, pid=" + pid), "");
  playBoth();
  recorder.kill(SIGTERM);
  recorder.readLogToEnd();
  ASSERT_EQ(recorder.wait(), 0);

  const auto& log = recorder.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "starting capture → " + at("meeting.m4a"));
  EXPECT_EQ(log.back(), "exit");
  // The run's steps, set-up, start, stop and finalization in their order.
  EXPECT_EQ(
      missingInOrder(log, {"auth: mic=3",
                           "capture-lock: acquired " + at("lock"),
                           "mic status post-request: 3",
                           "level file: publishing mic level to " + at("level"),
                           "tap created id=",
                           "aggregate created id=",
                           "sys topology: reason=setup ",
                           "sys aac: source sr=48000.0 ch=2 → encode sr=48000.0 ch=2 (native)",
                           "mic device: Monitor of Microphone [microphone.monitor]",
                           "mic device format: ",
                           "mic aac: requested PCM sr=48000.0 ch=1 → encode sr=48000.0 ch=1 "
                           "(fixed)",
                           "writer started → " + at("meeting.m4a"),
                           "system IOProc started",
                           "mic capture session running",
                           "default-output listener installed",
                           "tap-format listener installed",
                           "ready, pid=" + pid,
                           "signal received",
                           "stopping",
                           "teardown: destroying aggregate",
                           "teardown: mic session stopped",
                           "stats: ioproc=",
                           "finalizing",
                           "writer done status=2",
                           "finalize-ok meeting.m4a pid=" + pid + ".",
                           "exit"}),
      "");
  EXPECT_EQ(recorder.count("finalize-ok"), 1);
  EXPECT_EQ(recorder.count("notify:"), 1);  // only the click-routing line
  // The log file holds the same lines, stamped.
  std::ifstream logFile(at("run.log"));
  std::vector<std::string> fileLines;
  for (std::string line; std::getline(logFile, line);) {
    fileLines.push_back(testing::withoutTimestamp(line));
  }
  EXPECT_EQ(fileLines, log);

  // One record: the tag, a level with six decimals, spaces to 31 bytes.
  const std::string level = klovi::testing::readFile(at("level"));
  EXPECT_TRUE(std::regex_match(level, std::regex(R"(klovi-level [01]\.\d{6} {11}\n)"))) << level;

  auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), at("meeting.m4a"));
  ASSERT_TRUE(tracks) << tracks.error().description();
  ASSERT_TRUE(tracks->isMultiTrack);
  const auto& system = tracks->system;
  const auto& mic = *tracks->mic;
  EXPECT_NEAR(seconds(system), seconds(mic), 0.1);
  EXPECT_GT(seconds(system), 3.5);
  EXPECT_GT(testing::rms(system), 0.02);  // the speech
  EXPECT_LT(toneLevel(system, 440), 0.02);
  EXPECT_GT(loudestTone(mic, 440, 2.0), 0.45);  // two whole seconds of the tone
  auto source = engine::TrackSource::open(platform::FileSystem::posix(), at("meeting.m4a"));
  ASSERT_TRUE(source);
  ASSERT_EQ(source->audioTracks().size(), 2u);
  // FFmpeg's own reading: two AAC tracks, the output's stereo first.
  EXPECT_EQ(
      testing::probeStreams(at("meeting.m4a")),
      (std::vector<testing::StreamFacts>{{"audio", "aac", 48000, 2}, {"audio", "aac", 48000, 1}}));
}

// Each track lasts as long as the recording did, from the ready line to the
// stop, within 50 ms, however late the sound server's first delivery comes
// (an output that has played nothing yet may first deliver a second or two
// after capture starts) and however much more than it played an output
// hands over when a stream starts on it. The recording's span is bracketed
// by what the test sees: the ready line was written before the test read
// it, and the stop came after SIGTERM was sent and before the exit was
// seen. So a track may be shorter than SIGTERM-sent minus ready-read by the
// 50 ms only. It may be longer than exit-seen minus ready-read by those
// 50 ms and by two AAC frames of 1024 samples (the encoder's priming frame
// and the last frame, filled up), 43 ms: the track's timeline starts as
// capture starts, a few calls before the ready line, which the stop's own
// teardown, finalization and exit, all inside exit-seen, outlast.
TEST_F(CaptureTest, EachTrackLastsFromTheReadyLineToTheStop) {
  using Clock = std::chrono::steady_clock;
  const std::string tone = klovi::testing::makeTone(at("three.wav"), 3, 440);
  RecorderProcess recorder({"--output", at("span.m4a")}, daemon_.env());
  ASSERT_EQ(recorder.outLine(), "pid=" + std::to_string(recorder.pid()));
  ASSERT_NE(recorder.waitForLog("ready, pid="), "");
  const Clock::time_point readyRead = Clock::now();
  const pid_t system = daemon_.play("speakers", tone);
  const pid_t mic = daemon_.play("microphone", tone);
  EXPECT_EQ(daemon_.waitPlayer(system), 0);
  EXPECT_EQ(daemon_.waitPlayer(mic), 0);
  const Clock::time_point stopSent = Clock::now();
  recorder.kill(SIGTERM);
  recorder.readLogToEnd();
  ASSERT_EQ(recorder.wait(), 0);
  const Clock::time_point exitSeen = Clock::now();

  auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), at("span.m4a"));
  ASSERT_TRUE(tracks) << tracks.error().description();
  ASSERT_TRUE(tracks->isMultiTrack);
  const double shortest = std::chrono::duration<double>(stopSent - readyRead).count() - 0.05;
  const double aacFrames = 2 * 1024 / 48000.0;
  const double longest =
      std::chrono::duration<double>(exitSeen - readyRead).count() + 0.05 + aacFrames;
  for (const auto* track : {&tracks->system, &*tracks->mic}) {
    SCOPED_TRACE(track == &tracks->system ? "system" : "mic");
    EXPECT_GE(seconds(*track), shortest);
    EXPECT_LE(seconds(*track), longest);
  }
}

TEST_F(CaptureTest, ASecondCaptureMeetsTheLockAndLeavesTheFileAndTheLogAlone) {
  RecorderProcess first(
      {"--output", at("first.m4a"), "--lockfile", at("lock"), "--log", at("run.log")},
      daemon_.env());
  ASSERT_EQ(first.outLine(), "pid=" + std::to_string(first.pid()));
  EXPECT_EQ(testing::runRecorder({"--capture-active", at("lock")}, daemon_.env()).status, 0);

  std::ofstream(at("second.m4a")) << "an earlier recording";
  const auto second = testing::runRecorder(
      {"--output", at("second.m4a"), "--lockfile", at("lock"), "--log", at("run.log")},
      daemon_.env());
  EXPECT_EQ(second.status, 75);
  EXPECT_NE(second.err.find(
                "capture-lock: another capture is already active — exiting without recording\n"),
            std::string::npos);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err.find("mic status post-request"), std::string::npos);  // before any prompt
  EXPECT_EQ(klovi::testing::readFile(at("second.m4a")), "an earlier recording");

  first.kill(SIGINT);  // SIGINT ends a capture as SIGTERM does
  EXPECT_NE(first.waitForLog("finalize-ok first.m4a"), "");
  first.readLogToEnd();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(testing::runRecorder({"--capture-active", at("lock")}, daemon_.env()).status, 1);
  // The log file is the first capture's whole log, from its first line, and
  // nothing of the refused one.
  std::ifstream logFile(at("run.log"));
  std::vector<std::string> fileLines;
  for (std::string line; std::getline(logFile, line);) {
    fileLines.push_back(testing::withoutTimestamp(line));
  }
  ASSERT_FALSE(first.log().empty());
  EXPECT_EQ(first.log().front(), "starting capture → " + at("first.m4a"));
  EXPECT_EQ(fileLines, first.log());
}

// A run refused for its lock, held elsewhere or unusable, leaves the log
// file it was given byte for byte as it was and says why on standard error.
TEST_F(CaptureTest, ARefusedCaptureLeavesTheLogFileAsItWas) {
  const int held = ::open(at("held.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  struct Case {
    std::string lock;
    int status;
    std::string refusal;
  };
  const Case cases[] = {
      {at("held.lock"), 75,
       "capture-lock: another capture is already active — exiting without recording\n"},
      {at("no-such-folder/lock"), 74, "refusing to record without a lock\n"},
  };
  const std::string earlier = "[2025-03-04T05:06:07Z] starting capture → live.m4a\n";
  for (const Case& c : cases) {
    std::ofstream(at("run.log")) << earlier;
    const auto refused = testing::runRecorder(
        {"--output", at("refused.m4a"), "--lockfile", c.lock, "--log", at("run.log")},
        daemon_.env());
    EXPECT_EQ(refused.status, c.status) << c.lock;
    EXPECT_NE(refused.err.find(c.refusal), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("starting capture → " + at("refused.m4a")), std::string::npos);
    EXPECT_EQ(klovi::testing::readFile(at("run.log")), earlier) << c.lock;
  }
  ::close(held);
}

TEST_F(CaptureTest, ARecorderKilledMidRecordingLeavesEveryWholeFragmentAndTheLockFree) {
  const std::string longTone = klovi::testing::makeTone(at("long.wav"), 12, 440);
  const std::string longSpeech = klovi::testing::repeatWav(at("long-speech.wav"), speech_, 3);
  RecorderProcess recorder({"--output", at("killed.m4a"), "--lockfile", at("lock")}, daemon_.env());
  ASSERT_EQ(recorder.outLine(), "pid=" + std::to_string(recorder.pid()));
  daemon_.play("speakers", longSpeech);
  daemon_.play("microphone", longTone);
  waitForFragments(at("killed.m4a"), 2);  // cut after 1 s, then 5 s later
  recorder.kill(SIGKILL);
  EXPECT_EQ(recorder.wait(), 128 + SIGKILL);

  auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), at("killed.m4a"));
  ASSERT_TRUE(tracks) << tracks.error().description();
  ASSERT_TRUE(tracks->isMultiTrack);
  // Both tracks run to the second cut, six seconds in.
  EXPECT_GE(seconds(tracks->system), 5.5);
  EXPECT_GE(seconds(*tracks->mic), 5.5);
  EXPECT_GT(loudestTone(*tracks->mic, 440, 2.0), 0.45);

  // The lock died with the process.
  EXPECT_EQ(testing::runRecorder({"--capture-active", at("lock")}, daemon_.env()).status, 1);
  RecorderProcess next({"--output", at("next.m4a"), "--lockfile", at("lock")}, daemon_.env());
  EXPECT_EQ(next.outLine(), "pid=" + std::to_string(next.pid()));
  next.kill(SIGTERM);
  EXPECT_NE(next.waitForLog("finalize-ok next.m4a"), "");
  EXPECT_EQ(next.wait(), 0);
}

// Killed once its first fragment is whole, and so before the next one
// (anywhere from about two seconds in to six): both tracks are there, each
// with its first second at least. Both monitors first deliver a second or
// two after capture starts, each track's first audio then landing at once,
// so a first cut taken on one track alone came out with the other empty.
// Three recordings: which track the server delivers first, and so which
// one came out empty, changes from one recording to the next.
TEST_F(CaptureTest, ARecorderKilledAfterItsFirstFragmentKeepsBothTracks) {
  const std::string tone = klovi::testing::makeTone(at("three.wav"), 3, 440);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("recording " + std::to_string(round));
    const std::string output = at("killed-" + std::to_string(round) + ".m4a");
    RecorderProcess recorder({"--output", output}, daemon_.env());
    ASSERT_EQ(recorder.outLine(), "pid=" + std::to_string(recorder.pid()));
    // Players still playing at the next recording are stopped with the daemon.
    daemon_.play("speakers", at("phrase.wav"));
    daemon_.play("microphone", tone);
    waitForFragments(output, 1);
    recorder.kill(SIGKILL);
    EXPECT_EQ(recorder.wait(), 128 + SIGKILL);
    auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), output);
    ASSERT_TRUE(tracks) << tracks.error().description();
    ASSERT_TRUE(tracks->isMultiTrack);
    EXPECT_GE(seconds(tracks->system), 0.95);
    EXPECT_GE(seconds(*tracks->mic), 0.95);
  }
}

// Killed while the output it follows changes to a 16 kHz mono one (a
// headset dropping to its call profile): what was cut before stays whole.
TEST_F(CaptureTest, ARecorderKilledDuringAFormatChangeLeavesEveryFragmentBeforeIt) {
  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-sink", "sink_name=headset", "rate=16000",
                           "channels=1"}),
            0);
  // The call plays before the recording starts: see FaultsTest's headset.
  daemon_.play("headset", klovi::testing::makeTone(at("call.wav"), 12, 660, 16000));
  const std::string longTone = klovi::testing::makeTone(at("long.wav"), 12, 440);
  RecorderProcess recorder({"--output", at("killed.m4a"), "--log", at("run.log")}, daemon_.env());
  ASSERT_EQ(recorder.outLine(), "pid=" + std::to_string(recorder.pid()));
  daemon_.play("microphone", longTone);
  waitForFragments(at("killed.m4a"), 2);
  ASSERT_EQ(daemon_.pactl({"set-default-sink", "headset"}), 0);
  EXPECT_NE(recorder.waitForLog("default output changed to headset — rebuilding aggregate"), "");
  recorder.kill(SIGKILL);
  EXPECT_EQ(recorder.wait(), 128 + SIGKILL);

  auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), at("killed.m4a"));
  ASSERT_TRUE(tracks) << tracks.error().description();
  ASSERT_TRUE(tracks->isMultiTrack);
  EXPECT_GE(seconds(tracks->system), 5.5);
  EXPECT_GE(seconds(*tracks->mic), 5.5);
  EXPECT_GT(loudestTone(tracks->system, 660, 2.0), 0.45);  // the call, mixed in
  EXPECT_GT(loudestTone(*tracks->mic, 440, 2.0), 0.45);
}

// A mono output is recorded at the level it played, within 1 dB: as a mono
// track when it is the default from the start (the track takes the
// output's channels), and copied to both channels of the stereo track when
// the default turns to it while recording.
TEST_F(CaptureTest, AMonoOutputIsRecordedAtTheLevelItPlayed) {
  struct Case {
    const char* name;
    std::string sink;
    bool defaultFromTheStart;
    int trackChannels;
  } cases[] = {{"mono from the start", "mono_start", true, 1},
               {"mono while recording", "mono_later", false, 2}};
  const std::string tone = klovi::testing::makeTone(at("mono.wav"), 2, 440);  // amplitude 0.5
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(
        daemon_.pactl({"load-module", "module-null-sink", "sink_name=" + c.sink, "channels=1"}), 0);
    if (c.defaultFromTheStart) {
      ASSERT_EQ(daemon_.pactl({"set-default-sink", c.sink}), 0);
    }
    RecorderProcess recorder({"--output", at("mono.m4a"), "--no-mic"}, daemon_.env());
    ASSERT_EQ(recorder.outLine(), "pid=" + std::to_string(recorder.pid()));
    if (!c.defaultFromTheStart) {
      ASSERT_EQ(daemon_.pactl({"set-default-sink", c.sink}), 0);
      EXPECT_NE(recorder.waitForLog("aggregate rebuilt successfully (output=" + c.sink + ")"), "");
    }
    EXPECT_EQ(daemon_.waitPlayer(daemon_.play(c.sink, tone)), 0);
    recorder.kill(SIGTERM);
    recorder.readLogToEnd();
    ASSERT_EQ(recorder.wait(), 0);
    ASSERT_EQ(daemon_.pactl({"set-default-sink", "speakers"}), 0);

    EXPECT_EQ(testing::probeStreams(at("mono.m4a")),
              (std::vector<testing::StreamFacts>{{"audio", "aac", 48000, c.trackChannels}}));
    auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), at("mono.m4a"));
    ASSERT_TRUE(tracks) << tracks.error().description();
    // 1 dB either side of the tone's 0.5: 0.446 to 0.561.
    const double level = loudestTone(tracks->system, 440);
    EXPECT_GE(level, 0.5 * std::pow(10.0, -1.0 / 20));
    EXPECT_LE(level, 0.5 * std::pow(10.0, 1.0 / 20));
  }
}

TEST_F(CaptureTest, OneSourceGivesOneTrack) {
  struct Case {
    std::vector<std::string> options;
    bool systemTrack;
  } cases[] = {{{"--no-system", "--mic-uid", "no-such-device"}, false}, {{"--no-mic"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    std::vector<std::string> args{"--output", at("one.m4a"), "--level-file", at("level-dir")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::filesystem::create_directories(at("level-dir"));
    RecorderProcess recorder(args, daemon_.env());
    ASSERT_EQ(recorder.outLine(), "pid=" + std::to_string(recorder.pid()));
    playBoth();
    recorder.kill(SIGTERM);
    recorder.readLogToEnd();
    EXPECT_EQ(recorder.wait(), 0);
    EXPECT_EQ(recorder.count("finalize-ok one.m4a"), 1);
    // The teardown names the microphone session either way.
    EXPECT_EQ(recorder.count("teardown: stopping mic session"), 1);
    EXPECT_EQ(recorder.count("teardown: destroying aggregate"), c.systemTrack ? 1 : 0);
    if (!c.systemTrack) {
      // An unknown device falls back to the default input, which the log names.
      EXPECT_EQ(recorder.count("mic device: Monitor of Microphone [microphone.monitor]"), 1);
      EXPECT_EQ(recorder.count("level file: could not open " + at("level-dir") +
                               " — continuing without a live level"),
                1);
    }
    auto source = engine::TrackSource::open(platform::FileSystem::posix(), at("one.m4a"));
    ASSERT_TRUE(source) << source.error().description();
    EXPECT_EQ(source->audioTracks().size(), 1u);
    auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), at("one.m4a"));
    ASSERT_TRUE(tracks);
    if (c.systemTrack) {
      EXPECT_GT(testing::rms(tracks->system), 0.02);
      EXPECT_LT(toneLevel(tracks->system, 440), 0.02);
    } else {
      EXPECT_GT(loudestTone(tracks->system, 440, 2.0), 0.45);
    }
  }
}

}  // namespace
}  // namespace klovi::recorder
