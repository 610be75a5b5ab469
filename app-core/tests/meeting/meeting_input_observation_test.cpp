// Whether the microphone is live and who holds it, from observations built
// by hand and from the in-memory sound server; the names clients declare
// mapped onto application ids.
#include "klovi/app/meeting/meeting_input_observation.h"

#include <gtest/gtest.h>

#include "klovi/app/meeting/meeting_audio_observer.h"
#include "klovi/platform/mem_audio_system.h"

namespace klovi::app {
namespace {

using Records = std::vector<MicProcessRecord>;
// The second field has three states: recording, not recording, and unknown when empty. The first
// is the application id, empty when the process has no known name.
const MicProcessRecord kRunningZoom{"us.zoom.xos", true};
const MicProcessRecord kIdle{std::nullopt, false};
const MicProcessRecord kUnknown{std::nullopt, std::nullopt};

TEST(MeetingInputObservationTest, LivenessAndAttributionFollowTheProcessesFirst) {
  // A running process makes the microphone live even without a device, and a list of only idle
  // ones makes it idle even with device 4 running. With an unknown process or an empty list, the
  // device decides. Holders are named only when every process could be told; in the last row the
  // missing and the empty name merge into one unnamed holder.
  const struct {
    const char* what;
    MeetingInputObservation observation;
    bool live;
    MicAttribution attribution;
  } cases[] = {
      {"no process list, a device runs", MeetingInputObservation({4}, std::nullopt), true,
       MicAttribution::unavailable()},
      {"nothing at all", MeetingInputObservation::idle(), false, MicAttribution::unavailable()},
      {"every process idle overrides a running device",
       MeetingInputObservation({4}, Records{kIdle}), false, MicAttribution::unavailable()},
      {"one process cannot be told", MeetingInputObservation({4}, Records{kRunningZoom, kUnknown}),
       true, MicAttribution::unavailable()},
      {"an unknown process without a running device",
       MeetingInputObservation({}, Records{kUnknown, kIdle}), false, MicAttribution::unavailable()},
      {"an empty process list", MeetingInputObservation({4}, Records{}), true,
       MicAttribution::unavailable()},
      {"a named and an unnamed holder",
       MeetingInputObservation({}, Records{kRunningZoom, kIdle, {std::nullopt, true}, {"", true}}),
       true, MicAttribution::holders({"us.zoom.xos", MeetingAppAllowlist::unnamedHolder()})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.observation.micIsLive(), c.live) << c.what;
    EXPECT_TRUE(c.observation.attribution() == c.attribution) << c.what;
  }
}

TEST(MeetingInputObservationTest, DevicesAreSortedOnceAndBounded) {
  EXPECT_EQ(MeetingInputObservation({7, 3, 7}).runningDevices(),
            (std::vector<std::uint32_t>{3, 7}));
  // Together these hold the 71 distinct ids 0 to 70, some twice and mostly in descending order.
  // The result is 1 to 64: zero is dropped, duplicates count once, and the lowest ids survive the
  // cap of 64, not the first to arrive.
  std::vector<std::uint32_t> many{0, 0, 5, 5};
  for (std::uint32_t id = 70; id >= 1; --id) many.push_back(id);
  const auto bounded = boundedDeviceSet(many);
  ASSERT_EQ(bounded.size(), 64u);
  EXPECT_EQ(*bounded.begin(), 1u);
  EXPECT_EQ(*bounded.rbegin(), 64u);
}

TEST(MeetingAppIdTest, ClientsAreNamedFromTheTableThenWhatTheyDeclare) {
  // A binary missing from the table falls back to the declared application id, which may itself be
  // in the table: us.zoom.Zoom becomes us.zoom.xos, while org.example.Call stays as it is. Without
  // a declared id the binary's own name is used, and with neither there is no id.
  const struct {
    const char* binary;
    const char* applicationId;
    std::optional<std::string> id;
  } cases[] = {
      {"zoom", "", "us.zoom.xos"},
      {"firefox-esr", "", "org.mozilla.firefox"},
      {"klovi-recorder", "", "com.brenlow.klovi.recorder"},
      {"python3", "us.zoom.Zoom", "us.zoom.xos"},
      {"python3", "org.example.Call", "org.example.Call"},
      {"parecord", "", "parecord"},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meetingAppIdFor(c.binary, c.applicationId), c.id)
        << c.binary << " " << c.applicationId;
  }
}

// A stand-in table of processes: only ownProcesses() is asked.
class ListedProcesses final : public platform::ProcessTable {
 public:
  explicit ListedProcesses(std::vector<std::string> executables)
      : executables_(std::move(executables)) {}
  std::vector<platform::ProcessInfo> ownProcesses() override {
    std::vector<platform::ProcessInfo> all;
    pid_t pid = 100;
    // Process ids count up from 100 in list order, so the three executables of the fixture get
    // 100, 101 and 102.
    for (const auto& exe : executables_) all.push_back({pid++, exe, false, 0});
    return all;
  }
  // The remaining overrides only satisfy the interface: no start time is known, signals report
  // success without sending anything, and a launch fails as not found.
  std::optional<double> startedAt(pid_t) override { return std::nullopt; }
  std::expected<void, platform::Error> signal(pid_t, double, int) override { return {}; }
  std::expected<pid_t, platform::Error> launchDetached(const std::string&,
                                                       const std::vector<std::string>&) override {
    return std::unexpected(platform::Error::notFound("launch"));
  }

