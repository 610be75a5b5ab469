// The output ducker as klovi-app mounts it, on a real PulseAudio daemon
// whose other applications are `paplay` players of a sox tone (levels read
// with `pactl -f json`): a remount and the way out (the shell's quit, as a
// SIGTERM or SIGINT brings it) put a lowered stream back; the real
// klovi-app, started after another ducker was killed with SIGKILL while it
// had a stream lowered, puts that stream back at mount; starting the
// walkthrough again remounts the runtimes the same way. The killed ducker
// is this test binary in a child role. The import hook hands a kept
// recording to the import queue and holds the model only weakly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ggml_model.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/app/app_shell.h"
#include "klovi/gui/quick_notes/voice_capture_mount.h"
#include "klovi/json/parser.h"
#include "klovi/platform/audio_system.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/random.h"
#include "klovi/testing/change_waiter.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/capture/output_ducker.h"
#include "klovi/voice/capture/voice_capture_controller.h"
#include "support/private_bus.h"
#include "support/shell_home.h"
#include "support/stalling_import_runner.h"

namespace klovi::gui::app {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::PulseDaemon;
using klovi::testing::Stdio;

// Args: server, cookie file, state folder. Another instance of the
// application's ducker: lowers every stream, says "ducked" and holds the
// duck until it is killed.
const bool kRoles = klovi::testing::addChildRoles({
    {"app-duck-and-hold",
     [](const std::vector<std::string>& args) {
       static platform::OfflineHttpClient http;
       const platform::Services services{platform::FileSystem::posix(),
                                         platform::Environment::process(), platform::Clock::real(),
                                         http, platform::Random::secure()};
       auto audio = platform::makePulseAudioSystem(args.at(0), "klovi-child", args.at(1));
       voice::OutputDucker::Deps deps = voice::OutputDucker::Deps::live(
           *audio, services, platform::ProcessTable::system(), "/nonexistent/env", args.at(2));
       deps.sleep = [](double) {};
       voice::OutputDucker ducker(std::move(deps), voice::OutputDucker::Config::standard());
       ducker.duck();
       ducker.quiesce();
       std::cout << (ducker.isDucked() ? "ducked" : "not ducked") << std::endl;
       std::string rest;
       std::getline(std::cin, rest);
       return 0;
     }},
});

class OutputDuckerMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.started());
    tone_ = klovi::testing::makeTone(daemon_.dir() + "/tone.wav", 300, 440, 8000);
    auto watch = audio_->watch([this](const platform::AudioEvent&) { changes_.notify(); });
    ASSERT_TRUE(watch);
    watch_ = std::move(*watch);
  }

  // Starts a player named `name` and waits until its stream plays.
  void startPlayer(const std::string& name) {
    daemon_.play("speakers", tone_, {"--client-name=" + name});
    waitFor([&] { return percent(name) >= 0; });
  }

  // Blocks until `ready` holds, checking again on every server event.
  template <typename Ready>
  void waitFor(Ready ready) {
    if (!changes_.waitFor(ready)) FAIL() << "the server never reached the awaited state";
  }

  // The loudest channel of the stream of the player `name`, in percent; -1
  // when it has none.
  double percent(const std::string& name) {
    std::string out;
    EXPECT_EQ(daemon_.pactl({"-f", "json", "list", "sink-inputs"}, &out), 0);
    json::Parser parser;
    auto root = parser.parse(out);
    if (!root || !root->isArray()) return -1;
    for (const json::Node& input : root->elements()) {
      const auto properties = input.find("properties");
      const auto app = properties ? properties->find("application.name") : std::nullopt;
      if (!app || !app->isString() || app->string() != name) continue;
      double loudest = 0;
      for (const auto& member : input.find("volume")->members()) {
        loudest = std::max(loudest, member.value.find("value")->numericValue().value_or(0));
      }
      return std::round(loudest * 1000.0 / 65536.0) / 10.0;
    }
    return -1;
  }

  std::vector<std::string> snapshots(const std::string& stateDir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(stateDir)) {
      const std::string name = entry.path().filename();
      if (name.starts_with("output-volume-snapshot-")) names.push_back(name);
    }
    return names;
  }

  // The model of `home` on the test's own connection to the daemon.
  AppModel::Seams seams(testing::ShellHome& home, klovi::app::ImportJobRunner* runner = nullptr) {
    AppModel::Seams seams = home.seams(runner);
    seams.audio = audio_.get();
    return seams;
  }

  // The model's ducker lowers the player; its ramp runs on the real clock.
  void duckThroughTheModel(AppModel& model) {
    ASSERT_NE(model.outputDucker(), nullptr);
    model.outputDucker()->duck();
    model.outputDucker()->quiesce();
    ASSERT_EQ(percent("music"), 25);
  }

  PulseDaemon daemon_;
  std::unique_ptr<platform::AudioSystem> audio_ =
      platform::makePulseAudioSystem(daemon_.server(), "klovi-test", daemon_.cookieFile());
  std::unique_ptr<platform::AudioWatch> watch_;
  std::string tone_;
  klovi::testing::ChangeWaiter changes_;
};

TEST_F(OutputDuckerMountTest, ARemountPutsTheLoweredStreamBackAndTheNewDuckerServes) {
  startPlayer("music");
  testing::ShellHome home;
  AppModel model(seams(home));
  duckThroughTheModel(model);
  ASSERT_EQ(snapshots(home.stateDir()).size(), 1u);
  voice::OutputDucker* first = model.outputDucker();

  model.mountVoiceCapture();
  EXPECT_EQ(percent("music"), 100);
  EXPECT_TRUE(snapshots(home.stateDir()).empty());
  // A new ducker took over, and it lowers the stream again.
  EXPECT_NE(model.outputDucker(), first);
  duckThroughTheModel(model);
}

