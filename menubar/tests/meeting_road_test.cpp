// The meeting road from the panel: the real helper under a private X server
// and session bus, its menu clicked over the bus, the bundle's real
// record-start and record-stop (the build's staged resource root) driving
// the real klovi-recorder on a PulseAudio daemon of the test's own. The
// application is a stand-in copied as klovi-app in the same desktop
// session.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "support/helper_desktop.h"
#include "support/panel.h"

namespace klovi::menubar {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

class MeetingRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    desktop_.emplace();
    ASSERT_TRUE(desktop_->ready());
    ASSERT_TRUE(sound_.started());
  }
  void TearDown() override {
    // Each stop set the pipeline going in a session of its own; it would
    // wait hours for a speech model that never comes.
    for (pid_t group : pipelines_) ::kill(-group, SIGKILL);
  }

  // The sound server's address, as the recorder needs it.
  std::vector<std::string> soundEnv() const {
    std::vector<std::string> env;
    for (const std::string& entry : sound_.env()) {
      if (entry.starts_with("PULSE_SERVER=") || entry.starts_with("XDG_RUNTIME_DIR=")) {
        env.push_back(entry);
      }
    }
    env.push_back("KLOVI_AUDIO_DIR=" + desktop_->root() + "/recordings");
    // A model fetch fails at once on a closed loopback port: no network.
    env.push_back("HF_ENDPOINT=http://127.0.0.1:9");
    return env;
  }
  std::string state(const char* name) const { return desktop_->state() + "/" + name; }
  // Notes the pipeline a stop set going, to end it with the test.
  void notePipeline() {
    if (!std::filesystem::exists(state("pipeline-status"))) return;
    const std::string text = klovi::testing::readFile(state("pipeline-status"));
    if (text.starts_with("pid=")) pipelines_.push_back(std::stoi(text.substr(4)));
  }
  // Whether `name` leaves the state folder, woken by each entry it loses;
  // false when none goes for 30 s. The item stops saying "Recording" as the
  // recorder ends, a moment before record-stop removes recording-state.
  bool waitGone(const char* name) const {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0) return false;
    ::inotify_add_watch(watch, desktop_->state().c_str(), IN_DELETE | IN_MOVED_FROM);
    bool gone = false;
    for (;;) {
      if (!std::filesystem::exists(state(name))) {
        gone = true;
        break;
      }
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, 30'000) <= 0) break;
      char events[4096];
      if (::read(watch, events, sizeof events) < 0) break;
    }
    ::close(watch);
    return gone;
  }
  static std::string toolTip(testing::Panel& panel) { return panel.toolTip().value_or(""); }
  // Whether the row `label` is there and enabled as `enabled` says.
  static bool rowIs(testing::Panel& panel, const std::string& label, bool enabled) {
    const auto row = panel.row(label);
    return row && row->enabled == enabled;
  }

  std::optional<testing::HelperDesktop> desktop_;
  klovi::testing::PulseDaemon sound_;
  std::vector<pid_t> pipelines_;
};

TEST_F(MeetingRoadTest, StartRecordsStopEndsItAndQuitStopsTheRecordingAndTheApplication) {
  ASSERT_TRUE(desktop_->startWatcher());
  // The application, in the helper's desktop session.
  const std::string app = desktop_->root() + "/install/bin/klovi-app";
  std::filesystem::create_directories(desktop_->root() + "/install/bin");
  std::filesystem::copy_file(KLOVI_MENUBAR_TEST_STANDIN, app);
  ChildProcess application(
      {app}, ChildOptions{.env = std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" +
                                                          desktop_->busAddress()},
                          .in = Stdio::discard()});
  ASSERT_EQ(application.readLine(), "ready\n");

  ChildProcess helper = desktop_->startHelper(KLOVI_MENUBAR_BINARY, soundEnv());
  const auto item = desktop_->nextItem();
  ASSERT_TRUE(item.has_value());
  testing::Panel panel(desktop_->busAddress(), *item);
  ASSERT_TRUE(panel.waitFor([&] { return toolTip(panel) == "Idle"; })) << toolTip(panel);

  ASSERT_TRUE(panel.click(std::string("Start recording")));
  ASSERT_TRUE(panel.waitFor([&] { return toolTip(panel).starts_with("Recording"); }))
      << toolTip(panel) << "\n"
      << klovi::testing::readFile(state("transcribe.log"));
  EXPECT_NE(klovi::testing::readFile(state("recording-state")).find("marker=TRANSCRIPT_PENDING_"),
            std::string::npos);
  ASSERT_TRUE(panel.waitFor([&] { return rowIs(panel, "Stop recording", true); }));
  ASSERT_TRUE(panel.click(std::string("Stop recording")));
  ASSERT_TRUE(panel.waitFor([&] { return !toolTip(panel).starts_with("Recording"); }))
      << toolTip(panel);
  EXPECT_TRUE(waitGone("recording-state"));
  notePipeline();

  // Quit while recording: the recording stops first, then the application
  // is asked to quit, then the helper ends.
  ASSERT_TRUE(panel.waitFor([&] { return rowIs(panel, "Start recording", true); }));
  ASSERT_TRUE(panel.click(std::string("Start recording")));
  ASSERT_TRUE(panel.waitFor([&] {
    return panel.row("Stop recording and quit Klovi").has_value() &&
           rowIs(panel, "Start recording", false) && rowIs(panel, "Stop recording", true);
  })) << toolTip(panel)
      << "\n"
      << klovi::testing::readFile(state("transcribe.log"));
  ASSERT_TRUE(panel.click(std::string("Stop recording and quit Klovi")));
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_EQ(application.wait(), 128 + SIGTERM);
  EXPECT_FALSE(std::filesystem::exists(state("recording-state")));
  notePipeline();
}

}  // namespace
}  // namespace klovi::menubar
