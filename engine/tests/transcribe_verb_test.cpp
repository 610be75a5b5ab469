// `klovi-engine transcribe <audio> <out.json>` run as a real child process
// on a real two-track recording made at test time, with a generated speech
// model in the model folder under a temporary HOME: the phase lines, the
// transcript document, the failures that leave no transcript behind, and
// the wait for a model-load lock that another process holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_model_fixture.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/transcription/transcript.h"
#include "lock_holder.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;

const std::string kPreparing = "klovi-model-phase: preparing\n";
const std::string kDownloading = "klovi-model-phase: downloading\n";
const std::string kReady = "klovi-model-phase: ready\n";

class TranscribeVerbTest : public testing::EngineModelFixture {
 protected:
  void SetUp() override {
    EngineModelFixture::SetUp();
    fs::create_directories(dir_ / "state");
  }

  std::string meeting() {
    std::string others = speech("others.wav", "We should ship it on Friday.");
    std::string mic = tone("mic.wav", 3, 48000, 1);
    return m4a("meeting.m4a", {{others, 0}, {mic, 1.5}});
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env = EngineModelFixture::environment();
    std::erase_if(env, [](const std::string& v) { return v.starts_with("LANGUAGE="); });
    env.push_back("KLOVI_STATE_DIR=" + (dir_ / "state").string());
    env.push_back("LANGUAGE=en_US.UTF-8");
    return env;
  }

  klovi::testing::ProcessResult transcribe(const std::string& audio, const std::string& out) {
    return klovi::testing::runProcess({KLOVI_ENGINE_BINARY, "transcribe", audio, out}, "",
                                      environment());
  }
};

TEST_F(TranscribeVerbTest, TranscribesATwoTrackRecordingUnderTheLock) {
  installModel();
  const std::string audio = meeting();
  const std::string out = path("meeting.m4a.transcript.json");

  klovi::testing::ProcessResult r = transcribe(audio, out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kPreparing + kReady);

  auto transcript = Transcript::decode(klovi::testing::readFile(out));
  ASSERT_TRUE(transcript.has_value()) << klovi::testing::readFile(out);
  EXPECT_TRUE(transcript->text.has_value());
  for (const Segment& segment : transcript->segments) {
    ASSERT_TRUE(segment.speaker().has_value());
    EXPECT_TRUE(*segment.speaker() == "me" || *segment.speaker() == "others");
  }
  // The lock file stays for the next engine, and nobody holds it now.
  ASSERT_TRUE(fs::exists(lockPath()));
  testing::LockHolder after(lockPath());
  EXPECT_EQ(after.answer(), "held");
}

TEST_F(TranscribeVerbTest, FailuresLeaveNoTranscriptBehind) {
  const std::string audio = meeting();
  writeFile("not-audio.m4a", "this is not an audio file");
  struct Case {
    const char* name;
    std::string model;  // bytes of the model file; empty: no model at all
    std::string audio;
    std::string err;
  };
  const std::string notOnDisk =
      kPreparing + kDownloading +
      "transcribe: " + testing::unreachableHubFailure("tiny", modelFile().parent_path().string()) +
      "\n";
  const Case cases[] = {
      {"missing model", "", audio, notOnDisk},
      {"corrupt model", "lmgg but not a model at all", audio, notOnDisk},
      {"unreadable recording", "<model>", path("not-audio.m4a"),
       kPreparing + kReady + "transcribe: no audio tracks in " + path("not-audio.m4a") + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(repository());
    if (c.model == "<model>") {
      installModel();
    } else if (!c.model.empty()) {
      fs::create_directories(modelFile().parent_path());
      writeFile(fs::relative(modelFile(), dir_).string(), c.model);
    }
    const std::string out = path("out.json");
    klovi::testing::ProcessResult r = transcribe(c.audio, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(out));
  }
}

using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

TEST_F(TranscribeVerbTest, WaitsForAnotherEngineHoldingTheLock) {
  installModel();
  const std::string audio = meeting();
  const std::string out = path("out.json");
  testing::LockHolder holder(lockPath());
  ASSERT_EQ(holder.answer(), "held");

  ChildProcess engine({KLOVI_ENGINE_BINARY, "transcribe", audio, out}, {.env = environment(),
                                                                        .in = Stdio::discard(),
                                                                        .out = Stdio::discard(),
                                                                        .err = Stdio::pipe()});
  EXPECT_EQ(engine.readErrLine(),
            "waiting: another klovi-engine instance is loading/compiling the model…\n");
  EXPECT_FALSE(fs::exists(out));
  holder.release();
  EXPECT_EQ(engine.readErrLine(), kPreparing);
  EXPECT_EQ(engine.readErrLine(), kReady);
  EXPECT_EQ(engine.readErrLine(), "");
  EXPECT_EQ(engine.wait(), 0);
  EXPECT_TRUE(Transcript::decode(klovi::testing::readFile(out)).has_value());
}

TEST_F(TranscribeVerbTest, WaitingForAModelBeingFetchedSaysSo) {
  const std::string audio = meeting();
  const std::string out = path("out.json");
  testing::LockHolder holder(lockPath());
  ASSERT_EQ(holder.answer(), "held");

  ChildProcess engine({KLOVI_ENGINE_BINARY, "transcribe", audio, out}, {.env = environment(),
                                                                        .in = Stdio::discard(),
                                                                        .out = Stdio::discard(),
                                                                        .err = Stdio::pipe()});
  EXPECT_EQ(engine.readErrLine(),
            "waiting: the speech model isn't on disk yet; it's fetched once the model lock is "
            "free…\n");
  EXPECT_EQ(engine.readErrLine(), kDownloading);
  // The other engine finishes its fetch and lets go.
  installModel();
  holder.release();
  std::string rest;
  for (std::string l = engine.readErrLine(); !l.empty(); l = engine.readErrLine()) rest += l;
  EXPECT_EQ(engine.wait(), 0) << rest;
  // "preparing" may come first from the watcher, when it saw the model
  // appear before the lock came free.
  EXPECT_TRUE(rest == kPreparing + kReady || rest == kPreparing + kPreparing + kReady) << rest;
  EXPECT_TRUE(fs::exists(out));
}

}  // namespace
}  // namespace klovi::engine
