// The meeting detector against a real PulseAudio daemon of the test's own,
// with a microphone ("mic", a null source, the default input): calls are
// real clients that name themselves, and bin/klovi-recorder is a script
// that writes down every command line it is started with. Timers run on a
// manual clock.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "klovi/app/meeting/meeting_detect_notification.h"
#include "klovi/app/meeting/meeting_detector.h"
#include "klovi/app/meeting/meeting_prompt_lifetime.h"
#include "klovi/app/notes_drain/notes_drain_notifier.h"
#include "klovi/platform/clock.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/pulse_recording_client.h"
#include "manual_meeting_timers.h"
#include "script_root.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using Args = std::vector<std::string>;
using klovi::testing::ChildProcess;

const auto kStart = platform::fromUnixSeconds(1'798'399'805);
constexpr const char* kEnd = "--end--";

class MeetingDetectorRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.started());
    addMicrophone();
    // Each start appends its arguments, one a line, and an end mark.
    root_.script("klovi-recorder", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                       argvLog() + "'\necho " + kEnd + " >> '" + argvLog() + "'");
    audio_ = platform::makePulseAudioSystem(daemon_.server(), "klovi meeting test",
                                            daemon_.cookieFile());
    observer_ = std::make_unique<MeetingAudioObserver>(*audio_, platform::ProcessTable::system());
    detector_ = std::make_unique<MeetingDetector>(
        env_, platform::FileSystem::posix(), *audio_, platform::ProcessTable::system(), timers_,
        NotesDrainNotifier::launcher({{"PATH", "/usr/bin:/bin"}}));
  }
  void TearDown() override {
    if (detector_) detector_->stop();
  }

  void addMicrophone() {
    ASSERT_EQ(daemon_.pactl({"load-module", "module-null-source", "source_name=mic"}), 0);
    ASSERT_EQ(daemon_.pactl({"set-default-source", "mic"}), 0);
  }
  std::string argvLog() const { return root_.path("argv.log"); }
  std::string mic() { return std::to_string(audio_->input("mic")->index); }

  // A call: parecord on `device`, naming itself `binary`.
  ChildProcess call(const std::string& binary, const std::string& device = "mic") {
    std::vector<std::string> env = daemon_.env();
    env.push_back("PULSE_PROP_OVERRIDE=application.process.binary=" + binary);
    return ChildProcess(
        {"parecord", "--device=" + device, root_.path("call-" + std::to_string(++calls_) + ".wav")},
        {.env = env,
         .in = klovi::testing::Stdio::discard(),
         .out = klovi::testing::Stdio::discard()});
  }
  static void hangUp(ChildProcess& client) {
    client.kill(SIGTERM);
    client.wait();
  }

  // Once the sound system's lists show what `seen` waits for and the
  // detector has heard of it (its settle timer runs: the server's events
  // come on their own schedule), the settle time passes.
  void settleWhen(const std::function<bool(const MeetingInputObservation&)>& seen) {
    ASSERT_TRUE(testing::runUntil([&] {
      return timers_.pendingWithin(MeetingDetector::kDefaultSettle) &&
             seen(observer_->observeInputActivity());
    }));
    timers_.advance(MeetingDetector::kDefaultSettle);
  }
  // A stream's start and its input's start to run are two events: the
  // look waits for both, as the settle time does for a burst.
  void settleWhenLive() {
    settleWhen([](const MeetingInputObservation& o) {
      return o.micIsLive() && !o.runningDevices().empty();
    });
  }
  void settleWhenIdle() {
    settleWhen([](const MeetingInputObservation& o) {
      return !o.micIsLive() && o.runningDevices().empty();
    });
  }
  void settleWhenStreams(std::size_t count) {
    settleWhen([count](const MeetingInputObservation& o) {
      return o.processes() && o.processes()->size() == count;
    });
  }

  // The recorder's command lines so far, once there are at least `count`.
  std::vector<Args> launches(std::size_t count) {
    std::vector<Args> all;
    EXPECT_TRUE(testing::runUntil([&] {
      all.clear();
      std::ifstream file(argvLog());
      Args current;
      for (std::string line; std::getline(file, line);) {
        if (line == kEnd) {
          all.push_back(current);
          current.clear();
        } else {
          current.push_back(line);
        }
      }
      return all.size() >= count;
    })) << "fewer than "
        << count << " recorder starts";
    return all;
  }
  std::vector<std::string> logLines() const {
    std::istringstream text(klovi::testing::readFile(root_.state() + "/meeting-detect.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line.substr(21));
    return lines;
  }

  klovi::testing::PulseDaemon daemon_;
  platform::ManualClock clock_{kStart};
  testing::ManualMeetingTimers timers_{clock_};
  testing::ScriptRoot root_;
  AppEnvironment env_{root_.root(), root_.state(), root_.home()};
  std::unique_ptr<platform::AudioSystem> audio_;
  std::unique_ptr<MeetingAudioObserver> observer_;
  std::unique_ptr<MeetingDetector> detector_;
  int calls_ = 0;
};

TEST_F(MeetingDetectorRoadTest, AZoomCallGetsOnePromptAndItsWithdrawalWhenItEnds) {
  detector_->start();
  ChildProcess zoom = call("zoom");
  settleWhenLive();
  EXPECT_EQ(launches(1), std::vector<Args>{MeetingDetectNotification::arguments()});
  const std::string prompt = "prompt us.zoom.xos holders=us.zoom.xos devices=" + mic();
  EXPECT_EQ(logLines().back(), prompt);

  // More events while it records (another client comes and goes): latched.
  ChildProcess other = call("zoom", "speakers.monitor");
  settleWhenStreams(2);
  hangUp(other);
  settleWhenStreams(1);
  EXPECT_EQ(logLines().back(), "latched us.zoom.xos holders=us.zoom.xos devices=" + mic());

  hangUp(zoom);
  settleWhenIdle();
  const auto gone = clock_.now();
  timers_.advance(MeetingPromptLifetime::kWithdrawAfterIdle + 1);
  const auto all = launches(2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1], (Args{"--withdraw-meeting-prompt",
                          "--before=" + std::to_string(platform::unixSeconds(gone) + 120)}));
  const auto lines = logLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), prompt), 1);
}