 private:
  std::vector<std::string> executables_;
};

class MeetingAudioObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_.addOutput(
        {"speakers", "Speakers", 0, {platform::SampleFormat::float32le, 48000, 2}, ""});
    audio_.addInput({"mic", "Microphone", 0, {platform::SampleFormat::float32le, 48000, 1}, ""});
    // The server assigns the index when the input is added, so it can only be read after that.
    mic_ = audio_.input("mic")->index;
  }
  // With recording set to false the stream exists but is paused, which the observer must tell
  // apart from one that holds the microphone.
  std::uint32_t record(const std::string& input, const std::string& binary, bool recording = true) {
    platform::AudioRecording stream;
    stream.input = input;
    stream.binary = binary;
    stream.recording = recording;
    return audio_.record(stream);
  }

  platform::MemAudioSystem audio_;
  // Full paths, as a process table gives them. The shell in the middle has no place among the
  // known applications and must be left out of the result.
  ListedProcesses processes_{
      {"/opt/zoom/zoom", "/usr/bin/bash", "/usr/lib/firefox-esr/firefox-esr"}};
  // Built from the two members above, so it has to stay declared after them.
  MeetingAudioObserver observer_{audio_, processes_};
  std::uint32_t mic_ = 0;
};

TEST_F(MeetingAudioObserverTest, AStreamOnTheMicrophoneHoldsItAndRunsTheDevice) {
  // With a server but no streams the process list is present and empty, which differs from the
  // missing list a lost server gives.
  EXPECT_EQ(observer_.observeInputActivity(), MeetingInputObservation({}, Records{}));
  record("mic", "zoom");
  record("speakers.monitor", "klovi-recorder");  // the system audio is no microphone
  record("mic", "klovi-recorder", /*recording=*/false);
  const MeetingInputObservation seen = observer_.observeInputActivity();
  // Three streams give three records in the order they were added. The monitor stream and the
  // paused one both come out as idle and unnamed, so zoom is the only holder and the microphone
  // the only running device.
  EXPECT_EQ(seen, MeetingInputObservation({mic_}, Records{kRunningZoom, kIdle, kIdle}));
  EXPECT_TRUE(seen.micIsLive());
  EXPECT_TRUE(seen.attribution() == MicAttribution::holders({"us.zoom.xos"}));
  EXPECT_EQ(observer_.inputCapableDevices(), (std::vector<std::uint32_t>{mic_}));
}

TEST_F(MeetingAudioObserverTest, AStreamOnlyOnAMonitorLeavesTheMicrophoneIdle) {
  record("speakers.monitor", "zoom");
  // The stream is recording here, so it is the monitor source alone that keeps it from counting as
  // microphone use.
  const MeetingInputObservation seen = observer_.observeInputActivity();
  EXPECT_FALSE(seen.micIsLive());
  EXPECT_TRUE(seen.runningDevices().empty());
}

TEST_F(MeetingAudioObserverTest, ALostServerGivesNoDevicesAndNoProcessList) {
  record("mic", "zoom");
  audio_.loseConnection();
  EXPECT_EQ(observer_.observeInputActivity(), MeetingInputObservation::idle());
  // An empty optional says the devices could not be read; an empty list would claim that there are
  // none.
  EXPECT_EQ(observer_.inputCapableDevices(), std::nullopt);
}

TEST_F(MeetingAudioObserverTest, RunningApplicationsAreTheProcessesTheTableKnows) {
  const RunningApps apps = observer_.runningApplications();
  // Paths are reduced to known applications, so /usr/lib/firefox-esr/firefox-esr appears under
  // Firefox's id. Nothing tells which one is in front, so frontmost stays empty.
  EXPECT_EQ(apps.running, (AppIdSet{"org.mozilla.firefox", "us.zoom.xos"}));
  EXPECT_EQ(apps.frontmost, std::nullopt);
}

}  // namespace
}  // namespace klovi::app
