// `klovi-engine transcribe <audio> <out.json>` run as a real child process
// on a real two-track recording made at test time, with a generated speech
// model in the model folder under a temporary HOME: the phase lines, the
// transcript document, the failures that leave no transcript behind, and
// the wait for a model-load lock that another process holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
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

TEST_F(TranscribeVerbTest, UnreadableRecordingLeavesNoTranscriptBehind) {
  installModel();
  writeFile("not-audio.m4a", "this is not an audio file");
  const std::string out = path("out.json");
  klovi::testing::ProcessResult r = transcribe(path("not-audio.m4a"), out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            kPreparing + kReady + "transcribe: no audio tracks in " + path("not-audio.m4a") + "\n");
  EXPECT_FALSE(fs::exists(out));
}

// Paths that cannot work are refused before the model is looked at: no
// phase line, no model-load lock file, no transcript, whatever the model.
TEST_F(TranscribeVerbTest, BadPathsAreRefusedBeforeTheModelLoads) {
  installModel();
  const std::string audio = meeting();
  fs::create_directories(dir_ / "a-folder");
  writeFile("plain-file", "x");
  ASSERT_EQ(::mkfifo(path("a-fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string audio;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"missing recording", path("typo.m4a"), path("out.json"),
       "audio file not found: " + path("typo.m4a")},
      {"recording is a folder", path("a-folder"), path("out.json"),
       "audio path is a folder, not a file: " + path("a-folder")},
      {"recording is a fifo", path("a-fifo"), path("out.json"),
       "audio path is not a regular file: " + path("a-fifo")},
      {"missing output folder", audio, path("no-such-folder/out.json"),
       "output folder not found: " + path("no-such-folder")},
      {"output folder is a file", audio, path("plain-file/out.json"),
       "output folder is not a folder: " + path("plain-file")},
      {"output below a file", audio, path("plain-file/deeper/out.json"),
       "cannot reach output folder " + path("plain-file/deeper") + ": Not a directory"},
      {"output is a folder", audio, path("a-folder"),
       "output path is a folder, not a file: " + path("a-folder")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(lockPath());
    klovi::testing::ProcessResult r = transcribe(c.audio, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "transcribe: " + c.err + "\n");
    EXPECT_FALSE(fs::exists(lockPath())) << "the model-load lock was opened";
    EXPECT_FALSE(fs::exists(path("out.json")));
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "a-folder"));
}

// A name the fetch table lacks is said at once: nothing is downloaded, so
// there is no "downloading" phase and no wait.
TEST_F(TranscribeVerbTest, UnknownModelNameFailsWithoutDownloading) {
  std::vector<std::string> env = environment();
  std::erase_if(env, [](const std::string& v) { return v.starts_with("SONDREL_MODEL="); });
  env.push_back("SONDREL_MODEL=huge-v9");
  const std::string out = path("out.json");
  klovi::testing::ProcessResult r =
      klovi::testing::runProcess({KLOVI_ENGINE_BINARY, "transcribe", meeting(), out}, "", env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find(kDownloading), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.starts_with(kPreparing + "transcribe: speech model huge-v9 was not found "
                                             "among the models this engine can fetch: "))
      << r.err;
  EXPECT_FALSE(fs::exists(out));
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

// The waiting line is the user's one account of a wait that may last
// hours: under a home folder of 200 characters it still names the model,
// its file and size, the whole folder and what ends the wait, uncut.
TEST_F(TranscribeVerbTest, TheWaitingLineSaysEverythingWholeUnderALongHomeFolder) {
  std::string home = dir_.string() + "/";
  home += std::string(200 - home.size(), 'h');
  ASSERT_EQ(home.size(), 200u);
  fs::create_directories(home);
  const std::string audio = path("meeting.m4a");
  writeFile("meeting.m4a", "never read: the model comes first");
  std::vector<std::string> env = environment();
  std::erase_if(env, [](const std::string& v) {
    return v.starts_with("HOME=") || v.starts_with("SONDREL_MODEL=");
  });
  env.push_back("HOME=" + home);
  env.push_back("SONDREL_MODEL=base");

  ChildProcess engine(
      {KLOVI_ENGINE_BINARY, "transcribe", audio, path("out.json")},
      {.env = env, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::pipe()});
  EXPECT_EQ(engine.readErrLine(), kPreparing);
  EXPECT_EQ(engine.readErrLine(), kDownloading);
  EXPECT_EQ(engine.readErrLine(),
            "klovi-model-wait: {\"bytes\":147951465,\"fault\":\"no network connection to the "
            "model hub\",\"file\":\"ggml-base.bin\",\"folder\":\"" +
                home +
                "/Documents/huggingface/models/velmarin/sondrel-coreml/openai_whisper-base\","
                "\"hub_reachable\":false,\"model\":\"base\",\"retry_in\":30,\"size\":"
                "\"150 MB\"}\n");
  EXPECT_EQ(engine.readErrLine(),
            "waiting: couldn't fetch the speech model (could not fetch speech model base "
            "(ggml-base.bin of ggerganov/whisper.cpp): no network connection to the model hub; "
            "the file (150 MB) belongs in " +
                home +
                "/Documents/huggingface/models/velmarin/sondrel-coreml/openai_whisper-base; to "
                "end the wait, fetch it with `SONDREL_MODEL=base klovi-engine --warmup` once the "
                "model hub can be reached, put ggml-base.bin there as ggml-model.bin by hand, or "
                "stop with Ctrl-C and start again with a smaller model: SONDREL_MODEL=tiny "
                "(78 MB)) — trying again in 30s…\n");
  // The wait would go on for hours; Ctrl-C ends it.
  engine.kill(SIGINT);
  EXPECT_EQ(engine.wait(), 128 + SIGINT);
  EXPECT_FALSE(fs::exists(path("out.json")));
}

// A failed download is tried again after a pause with its notice; a model
// that lands meanwhile (here a corrupt file the resolver refuses, then a
// whole model put in its place) ends the pause, and the recording is
// transcribed without the user starting over.
TEST_F(TranscribeVerbTest, FailedDownloadIsRetriedAndAModelThatArrivesIsUsed) {
  for (const bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt ? "corrupt model on disk" : "no model on disk");
    fs::remove_all(repository());
    if (corrupt) {
      fs::create_directories(modelFile().parent_path());
      writeFile(fs::relative(modelFile(), dir_).string(), "lmgg but not a model at all");
    }
    const std::string out = path("out.json");
    fs::remove(out);
    ChildProcess engine({KLOVI_ENGINE_BINARY, "transcribe", meeting(), out},
                        {.env = environment(),
                         .in = Stdio::discard(),
                         .out = Stdio::discard(),
                         .err = Stdio::pipe()});
    EXPECT_EQ(engine.readErrLine(), kPreparing);
    EXPECT_EQ(engine.readErrLine(), kDownloading);
    EXPECT_TRUE(engine.readErrLine().starts_with("klovi-model-wait: {\"bytes\":77691713,"));
    const std::string notice = engine.readErrLine();
    EXPECT_TRUE(notice.starts_with(
        "waiting: couldn't fetch the speech model (could not fetch speech model tiny "
        "(ggml-tiny.bin of ggerganov/whisper.cpp): no network connection to the model hub; "))
        << notice;
    EXPECT_TRUE(notice.ends_with(") — trying again in 30s…\n")) << notice;
    EXPECT_FALSE(fs::exists(out));

    installModel();
    std::string rest;
    for (std::string l = engine.readErrLine(); !l.empty(); l = engine.readErrLine()) rest += l;
    EXPECT_EQ(engine.wait(), 0) << rest;
    EXPECT_EQ(rest, kPreparing + kReady);
    EXPECT_TRUE(Transcript::decode(klovi::testing::readFile(out)).has_value());
  }
}

}  // namespace
}  // namespace klovi::engine