TEST_F(MeetingDetectorRoadTest, StreamsOnTheMonitorOrByTheRecorderGiveNoPrompt) {
  detector_->start();
  ChildProcess monitor = call("zoom", "speakers.monitor");
  settleWhenStreams(1);
  EXPECT_EQ(logLines().back(), "ignore mic-not-live holders=- devices=-");
  ChildProcess recorder = call("klovi-recorder");
  settleWhenLive();
  EXPECT_EQ(logLines().back(),
            "ignore mic-held-by-klovi holders=com.brenlow.klovi.recorder devices=" + mic());
  const std::string devices = mic();
  hangUp(recorder);
  hangUp(monitor);
  detector_->stop();
  EXPECT_FALSE(std::filesystem::exists(argvLog()));
  // The devices of the last observation.
  EXPECT_EQ(logLines().back(), "disarmed holders=- devices=" + devices);
}

TEST_F(MeetingDetectorRoadTest, ACallAlreadyRecordingAtStartIsArmedWithoutAPrompt) {
  ChildProcess zoom = call("zoom");
  ASSERT_TRUE(testing::runUntil([&] {
    const MeetingInputObservation seen = observer_->observeInputActivity();
    return seen.micIsLive() && !seen.runningDevices().empty();
  }));
  detector_->start();
  EXPECT_EQ(logLines().front(), "armed holders=us.zoom.xos devices=" + mic());
  ChildProcess monitor = call("zoom", "speakers.monitor");
  settleWhenStreams(2);
  EXPECT_EQ(logLines().back(), "latched us.zoom.xos holders=us.zoom.xos devices=" + mic());
  hangUp(monitor);
  hangUp(zoom);
  detector_->stop();
  EXPECT_FALSE(std::filesystem::exists(argvLog()));
}

TEST_F(MeetingDetectorRoadTest, APausedStreamIsNoCallUntilItRecords) {
  detector_->start();
  klovi::testing::PulseRecordingClient client(daemon_.server(), daemon_.cookieFile(), "mic",
                                              daemon_.env(), "application.process.binary=zoom");
  ASSERT_TRUE(client.started());
  settleWhenStreams(1);
  EXPECT_EQ(logLines().back(), "ignore mic-not-live holders=- devices=-");
  ASSERT_TRUE(client.record());
  settleWhenLive();
  EXPECT_EQ(launches(1), std::vector<Args>{MeetingDetectNotification::arguments()});
  EXPECT_EQ(logLines().back(), "prompt us.zoom.xos holders=us.zoom.xos devices=" + mic());
  EXPECT_EQ(client.finish(), 0);
}

TEST_F(MeetingDetectorRoadTest, AKilledServerGivesNoPromptAndDetectionResumesWhenItIsBack) {
  detector_->start();
  daemon_.kill(SIGKILL);
  // The reconnection timer is armed once the loss has been heard.
  ASSERT_TRUE(testing::runUntil([&] {
    testing::drainEvents();
    return timers_.pending() > 0;
  }));
  timers_.advance(3 * MeetingDetector::kReconnectAfter);
  daemon_.restart();
  ASSERT_TRUE(daemon_.started());
  addMicrophone();
  timers_.advance(MeetingDetector::kReconnectAfter + MeetingDetector::kDefaultSettle);
  EXPECT_FALSE(std::filesystem::exists(argvLog()));

  ChildProcess zoom = call("zoom");
  settleWhenLive();
  EXPECT_EQ(launches(1), std::vector<Args>{MeetingDetectNotification::arguments()});
  EXPECT_EQ(logLines().back(), "prompt us.zoom.xos holders=us.zoom.xos devices=" + mic());
  hangUp(zoom);
}

}  // namespace
}  // namespace klovi::app
