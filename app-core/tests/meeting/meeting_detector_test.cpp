// The meeting detector over the in-memory sound server, with its timers on
// a manual clock: when a prompt is posted, what holds it back, when it is
// withdrawn, and what the log says.
#include "klovi/app/meeting/meeting_detector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "klovi/app/meeting/meeting_detect_notification.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/mem_audio_system.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "manual_meeting_timers.h"
#include "script_root.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using Args = std::vector<std::string>;
using klovi::testing::writeFile;

// The manual clock of every test starts here, and the file table below takes its started_at values
// from the same moment, so ages come out the same on each run.
const auto kStart = platform::fromUnixSeconds(1'798'399'805);

// Builds the arguments a withdrawal launch must carry. The cut-off is in whole Unix seconds, so a
// test that passes the right instant matches exactly.
Args withdrawAt(std::chrono::system_clock::time_point at) {
  return {"--withdraw-meeting-prompt", "--before=" + std::to_string(platform::unixSeconds(at))};
}

class MeetingDetectorTest : public ::testing::Test {
 protected:
  MeetingDetectorTest() {
    // The script only has to exist: launches go to the recording lambda below and never run it,
    // while removing the file keeps the detector from launching at all, as the last test shows.
    root_.script("klovi-recorder", "exit 0");
    audio_.addOutput(
        {"speakers", "Speakers", 0, {platform::SampleFormat::float32le, 48000, 2}, ""});
    audio_.addInput({"mic", "Microphone", 0, {platform::SampleFormat::float32le, 48000, 1}, ""});
    // The log names devices by server index, so expected lines are built from this text and not
    // from the name "mic".
    mic_ = std::to_string(audio_.input("mic")->index);
  }
  ~MeetingDetectorTest() override {
    // Stopping can launch a withdrawal, which appends to launches_, so it happens while all
    // members still exist. Tests that stop the detector themselves make this a second call.
    if (detector_) detector_->stop();
  }

  MeetingDetector& detector() {
    // Built on first use, so a test can prepare calls, state files or its own detector before
    // anything is observed.
    if (!detector_) {
      detector_ = std::make_unique<MeetingDetector>(
          env_, platform::FileSystem::posix(), audio_, platform::ProcessTable::system(), timers_,
          [this](const std::string& program, const Args& args) {
            EXPECT_EQ(program, env_.recorderApp());
            launches_.push_back(args);
          });
    }
    return *detector_;
  }
  // A fresh detector (and session) on the same state folder.
  void restartDetector() {
    // The old detector is stopped before launches_ is cleared, so a withdrawal it sends on
    // stopping is not counted for the new session. The reset makes detector() build a new one.
    if (detector_) detector_->stop();
    detector_.reset();
    launches_.clear();
    detector().start();
  }

  // Returns the stream's id for later pausing or stopping. Passing "speakers.monitor" as input
  // records the system audio instead of the microphone.
  std::uint32_t call(const std::string& binary, const std::string& input = "mic") {
    platform::AudioRecording stream;
    stream.input = input;
    stream.binary = binary;
    return audio_.record(stream);
  }
  // The stream pauses and resumes: a burst of events.
  void blip(std::uint32_t stream) {
    // The stream ends up recording as before, so once the burst settles the detector should find
    // the same holder and device again.
    audio_.setRecording(stream, false);
    audio_.setRecording(stream, true);
  }
  // Delivers the posted events and lets the settle time pass.
  void settle() {
    // The order matters: delivering the events starts the settle wait, so advancing the clock
    // first would let the time pass with no wait running for them.
    testing::drainEvents();
    timers_.advance(MeetingDetector::kDefaultSettle);
  }
  std::vector<std::string> logLines() const {
    std::istringstream text(klovi::testing::readFile(root_.state() + "/meeting-detect.log"));
    std::vector<std::string> lines;
    // Expectations compare only what follows the first 21 characters of a line. A line shorter
    // than that makes substr throw std::out_of_range.
    for (std::string line; std::getline(text, line);) lines.push_back(line.substr(21));
    return lines;
  }
  // Gives an empty string when nothing was logged, so an expectation fails readably instead of
  // back() being called on an empty vector.
  std::string lastLine() const {
    const auto lines = logLines();
    return lines.empty() ? "" : lines.back();
  }

  // Declaration order counts: timers_ is built from clock_ and env_ from root_. The detector comes
  // last, so it is destroyed before the audio system and timers it was given.
  platform::ManualClock clock_{kStart};
  testing::ManualMeetingTimers timers_{clock_};
  testing::ScriptRoot root_;
  AppEnvironment env_{root_.root(), root_.state(), root_.home()};
  platform::MemAudioSystem audio_;
  std::string mic_;
  // Prompts and withdrawals land in this one list in launch order, so a size check counts both.
  std::vector<Args> launches_;
  std::unique_ptr<MeetingDetector> detector_;
};

TEST_F(MeetingDetectorTest, ACallOnTheMicrophoneIsPromptedForOnceAfterTheSettle) {
  detector().start();
  const std::uint32_t zoom = call("zoom");
  testing::drainEvents();
  // 1.9 s is just short of the settle time and the further 0.2 s brings the total to 2.1 s, just
  // past it.
  timers_.advance(1.9);
  EXPECT_TRUE(launches_.empty());
  timers_.advance(0.2);
  EXPECT_EQ(launches_, std::vector<Args>{MeetingDetectNotification::arguments()});

  // Two more bursts, a minute apart, find the call already prompted for. They add no launch, and
  // together only one "latched" line.
  blip(zoom);
  settle();
  timers_.advance(60);
  blip(zoom);
  settle();
  EXPECT_EQ(launches_.size(), 1u);
  detector().stop();
  // The prompt is still on screen at stop, so stopping withdraws it, with the current time as the
  // cut-off.
  EXPECT_EQ(launches_.back(), withdrawAt(clock_.now()));
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "armed holders=- devices=-",
                            "prompt us.zoom.xos holders=us.zoom.xos devices=" + mic_,
                            "latched us.zoom.xos holders=us.zoom.xos devices=" + mic_,
                            "disarmed holders=- devices=" + mic_,
                        }));
}

