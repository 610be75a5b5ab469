// `klovi-engine transcribe --serve` run as a real child process on real
// recordings with a generated speech model under a temporary HOME, fed
// request lines on its standard input: jobs one after another on one loaded
// model, the same transcript as a one-shot run, a job that fails, malformed
// lines, the job limit, end of input, a parent that dies, and the model-load
// lock held by another process.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_model_fixture.h"
#include "klovi/testing/file_contents.h"
#include "klovi/transcription/json_document.h"
#include "klovi/transcription/transcript.h"
#include "lock_holder.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

const std::string kPreparing = "klovi-model-phase: preparing\n";
const std::string kDownloading = "klovi-model-phase: downloading\n";
const std::string kReady = "klovi-model-phase: ready\n";
const std::string kNotPreloading =
    "transcribe: the model-load lock is held by another klovi-engine — not pre-loading\n";

class TranscribeServeTest : public testing::EngineModelFixture {
 protected:
  std::string clip() { return spokenRecording("clip.m4a"); }
  std::vector<std::string> server(std::vector<std::string> options = {}) const {
    std::vector<std::string> argv = {KLOVI_ENGINE_BINARY, "transcribe", "--serve"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }
  static std::string job(const std::string& audio, const std::string& out) {
    return audio + "\t" + out + "\n";
  }
  static JSONValue::Object object(const std::string& line) {
    auto value = parseDocument(line);
    EXPECT_TRUE(value.has_value() && value->objectValue() != nullptr) << line;
    return value && value->objectValue() ? *value->objectValue() : JSONValue::Object{};
  }
  // Checks the serving line that follows the model's phase lines.
  static void expectServing(ChildProcess& engine) {
    EXPECT_EQ(engine.readErrLine(), kPreparing);
    EXPECT_EQ(engine.readErrLine(), kReady);
    const std::string line = engine.readLine();
    JSONValue::Object serving = object(line);
    EXPECT_EQ(serving["stage"], JSONValue::string("serving")) << line;
    EXPECT_EQ(serving["model"], JSONValue::string("tiny")) << line;
    EXPECT_EQ(serving["pid"], JSONValue::integer(engine.pid())) << line;
    EXPECT_TRUE(serving["rss_kb"].intValue() && serving["footprint_kb"].intValue()) << line;
  }
};

TEST_F(TranscribeServeTest, ServesJobsOneAfterAnotherOnOneLoadedModel) {
  installModel();
  const std::string audio = clip();
  ChildProcess engine = startEngine(server({"--max-jobs", "3"}));
  expectServing(engine);

  ASSERT_TRUE(engine.send(job(audio, path("first.json"))));
  JSONValue::Object first = object(engine.readLine());
  EXPECT_EQ(first["ok"], JSONValue::boolean(true));
  EXPECT_EQ(first["job"], JSONValue::integer(1));
  EXPECT_TRUE(first["ms"].intValue().has_value());
  ASSERT_TRUE(Transcript::decode(klovi::testing::readFile(path("first.json"))).has_value());

  // A recording that is not there fails its job; the server goes on.
  ASSERT_TRUE(engine.send(job(path("gone.m4a"), path("gone.json"))));
  JSONValue::Object failed = object(engine.readLine());
  EXPECT_EQ(failed["ok"], JSONValue::boolean(false));
  EXPECT_EQ(failed["job"], JSONValue::integer(2));
  EXPECT_EQ(failed["error_class"], JSONValue::string("transcribe"));
  EXPECT_EQ(failed["message"], JSONValue::string("no audio tracks in " + path("gone.m4a")));
  EXPECT_FALSE(fs::exists(path("gone.json")));

  ASSERT_TRUE(engine.send(job(audio, path("third.json"))));
  JSONValue::Object third = object(engine.readLine());
  EXPECT_EQ(third["ok"], JSONValue::boolean(true));
  EXPECT_EQ(third["job"], JSONValue::integer(3));
  EXPECT_EQ(engine.readLine(), "{\"jobs\":3,\"reason\":\"max-jobs\",\"stage\":\"exit\"}\n");
  EXPECT_EQ(engine.readLine(), "");
  // The model was prepared once: no phase lines between or after the jobs.
  EXPECT_EQ(engine.readErrToEnd(), "transcribe --serve: exiting (max-jobs) after 3 job(s)\n");
  EXPECT_EQ(engine.wait(), 0);
  EXPECT_EQ(klovi::testing::readFile(path("first.json")),
            klovi::testing::readFile(path("third.json")));
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".klovi-serve-"));
  }
}

