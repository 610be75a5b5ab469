// klovi-app's speech engines as the program runs them: the real klovi-app
// on the offscreen platform over a temporary home and installation whose
// klovi-engine is the build's, a speech model generated in that home, and a
// private session bus. The warm engine is a `transcribe --serve` child of
// the application, found in /proc by an environment entry only the
// application's run holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ggml_model.h"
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

// Live (not zombie) processes whose environment holds `entry` and whose
// arguments hold `argument`.
std::vector<pid_t> processesWith(const std::string& entry, const std::string& argument) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(proc.path() / "stat");
    std::string statLine;
    std::getline(stat, statLine);
    const auto close = statLine.rfind(')');
    if (close == std::string::npos || close + 2 >= statLine.size()) continue;
    if (statLine[close + 2] == 'Z' || statLine[close + 2] == 'X') continue;
    auto holds = [&](const char* file, const std::string& wanted) {
      std::ifstream in(proc.path() / file, std::ios::binary);
      std::string item;
      while (std::getline(in, item, '\0')) {
        if (item == wanted) return true;
      }
      return false;
    };
    if (holds("environ", entry) && holds("cmdline", argument)) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

class AppSpeechEnginesTest : public ::testing::Test {
 protected:
  AppSpeechEnginesTest() {
    for (const char* folder : {"home/.config/klovi", "root/bin", "state", "tmp"}) {
      std::filesystem::create_directories(tmp_ / folder);
    }
    std::filesystem::create_directories(tmp_ / "run");
    ::chmod((tmp_ / "run").c_str(), 0700);
    std::filesystem::create_symlink(KLOVI_ENGINE_BINARY, tmp_ / "root/bin/klovi-engine");
    const std::filesystem::path model =
        tmp_ /
        "home/Documents/huggingface/models/velmarin/sondrel-coreml/openai_whisper-tiny/"
        "ggml-model.bin";
    std::filesystem::create_directories(model.parent_path());
    klovi::engine::testing::writeGgmlModel(model.string(), klovi::engine::testing::narrowShape(),
                                           true, klovi::engine::testing::GgmlSteering::oneWord);
    // The one-time switch-on of voice capture has run: the settings file
    // alone says whether it is on.
    klovi::testing::writeFile(tmp_ / "home/.config/klovi/user-defaults.json",
                              "{\"voiceCapture.flipMigration.v1\":true}");
  }

  void writeSettings(const std::string& text) {
    klovi::testing::writeFile(tmp_ / "home/.config/klovi/env",
                              "export SONDREL_MODEL=\"tiny\"\nexport LANGUAGE=\"en\"\n" + text);
  }
  std::string runEntry() const { return "KLOVI_TEST_APP_RUN=" + tmp_.path(); }

  ChildProcess start() const {
    const std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "HOME=" + (tmp_ / "home"), "TMPDIR=" + (tmp_ / "tmp"),
        "KLOVI_STATE_DIR=" + (tmp_ / "state"), "KLOVI_DEV_REPO=" + (tmp_ / "root"),
        "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (tmp_ / "run"), bus_.envEntry(),
        // A hub that cannot be reached: nothing reaches out of the machine.
        "HF_ENDPOINT=http://127.0.0.1:1", runEntry()};
    return ChildProcess(
        {KLOVI_APP},
        ChildOptions{
            .env = env, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::pipe()});
  }

  // The application's warm engines once there is one, or none after 60 s.
  std::vector<pid_t> awaitWarmEngine() const {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<pid_t> found;
    while ((found = processesWith(runEntry(), "--serve")).empty() &&
           std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::yield();
    }
    return found;
  }

  // SIGTERM ends the app with status 0 once its engines have stopped, and
  // no klovi-engine it started is left.
  void quitAndExpectNoEngineLeft(ChildProcess& app) {
    app.kill(SIGTERM);
    EXPECT_TRUE(log_.await(app, "[app] quitting")) << log_.text();
    EXPECT_EQ(app.wait(), 0);
    EXPECT_EQ(processesWith(runEntry(), "transcribe"), std::vector<pid_t>{}) << log_.text();
  }

  klovi::testing::TempDir tmp_;
  testing::PrivateBus bus_;
  testing::AppLog log_;
};

TEST_F(AppSpeechEnginesTest, DictationOnKeepsAWarmEngineThatEndsBeforeTheAppQuits) {
  writeSettings("KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\n");
  ChildProcess app = start();
  // The start-up lines come before the window is ready.
  ASSERT_TRUE(log_.await(app, "[app] ready")) << log_.text();
  ASSERT_TRUE(log_.said("[app] start-up: speech engines (dictation on: warm engine requested)"))
      << log_.text();
  ASSERT_TRUE(log_.await(app, "[app] warm engine requested")) << log_.text();
  const std::vector<pid_t> warm = awaitWarmEngine();
  ASSERT_EQ(warm.size(), 1u) << log_.text();
  app.kill(SIGTERM);
  EXPECT_TRUE(log_.await(app, "[app] speech engines stopped")) << log_.text();
  EXPECT_TRUE(log_.await(app, "[app] quitting")) << log_.text();
  EXPECT_EQ(app.wait(), 0);
  EXPECT_EQ(processesWith(runEntry(), "transcribe"), std::vector<pid_t>{}) << log_.text();
}

TEST_F(AppSpeechEnginesTest, NoWarmEngineStartsUnlessDictationAsksForOne) {
  struct Case {
    const char* settings;
    const char* startLine;
    const char* taken;  // the line once the engine took the request; none when none is made
  };
  const Case cases[] = {
      {"", "[app] start-up: speech engines off (voice capture is switched off)", nullptr},
      {"KLOVI_DICTATION=1\n", "[app] start-up: speech engines off (voice capture is switched off)",
       nullptr},
      {"KLOVI_VOICE_CAPTURE=1\n", "[app] start-up: speech engines (dictation off: no warm engine)",
       nullptr},
      {"KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\nKLOVI_WARM_ENGINE_IDLE_SECONDS=0\n",
       "[app] start-up: speech engines (dictation on: warm engine requested)",
       "[app] warm engine requested"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    log_ = {};
    writeSettings(c.settings);
    ChildProcess app = start();
    ASSERT_TRUE(log_.await(app, "[app] ready")) << log_.text();
    EXPECT_TRUE(log_.said(c.startLine)) << log_.text();
    if (c.taken != nullptr && log_.said(c.startLine)) {
      ASSERT_TRUE(log_.await(app, c.taken)) << log_.text();
    }
    // No request was made, or it was taken and armed nothing: no server is
    // starting either.
    EXPECT_EQ(processesWith(runEntry(), "--serve"), std::vector<pid_t>{}) << log_.text();
    quitAndExpectNoEngineLeft(app);
  }
}

}  // namespace
}  // namespace klovi::gui::app
