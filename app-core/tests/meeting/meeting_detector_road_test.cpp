// The meeting detector against a real PulseAudio daemon of the test's own,
// with a microphone ("mic", a null source, the default input): calls are
// real clients that name themselves, and bin/klovi-recorder is a script
// that writes down every command line it is started with. Timers run on a
// manual clock. Where two call applications run, their windows are on a
// private Xvfb whose active window (_NET_ACTIVE_WINDOW) this test sets, as
// a window manager would.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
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
#include "klovi/testing/xvfb_server.h"
#include "manual_meeting_timers.h"
#include "script_root.h"
#include "signal_waiter.h"
// Last: Xlib's macros (None, Bool, Status) spoil the headers above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on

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

// Two call applications at once on a desktop of the test's own: Zoom and
// Teams, each a copy of pacat under the program name the application runs
// as, recording from the microphone, with a window of its own.
class MeetingDetectorFrontAppTest : public MeetingDetectorRoadTest {
 protected:
  void SetUp() override {
    if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(xvfb_.started());
    MeetingDetectorRoadTest::SetUp();
    desktop_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(desktop_, nullptr);
    for (const char* program : {"zoom", "teams"}) {
      std::filesystem::copy_file("/usr/bin/pacat", root_.path(program));
    }
  }
  void TearDown() override {
    MeetingDetectorRoadTest::TearDown();
    if (desktop_ != nullptr) XCloseDisplay(desktop_);
  }

  // A call of the application that runs as `program`.
  ChildProcess app(const std::string& program) {
    return ChildProcess({root_.path(program), "--record", "--device=mic",
                         root_.path(program + "-" + std::to_string(++calls_) + ".wav")},
                        {.env = daemon_.env(),
                         .in = klovi::testing::Stdio::discard(),
                         .out = klovi::testing::Stdio::discard()});
  }
  // A top-level window with WM_CLASS and, when given, _NET_WM_PID.
  Window window(const std::string& instance, const std::string& cls, std::optional<pid_t> pid) {
    const Window w =
        XCreateSimpleWindow(desktop_, DefaultRootWindow(desktop_), 0, 0, 80, 60, 0, 0, 0);
    std::string name = instance;
    std::string type = cls;
    XClassHint hint{name.data(), type.data()};
    XSetClassHint(desktop_, w, &hint);
    if (pid) {
      const unsigned long value = static_cast<unsigned long>(*pid);
      XChangeProperty(desktop_, w, XInternAtom(desktop_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    }
    XMapWindow(desktop_, w);
    XSync(desktop_, False);
    return w;
  }
  // The window manager's active window; none: no window is active.
  void activate(std::optional<Window> w) {
    const Atom active = XInternAtom(desktop_, "_NET_ACTIVE_WINDOW", False);
    if (w) {
      const unsigned long value = *w;
      XChangeProperty(desktop_, DefaultRootWindow(desktop_), active, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&value), 1);
    } else {
      XDeleteProperty(desktop_, DefaultRootWindow(desktop_), active);
    }
    XSync(desktop_, False);
  }
  // A fresh detector that reads the window in front through `front` (none:
  // no display answers).
  void detectWith(platform::x11::FrontApp* front) {
    detector_->stop();
    MeetingDetectorOptions options;
    options.frontApp = front;
    detector_ = std::make_unique<MeetingDetector>(
        env_, platform::FileSystem::posix(), *audio_, platform::ProcessTable::system(), timers_,
        NotesDrainNotifier::launcher({{"PATH", "/usr/bin:/bin"}}), options);
  }

  klovi::testing::XvfbServer xvfb_;
  Display* desktop_ = nullptr;
};

TEST_F(MeetingDetectorFrontAppTest, OfTwoCallsThePromptIsForTheOneInFront) {
  std::unique_ptr<platform::x11::FrontApp> front = platform::x11::openXFrontApp(xvfb_.display());
  ASSERT_NE(front, nullptr);
  enum class TeamsWindow { namedByClass, namedByProcess };
  const struct {
    const char* name;
    TeamsWindow teamsWindow;
    bool teamsActive;
    bool display;
    std::string prompted;
  } cases[] = {
      {"Teams in front, its window's class known", TeamsWindow::namedByClass, true, true,
       "com.microsoft.teams2"},
      {"Teams in front, known by its window's process", TeamsWindow::namedByProcess, true, true,
       "com.microsoft.teams2"},
      // Both hold the microphone alike: the first of the conferencing list.
      {"no window active", TeamsWindow::namedByProcess, false, true, "us.zoom.xos"},
      {"Teams in front, no display to say so", TeamsWindow::namedByProcess, true, false,
       "us.zoom.xos"},
  };
  std::size_t launched = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detectWith(c.display ? front.get() : nullptr);
    detector_->start();
    ChildProcess zoom = app("zoom");
    ChildProcess teams = app("teams");
    const Window zoomWindow = window("zoom", "zoom", zoom.pid());
    const Window teamsWindow = c.teamsWindow == TeamsWindow::namedByClass
                                   ? window("teams-for-linux", "teams-for-linux", std::nullopt)
                                   : window("stand-in", "Stand-in", teams.pid());
    activate(c.teamsActive ? std::optional<Window>(teamsWindow) : std::nullopt);
    settleWhen([](const MeetingInputObservation& o) {
      // The attribution is a value: the holders live as long as it does.
      const MicAttribution attribution = o.attribution();
      const AppIdSet* holders = attribution.namedHolders();
      return holders != nullptr && holders->size() == 2 && !o.runningDevices().empty();
    });
    std::vector<Args> all = launches(++launched);
    ASSERT_EQ(all.size(), launched);
    EXPECT_EQ(all.back(), MeetingDetectNotification::arguments());
    EXPECT_EQ(logLines().back(), "prompt " + c.prompted +
                                     " holders=com.microsoft.teams2,us.zoom.xos devices=" + mic());

    // The prompt goes with the detector, before the next one's comes.
    detector_->stop();
    all = launches(++launched);
    ASSERT_EQ(all.size(), launched);
    EXPECT_EQ(all.back().front(), "--withdraw-meeting-prompt");
    hangUp(zoom);
    hangUp(teams);
    XDestroyWindow(desktop_, zoomWindow);
    XDestroyWindow(desktop_, teamsWindow);
    activate(std::nullopt);
    // The next case starts over an idle microphone.
    ASSERT_TRUE(testing::runUntil([&] {
      const MeetingInputObservation seen = observer_->observeInputActivity();
      return !seen.micIsLive() && seen.processes() && seen.processes()->empty();
    }));
  }
}

}  // namespace
}  // namespace klovi::app