// A job on the server and a one-shot transcription of the same recording
// write the same bytes: the warm path decodes as the one-shot does, on its
// first job (the state made at the load) and on later ones (a state made
// for the job), for one track and for two tracks on their lanes.
TEST_F(TranscribeServeTest, JobsWriteTheSameTranscriptAsAOneShotRun) {
  installWordyModel(dir_.string());
  const std::string one = clip();
  const std::string me = speech("me.wav", "I will send the budget to Anna.");
  const std::string two =
      m4a("two.m4a", {{speech("others-two.wav", "Ship it on Friday."), 0}, {me, 0}});
  ChildProcess server = startEngine(this->server({"--max-jobs", "4"}));
  expectServing(server);
  const std::vector<std::pair<std::string, std::string>> jobs = {{one, "warm-one-1.json"},
                                                                 {two, "warm-two-1.json"},
                                                                 {one, "warm-one-2.json"},
                                                                 {two, "warm-two-2.json"}};
  for (const auto& [audio, out] : jobs) {
    ASSERT_TRUE(server.send(job(audio, path(out))));
    EXPECT_EQ(object(server.readLine())["ok"], JSONValue::boolean(true)) << out;
  }
  EXPECT_EQ(server.readLine(), "{\"jobs\":4,\"reason\":\"max-jobs\",\"stage\":\"exit\"}\n");
  (void)server.readErrToEnd();
  EXPECT_EQ(server.wait(), 0);

  for (const auto& [audio, name] :
       {std::pair{one, std::string("one")}, std::pair{two, std::string("two")}}) {
    ChildProcess once =
        startEngine({KLOVI_ENGINE_BINARY, "transcribe", audio, path(name + ".json")});
    (void)once.readErrToEnd();
    ASSERT_EQ(once.wait(), 0) << name;
    const std::string expected = klovi::testing::readFile(path(name + ".json"));
    auto decoded = Transcript::decode(expected);
    ASSERT_TRUE(decoded.has_value()) << name;
    EXPECT_FALSE(decoded->segments.empty()) << name;
    EXPECT_EQ(klovi::testing::readFile(path("warm-" + name + "-1.json")), expected) << name;
    EXPECT_EQ(klovi::testing::readFile(path("warm-" + name + "-2.json")), expected) << name;
  }
}

TEST_F(TranscribeServeTest, LockIsFreeBetweenJobsAndTakingItEndsAnIdleServer) {
  installModel();
  ChildProcess engine = startEngine(server());
  expectServing(engine);
  // A job takes the lock and gives it back, whatever its outcome.
  ASSERT_TRUE(engine.send(job(path("gone.m4a"), path("a.json"))));
  EXPECT_EQ(object(engine.readLine())["ok"], JSONValue::boolean(false));

  testing::LockHolder other(lockPath());
  ASSERT_EQ(other.answer(), "held");
  EXPECT_EQ(engine.readLine(), "{\"jobs\":1,\"reason\":\"lock-contended\",\"stage\":\"exit\"}\n");
  EXPECT_EQ(engine.readErrToEnd(), "transcribe --serve: exiting (lock-contended) after 1 job(s)\n");
  EXPECT_EQ(engine.wait(), 0);
}

