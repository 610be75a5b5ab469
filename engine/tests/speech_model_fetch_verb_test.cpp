// klovi-engine fetching a speech model that is not on disk: the real
// program, run as a child process with HOME and TMPDIR in a temporary
// folder, against the loopback hub (HF_ENDPOINT) serving a generated narrow
// ggml model as the file the model's name maps to.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine_model_fixture.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_hub.h"
#include "klovi/testing/run_process.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;
using klovi::testing::LoopbackHub;
using klovi::testing::ProcessResult;

// Runs the engine as a child process and judges it by its exit status, its output, the files it
// leaves and the requests the hub saw. The fixture keeps the generated model only as bytes in
// memory; a test hands them to the hub with serve(), then starts a run whose environment points at
// that hub. A model file that later equals those bytes must therefore have come over the wire. The
// hub has to be set up before the child starts.
const std::string kCommit = "4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f";
const std::string kRepo = "ggerganov/whisper.cpp";
// Compared as a whole request line, so the HEAD request that comes before a download is not
// counted as a GET.
const std::string kFileGet = "GET /ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin";
const std::string kPreparing = "klovi-model-phase: preparing\n";
const std::string kDownloading = "klovi-model-phase: downloading\n";
const std::string kReady = "klovi-model-phase: ready\n";

using klovi::testing::filesBelow;

class SpeechModelFetchVerbTest : public testing::EngineModelFixture {
 protected:
  // The generated file is deleted once it has been read, so no finished model lies on disk for a
  // run to pick up.
  SpeechModelFetchVerbTest() {
    const std::string generated = path("generated.bin");
    testing::writeGgmlModel(generated, testing::narrowShape(), true, true);
    model_ = klovi::testing::readFile(generated);
    fs::remove(generated);
  }

  void serve(const std::string& content) {
    hub_.add(kRepo, {kCommit, {{"ggml-tiny.bin", LoopbackHub::File(content)}}, {}});
  }

  std::vector<std::string> hubEnvironment(const std::string& model = "tiny") const {
    std::vector<std::string> env = environment();
    // The fixture's own values go first: with two entries of one name, which one counts would
    // depend on who reads the environment. The "=" in the prefix spares longer names that merely
    // begin alike.
    std::erase_if(env, [](const std::string& v) {
      return v.starts_with("HF_ENDPOINT=") || v.starts_with("SONDREL_MODEL=");
    });
    env.push_back("HF_ENDPOINT=" + hub_.endpoint());
    env.push_back("SONDREL_MODEL=" + model);
    env.push_back("KLOVI_STATE_DIR=" + path("state"));
    // Appended without removing earlier entries, so a name already set above would end up in the
    // list twice.
    env.insert(env.end(), extra_.begin(), extra_.end());
    return env;
  }

  ProcessResult warmup(std::vector<std::string> words = {}, const std::string& model = "tiny") {
    std::vector<std::string> argv = {KLOVI_ENGINE_BINARY, "--warmup"};
    argv.insert(argv.end(), words.begin(), words.end());
    return klovi::testing::runProcess(argv, "", hubEnvironment(model));
  }

  std::size_t fileGets() {
    const std::vector<std::string> seen = hub_.requests();
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), kFileGet));
  }

  // Neither the model file nor a half-checked one is in the model folder.
  void expectNoModelPlaced() {
    EXPECT_FALSE(fs::exists(modelFile()));
    EXPECT_FALSE(fs::exists(modelFile().string() + ".arriving"));
  }

  // Googletest builds a new fixture for each test, so request counts start from nothing every
  // time.
  LoopbackHub hub_;
  std::string model_;
  // More NAME=value entries for the child. They are read at each launch, so a change between two
  // runs affects only the later one.
  std::vector<std::string> extra_;
};

