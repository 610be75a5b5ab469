// One meeting through the record bar with the bundle's own record-start and
// record-stop, the real klovi-recorder on a PulseAudio daemon the test
// starts, speech played into both tracks, and the processing pipeline with
// a generated speech model and summaries off: recording (with its marker),
// then processing, then the completed run whose note the bar opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "ggml_model.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/imports/run_marker.h"
#include "klovi/app/record_bar/record_bar_model.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/temp_dir.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;

class RecordBarRoadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon_.started()); }

  // What the scripts and the recorder see: a temporary home, no hub to
  // fetch from, and the test's sound server.
  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env = {{"HOME", home()},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"LANG", "C.UTF-8"},
                                              {"TMPDIR", dir_.path()},
                                              {"HF_ENDPOINT", "http://127.0.0.1:1"}};
    for (const std::string& entry : daemon_.env()) {
      const auto eq = entry.find('=');
      const std::string key = entry.substr(0, eq);
      if (key == "PULSE_SERVER" || key == "XDG_RUNTIME_DIR") env[key] = entry.substr(eq + 1);
    }
    return env;
  }
  std::string home() const { return dir_ / "home"; }
  std::string vault() const { return dir_ / "vault"; }

  void command(RecordBarModel& bar, bool start) {
    bool done = false;
    if (start) {
      bar.startRecording([&] { done = true; });
    } else {
      bar.stopRecording([&] { done = true; });
    }
    ASSERT_TRUE(testing::runUntil([&] { return done; }));
  }

  klovi::testing::TempDir dir_;
  klovi::testing::PulseDaemon daemon_;
  platform::Clock& clock_ = platform::Clock::real();
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
};

TEST_F(RecordBarRoadTest, StartStopProcessingAndTheCompletedRunsNote) {
  fs::create_directories(home() + "/.config/klovi");
  fs::create_directories(vault() + "/.obsidian");
  fs::create_directories(dir_ / "recordings");
  const std::string model = home() +
                            "/Documents/huggingface/models/velmarin/sondrel-coreml/"
                            "openai_whisper-tiny/ggml-model.bin";
  fs::create_directories(fs::path(model).parent_path());
  engine::testing::writeGgmlModel(model, engine::testing::narrowShape(), true, true);
  AppEnvironment env(KLOVI_RESOURCE_ROOT, home() + "/.local/state/klovi", home());
  klovi::testing::writeFile(env.configEnvPath,
                            "AUTO_STOP_SILENCE_SECONDS=0\nSUMMARIZE_ENABLED=0\n"
                            "SONDREL_MODEL=tiny\nKLOVI_AUDIO_DIR=" +
                                (dir_ / "recordings") + "\n");
  klovi::testing::writeFile(
      home() + "/.config/klovi/destinations.json",
      R"({"defaults":{"import":"vault","meeting":"vault"},"profiles":[{"config":{"vault_path":")" +
          vault() +
          R"("},"connector":"obsidian","display_name":"Vault","profile_id":"vault"}],"v":1})");
  platform::FixedEnvironment system(environment(), home());
  RecordBarModel bar(env, {platform::FileSystem::posix(), system, clock_,
                           platform::TimeZone::system(system), refusals_});

  command(bar, true);
  EXPECT_FALSE(bar.actionError()) << *bar.actionError();
  ASSERT_EQ(bar.state().kind, RecordBarState::Kind::recording);
  ASSERT_TRUE(bar.state().marker);
  EXPECT_TRUE(RunMarker::isRecording(*bar.state().marker)) << *bar.state().marker;
  EXPECT_TRUE(bar.state().elapsed);
  const std::string marker = *bar.state().marker;

  const pid_t others = daemon_.play(
      "speakers",
      klovi::testing::makeSpeech(dir_ / "others.wav", "We will ship the release on Friday."));
  const pid_t me = daemon_.play(
      "microphone", klovi::testing::makeSpeech(dir_ / "me.wav",
                                               "Anna will write the migration guide by Thursday."));
  EXPECT_EQ(daemon_.waitPlayer(others), 0);
  EXPECT_EQ(daemon_.waitPlayer(me), 0);

  command(bar, false);
  EXPECT_FALSE(bar.actionError()) << *bar.actionError();
  // Stopped, the recording is being processed until the pipeline ends.
  EXPECT_EQ(bar.state().kind, RecordBarState::Kind::processing);

  // The bar polls until the pipeline has written the run file.
  bar.startPolling();
  bool atRest = false;
  for (int guard = 0; guard < 12 && !atRest; ++guard) {
    atRest = testing::runUntil([&] { return bar.state().isAtRest(); });
  }
  bar.stopPolling();
  ASSERT_TRUE(atRest);
  ASSERT_EQ(bar.state().kind, RecordBarState::Kind::completed) << bar.state().message;
  EXPECT_TRUE(fs::exists(env.stateDir + "/runs/" + marker + ".json"));

  // The note opens through the delivery program's answer for its receipt.
  std::optional<std::string> url;
  bool opened = false;
  bar.openNoteURL([&](std::optional<std::string> answer) {
    url = std::move(answer);
    opened = true;
  });
  ASSERT_TRUE(testing::runUntil([&] { return opened; }));
  ASSERT_TRUE(url) << (bar.actionError() ? *bar.actionError() : "");
  EXPECT_TRUE(url->starts_with("obsidian://open?")) << *url;
}

}  // namespace
}  // namespace klovi::app