TEST_F(TranscribeServeTest, EndsOnInputEndMalformedLinesAndAGoneParent) {
  installModel();
  struct Case {
    const char* name;
    std::string input;
    std::string exitLine;
    std::string exiting;
    int status;
  };
  const Case cases[] = {
      {"input closed at once", "", R"({"jobs":0,"reason":"eof","stage":"exit"})",
       "transcribe --serve: exiting (eof) after 0 job(s)\n", 0},
      {"relative paths", "a.m4a\tb.json\n", R"({"jobs":0,"reason":"bad-request","stage":"exit"})",
       "transcribe --serve: exiting (bad-request) after 0 job(s)\n", 2},
      {"carriage return", "/a.m4a\t/b.json\r\n",
       R"({"jobs":0,"reason":"bad-request","stage":"exit"})",
       "transcribe --serve: exiting (bad-request) after 0 job(s)\n", 2},
      {"over 8192 bytes", "/" + std::string(9000, 'a'),
       R"({"jobs":0,"reason":"bad-request","stage":"exit"})",
       "transcribe --serve: exiting (bad-request) after 0 job(s)\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess engine = startEngine(server());
    expectServing(engine);
    ASSERT_TRUE(engine.send(c.input));
    engine.closeInput();
    EXPECT_EQ(engine.readToEnd(), c.exitLine + "\n");
    EXPECT_EQ(engine.readErrToEnd(), c.exiting);
    EXPECT_EQ(engine.wait(), c.status);
  }

  // The parent that holds the request pipe dies without a word, and nobody
  // reads the replies any more.
  ChildProcess engine = startEngine(server());
  // A stand-in parent (a `sleep`) holds the write end of the engine's
  // input; with the test's own copy closed, the input ends exactly when
  // that parent dies.
  ChildProcess parent({"/bin/sleep", "infinity"}, {.env = std::vector<std::string>{},
                                                   .in = Stdio::discard(),
                                                   .out = Stdio::discard(),
                                                   .fds = {{engine.inputFd(), 3}}});
  engine.closeInput();
  expectServing(engine);
  engine.closeOutput();
  parent.kill(SIGKILL);
  EXPECT_EQ(parent.wait(), 128 + SIGKILL);
  EXPECT_EQ(engine.readErrToEnd(), "transcribe --serve: exiting (eof) after 0 job(s)\n");
  EXPECT_EQ(engine.wait(), 0);
}

TEST_F(TranscribeServeTest, DoesNotStartWithoutTheLockOrTheModel) {
  {
    testing::LockHolder other(lockPath());
    ASSERT_EQ(other.answer(), "held");
    ChildProcess engine = startEngine(server());
    EXPECT_EQ(engine.readToEnd(), "");
    EXPECT_EQ(engine.readErrToEnd(), kNotPreloading);
    EXPECT_EQ(engine.wait(), 3);
  }
  ChildProcess engine = startEngine(server());
  EXPECT_EQ(engine.readToEnd(), "");
  EXPECT_EQ(engine.readErrToEnd(),
            kPreparing + kDownloading + "transcribe: " +
                testing::unreachableHubFailure("tiny", modelFile().parent_path().string()) + "\n");
  EXPECT_EQ(engine.wait(), 1);
  // The failed load let go of the lock.
  testing::LockHolder after(lockPath());
  EXPECT_EQ(after.answer(), "held");
}

TEST_F(TranscribeServeTest, AcceptedOptionsGoOnToLoadTheModel) {
  const std::string notOnDisk =
      kPreparing + kDownloading +
      "transcribe: " + testing::unreachableHubFailure("tiny", modelFile().parent_path().string()) +
      "\n";
  const std::vector<std::string> accepted[] = {
      {"--idle-exit", "30"},
      {"--idle-exit", "86400", "--max-jobs", "10000"},
      {"--max-jobs", "1", "--idle-exit", "30", "--max-jobs", "2"},
  };
  for (const auto& options : accepted) {
    ChildProcess engine = startEngine(server(options));
    EXPECT_EQ(engine.readToEnd(), "");
    EXPECT_EQ(engine.readErrToEnd(), notOnDisk) << options.size();
    EXPECT_EQ(engine.wait(), 1);
  }
}

}  // namespace
}  // namespace klovi::engine