TEST_F(MeetingDetectorTest, EventsASecondApartPostponeTheEvaluation) {
  detector().start();
  const std::uint32_t zoom = call("zoom");
  // Each burst restarts the wait. Four seconds pass in this loop without a prompt, and the 1.9 s
  // and 0.2 s steps below count from the last burst, not from the start of the call.
  for (int i = 0; i < 4; ++i) {
    testing::drainEvents();
    timers_.advance(1);
    blip(zoom);
  }
  testing::drainEvents();
  timers_.advance(1.9);
  EXPECT_TRUE(launches_.empty());
  timers_.advance(0.2);
  EXPECT_EQ(launches_.size(), 1u);
}

TEST_F(MeetingDetectorTest, ACallAlreadyUnderWayAtStartIsLatchedWithoutAPrompt) {
  // The call starts before the detector does, so the "armed" line already lists its holder. The
  // later burst then leads to "latched" and not to a prompt.
  const std::uint32_t zoom = call("zoom");
  detector().start();
  blip(zoom);
  settle();
  EXPECT_TRUE(launches_.empty());
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "armed holders=us.zoom.xos devices=" + mic_,
                            "latched us.zoom.xos holders=us.zoom.xos devices=" + mic_,
                        }));
}

TEST_F(MeetingDetectorTest, StreamsThatAreNoMeetingGiveNoPromptAndOneLinePerSituation) {
  detector().start();
  const std::uint32_t own = call("klovi-recorder");
  settle();
  // The same situation judged a second time adds no line, which is why the log below has a single
  // "mic-held-by-klovi" entry.
  blip(own);
  settle();
  audio_.stopRecording(own);
  // The recorder stops and the monitor stream starts within one settle, so they are judged
  // together: no input device runs, hence "devices=-".
  call("zoom", "speakers.monitor");
  settle();
  EXPECT_TRUE(launches_.empty());
  EXPECT_EQ(logLines(),
            (std::vector<std::string>{
                "armed holders=- devices=-",
                "ignore mic-held-by-klovi holders=com.brenlow.klovi.recorder devices=" + mic_,
                "ignore mic-not-live holders=- devices=-",
            }));
}