// Three runs share one model folder: the first fills it, the second must not ask the hub again,
// and the transcription must find the model there.
TEST_F(SpeechModelFetchVerbTest, WarmupDownloadsTheModelOnceThenTranscribeRunsOnIt) {
  serve(model_);
  // A complete summary model, so that the progress run's prefetch has
  // nothing to fetch and the hub sees only the speech model's requests.
  const fs::path summary =
      fs::path(path(".cache/huggingface/hub")) / "models--bartowski--Llama-3.2-3B-Instruct-GGUF";
  const std::string summaryCommit = "0123456789abcdef0123456789abcdef01234567";
  fs::create_directories(summary / "snapshots" / summaryCommit);
  fs::create_directories(summary / "refs");
  // In the hub cache layout refs/main holds the commit that names the snapshot folder, so the two
  // must agree for the file to be found.
  klovi::testing::writeFile((summary / "refs/main").string(), summaryCommit + "\n");
  klovi::testing::writeFile(
      (summary / "snapshots" / summaryCommit / "Llama-3.2-3B-Instruct-Q4_K_M.gguf").string(),
      "GGUF");

  ProcessResult first = warmup({"--json-progress"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(klovi::testing::readFile(modelFile().string()), model_);
  EXPECT_EQ(fileGets(), 1u);
  // The label in the progress line is this one although the run asked for tiny, so it does not
  // tell which model was fetched.
  EXPECT_NE(first.out.find("{\"model\":\"whisper-large-v3-turbo\",\"pct\":"), std::string::npos)
      << first.out;
  EXPECT_TRUE(first.out.ends_with("{\"stage\":\"ready\"}\n")) << first.out;
  EXPECT_EQ(filesBelow(modelFile().parent_path().string()),
            std::vector<std::string>{"ggml-model.bin"});
  // The staging file was moved into place, not copied.
  for (const std::string& left : filesBelow(path("tmp"))) {
    EXPECT_EQ(left.find("CFNetworkDownload_"), std::string::npos) << left;
  }

  ProcessResult second = warmup();
  EXPECT_EQ(second.status, 0) << second.err;
  // The count covers both runs, so a total still at two proves that the second run sent nothing.
  EXPECT_EQ(hub_.requests().size(), 2u) << "HEAD and GET of the first run only";

  const std::string out = path("memo.transcript.json");
  ProcessResult transcribed = klovi::testing::runProcess(
      {KLOVI_ENGINE_BINARY, "transcribe", spokenRecording("memo.m4a"), out}, "", hubEnvironment());
  EXPECT_EQ(transcribed.status, 0) << transcribed.err;
  // The whole error output is compared. With the model in place there is no downloading line,
  // unlike in the next test.
  EXPECT_EQ(transcribed.err, kPreparing + kReady);
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(SpeechModelFetchVerbTest, TranscribeFetchesAMissingModelItself) {
  serve(model_);
  const std::string out = path("memo.transcript.json");
  ProcessResult r = klovi::testing::runProcess(
      {KLOVI_ENGINE_BINARY, "transcribe", spokenRecording("memo.m4a"), out}, "", hubEnvironment());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kPreparing + kDownloading + kReady);
  EXPECT_EQ(klovi::testing::readFile(modelFile().string()), model_);
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(SpeechModelFetchVerbTest, ACutTransferResumesWhereItStopped) {
  serve(model_);
  // A quarter leaves something over after three attempts. With 1003 bytes the cut is 250: the
  // attempts start at 0, 250 and 500 and end with 750 bytes, so the next run asks from 750 and
  // gets the last 253. A larger cut could let the first run finish.
  const std::size_t cut = model_.size() / 4;
  hub_.cutAfter(cut);
  // Each of the three attempts brings one more piece; the file stays short.
  ProcessResult cutShort = warmup();
  EXPECT_EQ(cutShort.status, 1);
  EXPECT_NE(cutShort.err.find("the network connection broke off"), std::string::npos)
      << cutShort.err;
  expectNoModelPlaced();

  hub_.cutAfter(std::nullopt);
  ProcessResult resumed = warmup();
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(klovi::testing::readFile(modelFile().string()), model_);
  const std::vector<std::string> ranges = hub_.rangesSeen();
  // Three transfers from the first run and one from the second. The last one starts at three cuts,
  // which shows that the partial file outlives the process that began it.
  ASSERT_EQ(ranges.size(), 4u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(cut) + "-");
  EXPECT_EQ(ranges[3], "bytes=" + std::to_string(3 * cut) + "-");
}

TEST_F(SpeechModelFetchVerbTest, AFileThatIsNoWholeModelIsNeverPlaced) {
  // Only one byte differs, so the length is right and the refusal has to come from looking at the
  // content.
  std::string wrongMagic = model_;
  wrongMagic[0] = 'X';
  struct Case {
    const char* name;
    std::optional<std::string> served;  // none: the hub has no such file
    const char* fault;
  };
  // The hub serves the shortened file as complete, so that transfer succeeds and the missing 100
  // bytes must be noticed afterwards.
  const Case cases[] = {
      {"missing on the hub", std::nullopt, "not found (404)"},
      {"short of its tensors", model_.substr(0, model_.size() - 100),
       "the file that arrived is no whole whisper ggml model"},
      {"wrong magic", wrongMagic, "the file that arrived is no whole whisper ggml model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Registers the repository without files, so a case with nothing to serve meets a known
    // repository that lacks the model.
    hub_.add(kRepo, {kCommit, {}, {}});
    if (c.served) serve(*c.served);
    ProcessResult r = warmup();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
    // The warm-up names where the model goes, not itself.
    EXPECT_TRUE(r.err.ends_with("(as ggml-model.bin, which may also be put there by hand)\n"))
        << r.err;
    EXPECT_EQ(r.err.find("klovi-engine --warmup"), std::string::npos) << r.err;
    // Also guards the next round: a model left behind would satisfy its warm-up without a
    // download.
    expectNoModelPlaced();
  }
}

TEST_F(SpeechModelFetchVerbTest, TwoWarmupsAtOnceDownloadOnce) {
  serve(model_);
  std::vector<std::string> argv = {KLOVI_ENGINE_BINARY, "--warmup"};
  const klovi::testing::ChildOptions options{.env = hubEnvironment(),
                                             .err = klovi::testing::Stdio::pipe()};
  klovi::testing::ChildProcess one(argv, options);
  klovi::testing::ChildProcess two(argv, options);
  // The pipes are read to their end before waiting, because a child stuck on a full pipe would not
  // exit.
  const std::string oneErr = one.readErrToEnd();
  const std::string twoErr = two.readErrToEnd();
  EXPECT_EQ(one.wait(), 0) << oneErr;
  EXPECT_EQ(two.wait(), 0) << twoErr;
  // Holds however the two runs interleave: the later one must use the model the other fetched, and
  // still exit with 0.
  EXPECT_EQ(fileGets(), 1u);
  EXPECT_EQ(klovi::testing::readFile(modelFile().string()), model_);
}

TEST_F(SpeechModelFetchVerbTest, TheTokenGoesToTheHubAndIsNeverWritten) {
  serve(model_);
  hub_.requireToken("hf_s3cret");
  extra_.push_back("HF_TOKEN=hf_s3cret");
  ProcessResult r = warmup({"--json-progress"});
  // The summary model is not there: its prefetch fails after the speech
  // model has arrived with the token.
  EXPECT_EQ(klovi::testing::readFile(modelFile().string()), model_);
  EXPECT_EQ(r.out.find("hf_s3cret"), std::string::npos);
  EXPECT_EQ(r.err.find("hf_s3cret"), std::string::npos);

  extra_.clear();
  // Without this the model from the first run would still be in place, and the run without a token
  // would have no need to ask the hub.
  fs::remove_all(modelFile().parent_path());
  ProcessResult refused = warmup();
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the model hub refused access"), std::string::npos) << refused.err;
}

TEST_F(SpeechModelFetchVerbTest, AnUnknownNameListsTheNamesItKnows) {
  ProcessResult r = warmup({}, "huge-v9");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(
      "warmup: speech model huge-v9 was not found among the models this engine can fetch: "
      "large-v3-v20240930_turbo, large-v3, distil-large-v3, medium, medium.en, small, small.en, "
      "base, base.en, tiny, tiny.en\n"))
      << r.err;
  // The name is refused before any request goes out, which is why this test serves nothing.
  EXPECT_TRUE(hub_.requests().empty());
}

}  // namespace
}  // namespace klovi::engine