TEST_F(OutputDuckerMountTest, StartingTheWalkthroughAgainRemountsTheRuntimesOverRestoredSound) {
  startPlayer("music");
  testing::ShellHome home;
  klovi::testing::writeFile(home.path("home/.config/klovi/env"), "KLOVI_VOICE_CAPTURE=1\n");
  AppModel model(seams(home));
  ASSERT_NE(model.voiceMount(), nullptr);
  const std::weak_ptr<voice::VoiceCaptureController> first = model.stack()->voiceCapture;
  duckThroughTheModel(model);
  voice::OutputDucker* firstDucker = model.outputDucker();

  model.resetWalkthrough();
  // The earlier runtimes ended, their controller with them, and the stream
  // they might have lowered is back up before new ones came.
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(percent("music"), 100);
  EXPECT_TRUE(snapshots(home.stateDir()).empty());
  // One new quick-note runtime over a new controller and a new ducker,
  // which lowers the stream again.
  ASSERT_NE(model.voiceMount(), nullptr);
  EXPECT_FALSE(model.voiceMount()->isTornDown());
  ASSERT_NE(model.stack()->voiceCapture, nullptr);
  EXPECT_NE(model.outputDucker(), firstDucker);
  duckThroughTheModel(model);
}

TEST_F(OutputDuckerMountTest, TheQuitASignalAsksForPutsTheStreamBackAndTheDuckerStaysRetired) {
  startPlayer("music");
  testing::ShellHome home;
  AppModel model(seams(home));
  duckThroughTheModel(model);
  // The shell reads its quit requests from the pipe the signal handlers
  // write one byte to per signal.
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, pipe[0], "unix:path=/nowhere");
  ASSERT_EQ(::write(pipe[1], "\x0f", 1), 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !model.outputDucker()->isDucked(); }, 30000));
  EXPECT_EQ(percent("music"), 100);
  EXPECT_TRUE(snapshots(home.stateDir()).empty());
  // Nothing lowers the sound again while the process ends.
  model.outputDucker()->duck();
  model.outputDucker()->quiesce();
  EXPECT_EQ(percent("music"), 100);
  ::close(pipe[1]);
  ::close(pipe[0]);
}

TEST_F(OutputDuckerMountTest, TheAppPutsBackAtMountWhatAKilledDuckerLeftLowered) {
  startPlayer("music");
  klovi::testing::TempDir tmp;
  for (const char* folder : {"home/.config/klovi", "root/bin", "state", "tmp", "run"}) {
    std::filesystem::create_directories(tmp / folder);
  }
  ::chmod((tmp / "run").c_str(), 0700);
  {
    ChildProcess crashed = ChildProcess::inRole(
        "app-duck-and-hold", {daemon_.server(), daemon_.cookieFile(), tmp / "state"});
    ASSERT_EQ(crashed.readLine(), "ducked\n");
    crashed.kill(SIGKILL);
    EXPECT_EQ(crashed.wait(), 128 + SIGKILL);
  }
  ASSERT_EQ(percent("music"), 25);
  ASSERT_EQ(snapshots(tmp / "state").size(), 1u);

  testing::PrivateBus bus;
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "HOME=" + (tmp / "home"),
                                        "TMPDIR=" + (tmp / "tmp"),
                                        "KLOVI_STATE_DIR=" + (tmp / "state"),
                                        "KLOVI_DEV_REPO=" + (tmp / "root"),
                                        "QT_QPA_PLATFORM=offscreen",
                                        "XDG_RUNTIME_DIR=" + (tmp / "run"),
                                        "PULSE_SERVER=" + daemon_.server(),
                                        bus.envEntry()};
  ChildProcess app(
      {KLOVI_APP},
      ChildOptions{
          .env = env, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::pipe()});
  std::string seen;
  auto await = [&](const std::string& text) {
    for (std::string line = app.readErrLine(); !line.empty(); line = app.readErrLine()) {
      seen += line;
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(await("[app] output volume snapshots swept: 1 restored")) << seen;
  EXPECT_EQ(percent("music"), 100);
  EXPECT_TRUE(snapshots(tmp / "state").empty());
  app.kill(SIGTERM);
  EXPECT_TRUE(await("[app] quitting")) << seen;
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(OutputDuckerMountTest, TheImportHookQueuesAKeptRecordingAndOutlivesNoModel) {
  testing::ShellHome home;
  testing::StallingImportRunner runner;
  const std::string kept = home.path("kept/quicknote-20261216-143005.m4a");
  std::filesystem::create_directories(home.path("kept"));
  klovi::testing::writeFile(kept, "not really audio");
  // The import transcribes it: the speech model is on disk.
  const std::string model = home.home() +
                            "/Documents/huggingface/models/velmarin/sondrel-coreml/"
                            "openai_whisper-large-v3-v20240930_turbo";
  std::filesystem::create_directories(model);
  engine::testing::writeGgmlModel(model + "/ggml-model.bin", engine::testing::narrowShape(), true,
                                  true);
  std::function<bool(const std::string&)> hook;
  {
    AppModel model(seams(home, &runner));
    hook = model.importAudio();
    ASSERT_TRUE(hook);
    EXPECT_TRUE(hook(kept));
    EXPECT_TRUE(model.isImportingKeptAudio(kept));
  }
  EXPECT_FALSE(hook(kept)) << "the model is gone";
}

}  // namespace
}  // namespace klovi::gui::app