TEST_F(MeetingDetectorTest, RecordingsStartsAndQuickNotesHoldPromptsBack) {
  const std::string state = root_.state();
  const std::string self = std::to_string(::getpid());
  // A child that has exited and been waited for supplies the id of a process that no longer runs.
  // The wait must succeed before that id is used in the table.
  klovi::testing::ChildProcess gone({"true"});
  const std::string dead = std::to_string(gone.pid());
  ASSERT_EQ(gone.wait(), 0);
  const std::int64_t now = platform::unixSeconds(kStart);
  // Rows with a reason must hold the prompt back; the others show which leftovers are ignored. In
  // the "not-a-pid" row the live process id on the second line does not make the lock count.
  const struct {
    const char* what;
    std::function<void()> setUp;
    std::optional<std::string> reason;  // none: the call is prompted for
  } cases[] = {
      {"a live recording",
       [&] { writeFile(state + "/recording-state", "pid=" + self + "\nmarker=m1\n"); },
       "already-recording"},
      {"a fresh recording start",
       [&] {
         writeFile(state + "/meeting-starting",
                   "pid=" + self + "\nstarted_at=" + std::to_string(now) + "\n");
       },
       "meeting-starting"},
      {"a recording start older than ten minutes",
       [&] {
         // The process is alive, so only age can disqualify this file: 601 s is past the
         // ten-minute limit of 600 s before the settle time is even added.
         writeFile(state + "/meeting-starting",
                   "pid=" + self + "\nstarted_at=" + std::to_string(now - 601) + "\n");
       },
       std::nullopt},
      {"a held quick-note lock", [&] { writeFile(state + "/quicknote.lock", self + "\n"); },
       "klovi-capture-active"},
      {"a quick-note lock that is a folder",
       [&] { ::mkdir((state + "/quicknote.lock").c_str(), 0700); }, "klovi-capture-active"},
      {"a quick-note lock without a process id",
       [&] { writeFile(state + "/quicknote.lock", "not-a-pid\n" + self + "\n"); }, std::nullopt},
      {"a quick-note lock of a process that is gone",
       [&] { writeFile(state + "/quicknote.lock", "\n" + dead + "\n"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    // Wiping the folder removes the previous row's files and log. It is recreated before setUp
    // writes into it, and the new detector starts only once the row's file is in place.
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(state);
    c.setUp();
    restartDetector();
    // The call must begin after the restart; one already running at start would be latched, and no
    // row could show a prompt.
    const std::uint32_t zoom = call("zoom");
    settle();
    if (c.reason) {
      EXPECT_TRUE(launches_.empty()) << c.what;
      // Prompts held back by a file are logged with unavailable holders although zoom is on the
      // microphone; the device is still listed.
      EXPECT_EQ(lastLine(), "ignore " + *c.reason + " holders=unavailable devices=" + mic_)
          << c.what;
    } else {
      EXPECT_EQ(launches_, std::vector<Args>{MeetingDetectNotification::arguments()}) << c.what;
    }
    // Ends the call and delivers its events now, so the next row's detector does not start with
    // zoom already on the microphone.
    audio_.stopRecording(zoom);
    testing::drainEvents();
  }
}

TEST_F(MeetingDetectorTest, APromptIsWithdrawnOnceItsCallHasBeenGoneForTheForgetTime) {
  detector().start();
  std::uint32_t zoom = call("zoom");
  settle();
  ASSERT_EQ(launches_.size(), 1u);

  // Gone and back too soon to be prompted for again (under 5 s): the
  // withdrawal armed meanwhile is cancelled.
  audio_.stopRecording(zoom);
  settle();
  timers_.advance(1);
  zoom = call("zoom");
  settle();
  // 200 s is well past the forget time, so a withdrawal left armed from the short gap would show
  // up as a second launch.
  timers_.advance(200);
  EXPECT_EQ(launches_.size(), 1u);

  audio_.stopRecording(zoom);
  settle();
  // Taken after the settle because the forget time runs from the evaluation that found the call
  // gone, not from the moment the stream stopped. 119 s later nothing has happened; at 121 s the
  // withdrawal is there, stamped with its due time of 120 s.
  const auto gone = clock_.now();
  timers_.advance(119);
  EXPECT_EQ(launches_.size(), 1u);
  timers_.advance(2);
  ASSERT_EQ(launches_.size(), 2u);
  EXPECT_EQ(launches_[1], withdrawAt(gone + std::chrono::seconds(120)));
  // Nothing is left to withdraw at stop.
  detector().stop();
  EXPECT_EQ(launches_.size(), 2u);
}

TEST_F(MeetingDetectorTest, APromptForAnotherCallFirstWithdrawsTheOneOnScreen) {
  detector().start();
  call("zoom");
  settle();
  call("teams");
  settle();
  // Zoom keeps its stream, so both applications hold the microphone, yet the prompt is for the
  // newcomer. The old prompt is withdrawn before the new one is posted, in the same evaluation.
  EXPECT_EQ(launches_,
            (std::vector<Args>{MeetingDetectNotification::arguments(), withdrawAt(clock_.now()),
                               MeetingDetectNotification::arguments()}));
  EXPECT_EQ(lastLine(),
            "prompt com.microsoft.teams2 holders=com.microsoft.teams2,us.zoom.xos "
            "devices=" +
                mic_);
}

TEST_F(MeetingDetectorTest, ALostServerIsLookedForAgainAndDetectionGoesOn) {
  detector().start();
  const std::uint32_t zoom = call("zoom");
  settle();
  ASSERT_EQ(launches_.size(), 1u);
  audio_.loseConnection();
  testing::drainEvents();
  // Losing the server is not taken for the end of the call: these 30 s bring no withdrawal and no
  // new log line.
  timers_.advance(30);
  EXPECT_EQ(launches_.size(), 1u);
  EXPECT_EQ(lastLine(), "prompt us.zoom.xos holders=us.zoom.xos devices=" + mic_);

  // Found again without an event: the call is judged with its holders.
  audio_.reconnect();
  // Long enough for the next reconnection attempt to fall due and for the settle time after it to
  // run out.
  timers_.advance(MeetingDetector::kReconnectAfter + MeetingDetector::kDefaultSettle + 0.1);
  EXPECT_EQ(lastLine(), "latched us.zoom.xos holders=us.zoom.xos devices=" + mic_);
  // One call ends and another begins within a single settle, so the evaluation sees only teams as
  // holder.
  audio_.stopRecording(zoom);
  call("teams");
  settle();
  EXPECT_EQ(launches_.size(), 3u);  // zoom's prompt withdrawn, teams prompted for
  EXPECT_EQ(lastLine(), "prompt com.microsoft.teams2 holders=com.microsoft.teams2 devices=" + mic_);
}

TEST_F(MeetingDetectorTest, WithoutAttributionTheRunningConferencingApplicationIsPromptedFor) {
  // A device runs but no stream list could be read: judged by what runs.
  bool live = false;
  MeetingDetectorOptions options;
  // Device 9 with no process list means the microphone is live but nobody can be named as its
  // holder.
  options.observeInput = [&live] {
    return live ? MeetingInputObservation({9}, std::nullopt) : MeetingInputObservation::idle();
  };
  // Firefox runs too, but the prompt goes to zoom: here a running browser does not take precedence
  // over a conferencing application.
  options.observeApps = [] { return RunningApps{{"org.mozilla.firefox", "us.zoom.xos"}, {}}; };
  detector_ = std::make_unique<MeetingDetector>(
      env_, platform::FileSystem::posix(), audio_, platform::ProcessTable::system(), timers_,
      [this](const std::string&, const Args& args) { launches_.push_back(args); }, options);
  detector().start();
  live = true;
  // Serves only to raise an event that makes the detector look again; what it then sees comes from
  // observeInput, not from this audio system.
  audio_.setDefaultInput("mic");
  settle();
  audio_.setDefaultInput("mic");
  settle();
  EXPECT_EQ(launches_, std::vector<Args>{MeetingDetectNotification::arguments()});
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "armed holders=- devices=-",
                            "prompt us.zoom.xos holders=unavailable devices=9",
                            "latched us.zoom.xos holders=unavailable devices=9",
                        }));
}

TEST_F(MeetingDetectorTest, WithoutARecorderNothingLaunchesYetThePromptCountsAsPosted) {
  std::filesystem::remove(env_.recorderApp());
  detector().start();
  const std::uint32_t zoom = call("zoom");
  settle();
  blip(zoom);
  settle();
  EXPECT_TRUE(launches_.empty());
  // Entry 0 is the "armed" line. The prompt is logged although nothing was launched, and the
  // second burst is latched instead of tried again.
  EXPECT_EQ(logLines().at(1), "prompt us.zoom.xos holders=us.zoom.xos devices=" + mic_);
  EXPECT_EQ(lastLine(), "latched us.zoom.xos holders=us.zoom.xos devices=" + mic_);
}

}  // namespace
}  // namespace klovi::app
