// klovi-app's quit ends a quick-note recorder it left running: the real
// klovi-app on the offscreen platform over a temporary home and
// installation, a quick-note lock naming the application as its owner and a
// program named klovi-recorder as its recorder, and SIGTERM as the quit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "support/app_log.h"
#include "support/private_bus.h"

namespace klovi::gui::app {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

class AppQuitRecorderTest : public ::testing::Test {
 protected:
  AppQuitRecorderTest() {
    for (const char* folder : {"home/.config/klovi", "root/bin", "state", "tmp", "bin"}) {
      std::filesystem::create_directories(tmp_ / folder);
    }
    std::filesystem::create_directories(tmp_ / "run");
    ::chmod((tmp_ / "run").c_str(), 0700);
    std::filesystem::create_symlink(KLOVI_ENGINE_BINARY, tmp_ / "root/bin/klovi-engine");
    // What the process table shows of a recorder: a program of that name.
    std::filesystem::copy_file("/bin/sleep", tmp_ / "bin/klovi-recorder");
  }

  ChildProcess startApp() const {
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                          "HOME=" + (tmp_ / "home"),
                                          "TMPDIR=" + (tmp_ / "tmp"),
                                          "KLOVI_STATE_DIR=" + (tmp_ / "state"),
                                          "KLOVI_DEV_REPO=" + (tmp_ / "root"),
                                          "QT_QPA_PLATFORM=offscreen",
                                          "XDG_RUNTIME_DIR=" + (tmp_ / "run"),
                                          bus_.envEntry()};
    return ChildProcess(
        {KLOVI_APP},
        ChildOptions{
            .env = env, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::pipe()});
  }
  ChildProcess startRecorder() const {
    return ChildProcess({tmp_ / "bin/klovi-recorder", "600"},
                        ChildOptions{.in = Stdio::discard(), .out = Stdio::discard()});
  }

  klovi::testing::TempDir tmp_;
  testing::PrivateBus bus_;
  testing::AppLog log_;
};

TEST_F(AppQuitRecorderTest, AQuitEndsTheQuickNoteRecorderTheAppOwnsAndWritesWhy) {
  ChildProcess app = startApp();
  ASSERT_TRUE(log_.await(app, "[app] ready")) << log_.text();
  ChildProcess recorder = startRecorder();
  klovi::testing::writeFile(
      tmp_ / "state/quicknote.lock",
      std::to_string(app.pid()) + "\nrecorder=" + std::to_string(recorder.pid()) + "\n");
  app.kill(SIGTERM);
  EXPECT_TRUE(log_.await(app, "[app] quitting")) << log_.text();
  EXPECT_EQ(app.wait(), 0);
  // The record is written before the signal is sent.
  const std::string ended = std::filesystem::exists(tmp_ / "state/quicknote-ended")
                                ? klovi::testing::readFile(tmp_ / "state/quicknote-ended")
                                : std::string();
  if (ended.empty()) recorder.kill(SIGKILL);  // nothing stopped it: no ten-minute wait
  EXPECT_EQ(recorder.wait(), 128 + SIGTERM);
  EXPECT_NE(ended.find("reason=crash-recovery\n"), std::string::npos) << ended;
  EXPECT_NE(ended.find("recorder=" + std::to_string(recorder.pid()) + "\n"), std::string::npos)
      << ended;
  EXPECT_NE(ended.find("by_pid=" + std::to_string(app.pid()) + "\n"), std::string::npos) << ended;
}

// Another process's capture is its own: the quit leaves its recorder alone.
TEST_F(AppQuitRecorderTest, AQuitLeavesTheRecorderOfAnotherOwnersCaptureAlone) {
  ChildProcess app = startApp();
  ASSERT_TRUE(log_.await(app, "[app] ready")) << log_.text();
  ChildProcess recorder = startRecorder();
  ChildProcess owner({"/bin/sleep", "600"}, ChildOptions{.in = Stdio::discard()});
  klovi::testing::writeFile(
      tmp_ / "state/quicknote.lock",
      std::to_string(owner.pid()) + "\nrecorder=" + std::to_string(recorder.pid()) + "\n");
  app.kill(SIGTERM);
  EXPECT_TRUE(log_.await(app, "[app] quitting")) << log_.text();
  EXPECT_EQ(app.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "state/quicknote-ended"));
  recorder.kill(SIGKILL);
  EXPECT_EQ(recorder.wait(), 128 + SIGKILL);  // it was still running
}

}  // namespace
}  // namespace klovi::gui::app
