// `klovi-engine transcribe --await-input <out.json>` run as a real child
// process: it loads the model first, then waits for the recording's path on
// standard input; a closed input cancels, bad path lines fail, and the
// model-load lock it holds all along keeps a job server from starting.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine_model_fixture.h"
#include "klovi/platform/process_table.h"
#include "klovi/testing/file_contents.h"
#include "klovi/transcription/transcript.h"
#include "lock_holder.h"
#include "parked_threads.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;
using klovi::testing::ChildProcess;

const std::string kPreparing = "klovi-model-phase: preparing\n";
const std::string kReady = "klovi-model-phase: ready\n";
const std::string kNotPreloading =
    "transcribe: the model-load lock is held by another klovi-engine — not pre-loading\n";

class TranscribeAwaitInputTest : public testing::EngineModelFixture {
 protected:
  void SetUp() override {
    EngineModelFixture::SetUp();
    installModel();
  }
  std::string meeting() { return spokenRecording("meeting.m4a"); }
  std::vector<std::string> awaiting() const {
    return {KLOVI_ENGINE_BINARY, "transcribe", "--await-input", path("out.json")};
  }
};

TEST_F(TranscribeAwaitInputTest, TranscribesThePathThatArrivesOnceTheModelIsReady) {
  const std::string audio = meeting();
  ChildProcess engine = startEngine(awaiting());
  EXPECT_EQ(engine.readErrLine(), kPreparing);
  EXPECT_EQ(engine.readErrLine(), kReady);
  // Started again with its workers' settings, it still goes by its name.
  EXPECT_EQ(klovi::platform::readProcFile("/proc/" + std::to_string(engine.pid()) + "/comm"),
            "klovi-engine\n");
  // Waiting for its path, it holds the lock: a job server cannot start.
  {
    ChildProcess server = startEngine({KLOVI_ENGINE_BINARY, "transcribe", "--serve"});
    EXPECT_EQ(server.readToEnd(), "");
    EXPECT_EQ(server.readErrToEnd(), kNotPreloading);
    EXPECT_EQ(server.wait(), 3);
  }
  EXPECT_FALSE(fs::exists(path("out.json")));
  ASSERT_TRUE(engine.send("  " + audio + " \r\n/second/path/is/ignored.m4a\n"));
  EXPECT_EQ(engine.readErrToEnd(), "");
  EXPECT_EQ(engine.readToEnd(), "");
  EXPECT_EQ(engine.wait(), 0);
  EXPECT_TRUE(Transcript::decode(klovi::testing::readFile(path("out.json"))).has_value());
}

TEST_F(TranscribeAwaitInputTest, EndsWithoutTranscribingWhenNoUsablePathArrives) {
  struct Case {
    const char* name;
    std::string input;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"input closed", "",
       "transcribe: input stream closed before an audio path arrived — capture cancelled\n", 0},
      {"blank line", "   \n", "transcribe: emptyPath\n", 1},
      {"too long", std::string(5000, 'a'), "transcribe: pathTooLong\n", 1},
      {"no such recording", path("gone.m4a") + "\n",
       "transcribe: audio file not found: " + path("gone.m4a") + "\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess engine = startEngine(awaiting());
    EXPECT_EQ(engine.readErrLine(), kPreparing);
    EXPECT_EQ(engine.readErrLine(), kReady);
    ASSERT_TRUE(engine.send(c.input));
    engine.closeInput();
    EXPECT_EQ(engine.readErrToEnd(), c.err);
    EXPECT_EQ(engine.readToEnd(), "");
    EXPECT_EQ(engine.wait(), c.status);
    EXPECT_FALSE(fs::exists(path("out.json")));
  }
  // Every way out let go of the lock.
  testing::LockHolder after(lockPath());
  EXPECT_EQ(after.answer(), "held");
}

// A transcript that could never be written is refused before the model
// loads, so no engine sits ready for a quick note it would lose.
TEST_F(TranscribeAwaitInputTest, RefusesAnOutputFolderThatIsNotThereBeforeLoading) {
  const std::string out = path("no-such-folder/out.json");
  ChildProcess engine = startEngine({KLOVI_ENGINE_BINARY, "transcribe", "--await-input", out});
  engine.closeInput();
  EXPECT_EQ(engine.readErrToEnd(),
            "transcribe: output folder not found: " + path("no-such-folder") + "\n");
  EXPECT_EQ(engine.readToEnd(), "");
  EXPECT_EQ(engine.wait(), 1);
  EXPECT_FALSE(fs::exists(lockPath())) << "the model-load lock was opened";
}

// An engine whose run meets a machine that turns busy withholds its spin
// while it waits (the settings a transcribing engine gives itself, set from
// the start, so that the test does not hang on how busy the machine is as
// it starts).
TEST_F(TranscribeAwaitInputTest, WithholdsTheSpinOnceTheMachineTurnsBusy) {
  std::vector<std::string> env = environment();
  env.insert(env.end(), {"OMP_WAIT_POLICY=passive", "GOMP_SPINCOUNT=300000", "KLOVI_SPIN=by-load"});
  ChildProcess engine(awaiting(), {.env = env, .err = klovi::testing::Stdio::pipe()});
  EXPECT_EQ(engine.readErrLine(), kPreparing);
  EXPECT_EQ(engine.readErrLine(), kReady);

  std::vector<ChildProcess> busy;
  for (unsigned i = 0; i < 2 * std::max(std::thread::hardware_concurrency(), 1u); ++i) {
    busy.emplace_back(std::vector<std::string>{"/bin/sh", "-c", "while :; do :; done"},
                      klovi::testing::ChildOptions{.in = klovi::testing::Stdio::discard(),
                                                   .out = klovi::testing::Stdio::discard()});
  }
  // The deadline only ends a broken run.
  long parked = 0;
  for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       (parked = testing::parkedThreads(engine.pid())) == 0 &&
       std::chrono::steady_clock::now() < giveUp;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(parked, 0);
  busy.clear();

  engine.closeInput();
  EXPECT_EQ(engine.readErrToEnd(),
            "transcribe: input stream closed before an audio path arrived — capture cancelled\n");
  EXPECT_EQ(engine.wait(), 0);
}

TEST_F(TranscribeAwaitInputTest, RefusesToPreloadWhileAnotherEngineHoldsTheLock) {
  testing::LockHolder other(lockPath());
  ASSERT_EQ(other.answer(), "held");
  ChildProcess engine = startEngine(awaiting());
  EXPECT_EQ(engine.readErrToEnd(), kNotPreloading);
  EXPECT_EQ(engine.wait(), 3);
}

}  // namespace
}  // namespace klovi::engine
