// `klovi-engine summarize` run as a real child process: a loopback server
// plays an OpenAI-compatible local model server, a small generated GGUF
// model in a temporary hub cache plays the on-device model, and the test
// reads the summary block on standard output, the progress lines and
// breadcrumbs on standard error, the exit status, the summary-failure
// sidecar beside a recording and the structured-notes envelope file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gguf_model_writer.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_hub.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;
using klovi::testing::LoopbackServer;

// The first test looks for the second sentence of this text inside the posted JSON, so that
// sentence has to stay free of quotes, backslashes and line breaks, which JSON would escape.
constexpr const char* kTranscript =
    "**me** _[00:00]_\nWe ship on Friday and Ana calls the vendor.\n";
// Written to refs/main, used as the snapshot folder's name and handed to the loopback hub; the
// cache paths the tests build resolve only while these agree.
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
// Has to match the folder installOnDeviceModel() creates: the hub cache writes the slash of a
// model id as two dashes, giving models--test--tiny-model.
constexpr const char* kTinyModel = "test/tiny-model";

// The content is pasted between the quotes unchanged, so callers escape it for JSON themselves:
// \\n in a C++ literal arrives as \n in the JSON and decodes to a line break.
std::string chatAnswer(const std::string& escapedContent) {
  return R"({"choices":[{"message":{"role":"assistant","content":")" + escapedContent +
         R"("},"finish_reason":"stop"}]})";
}

// A file that cannot be opened reads as an empty string, so a sidecar that was not written shows
// up as a failed search in the test and not as an exception.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test adjusts settings_, which engine() turns into the child's environment, and then
// compares what the process printed and left on disk. Google Test builds a new fixture for each
// test, so changed settings, planted sidecars and servers do not carry over from one to the next.
class SummarizeVerbTest : public ::testing::Test {
 protected:
  // The defaults choose the local model server but give it no endpoint; startServer() adds that.
  // Neither rec.m4a nor rec.md is created: the summary needs only the transcript, and the audio
  // path decides where the sidecar goes.
  void SetUp() override {
    transcriptPath_ = dir_ / "transcript.md";
    // The unnamed stream is closed at the end of the statement, so the text is on disk before a
    // child process opens it.
    std::ofstream(transcriptPath_) << kTranscript;
    settings_ = {{"LLM_PROVIDER", "ollama"},
                 {"OLLAMA_MODEL", "qwen3:8b"},
                 {"KLOVI_AUDIO_FILE", dir_ / "rec.m4a"},
                 {"KLOVI_TARGET_FILE", dir_ / "rec.md"},
                 {"KLOVI_MARKER", "m-7"}};
  }

  // The local model server answers every chat request with `status` and `body`.
  void serve(int status, std::string body, std::string type = "application/json") {
    // `body` goes out exactly as given, so one helper covers both good answers and error replies;
    // tests whose answers change between requests register their own handler and call
    // startServer() directly.
    server_.server().Post("/v1/chat/completions", LoopbackServer::reply(status, body, type));
    startServer();
  }
  // Has to come before the engine() call that should reach the server, because engine() reads
  // settings_ at the moment it runs.
  void startServer() {
    server_.start();
    settings_["OLLAMA_ENDPOINT"] = server_.url("");
  }

  // HOME is the temporary directory, so the hub cache the child uses is the .cache/huggingface/hub
  // folder the tests fill and inspect, not the one of the person running them.
  klovi::testing::ProcessResult engine(const std::vector<std::string>& arguments,
                                       std::string_view input = "") const {
    std::vector<std::string> argv = {KLOVI_ENGINE_BINARY, "summarize"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = {"HOME=" + dir_.path(), "KLOVI_STATE_DIR=" + (dir_ / "state"),
                                    "PATH=/usr/bin:/bin"};
    // A map holds one value for a name, so a test that assigns LLM_PROVIDER replaces the default
    // instead of passing the variable twice.
    for (const auto& [key, value] : settings_) env.push_back(key + "=" + value);
    return klovi::testing::runProcess(argv, input, env);
  }

  // A small on-device model, complete in the hub cache, that says " a"
  // until its budget is spent; LLM_MODEL_OVERRIDE names it.
  void installOnDeviceModel() {
    const std::string repo = dir_ / ".cache/huggingface/hub/models--test--tiny-model";
    fs::create_directories(repo + "/snapshots/" + kCommit);
    fs::create_directories(repo + "/refs");
    // The ref leads from the branch name to the snapshot folder; without it the weights below
    // would sit in a folder nothing points to.
    std::ofstream(repo + "/refs/main") << kCommit << "\n";
    summarize::testing::GgufModelSpec spec;
    spec.behaviour = summarize::testing::GgufModelSpec::Behaviour::kNeverStops;
    // An empty string means the model was written. ASSERT_EQ leaves only this helper, not the test
    // that called it, so after a failure the test runs on without the override and fails there as
    // well.
    ASSERT_EQ(summarize::testing::writeGgufModel(
                  repo + "/snapshots/" + kCommit + "/model-Q4_0.gguf", spec),
              "");
    settings_["LLM_MODEL_OVERRIDE"] = kTinyModel;
  }

  // The value of KLOVI_AUDIO_FILE with .summary.failed appended; it has to follow that setting if
  // SetUp() changes it.
  std::string sidecarPath() const { return dir_ / "rec.m4a.summary.failed"; }
  // Stands for the record of an earlier failed run. The tests that plant it check only whether it
  // still exists, so the content can be an empty object.
  void writeOldSidecar() const { std::ofstream(sidecarPath()) << "{}\n"; }

  klovi::testing::TempDir dir_;
  LoopbackServer server_;
  std::string transcriptPath_;
  // Environment variables for the next engine() call, by name; changes made between two calls
  // reach only the later one.
  std::map<std::string, std::string> settings_;
};

// Provider and model repeat the SetUp() defaults, so the three have to change together. The
// newline at the end belongs to standard output; the recovery file holds the same block without
// it.
const char* kFooter = "\n\n---\n_Summarized by **ollama** (qwen3:8b)_\n";

TEST_F(SummarizeVerbTest, WritesTheSummaryThroughTheLocalServerAndClearsTheSidecar) {
  serve(200, chatAnswer("## Summary\\n\\nWe ship on Friday."));
  // Planted so that the last sidecar check proves a removal; without it the file would be absent
  // whatever the engine did.
  writeOldSidecar();

  klovi::testing::ProcessResult result = engine({transcriptPath_});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, std::string("## Summary\n\nWe ship on Friday.") + kFooter);
  // Compared as a whole, so an additional progress line on the successful path fails the test too.
  EXPECT_EQ(result.err,
            "summarize: provider=ollama (requested=ollama)\n"
            "klovi-summary-model: ollama qwen3:8b\n");
  EXPECT_FALSE(fs::exists(sidecarPath()));
  // The transcript went out trimmed, as the user message.
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_NE(server_.requests()[0].body.find("Ana calls the vendor."), std::string::npos);
}

TEST_F(SummarizeVerbTest, ReadsTheTranscriptFromStandardInput) {
  serve(200, chatAnswer("Short summary."));
  // A dash and an empty operand both mean standard input.
  for (const char* path : {"-", ""}) {
    klovi::testing::ProcessResult result = engine({path}, kTranscript);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, std::string("Short summary.") + kFooter);
  }
  // Input that is not UTF-8 is an empty transcript.
  klovi::testing::ProcessResult invalid = engine({"-"}, "\xff\xfe bytes");
  EXPECT_EQ(invalid.status, 3);
  EXPECT_EQ(invalid.err, "summarize: empty transcript\n");
}

TEST_F(SummarizeVerbTest, FailedProviderFallsBackToTheOnDeviceModel) {
  // Status 500 falls into the class "other", which the fallback line below quotes in parentheses.
  serve(500, R"({"error":"overloaded"})");
  installOnDeviceModel();
  writeOldSidecar();

  klovi::testing::ProcessResult result = engine({transcriptPath_});
  EXPECT_EQ(result.status, 0) << result.err;
  // The model says " a" with a leading space, yet the summary starts with the letter: the answer
  // is trimmed before it is printed.
  EXPECT_TRUE(result.out.starts_with("a a a")) << result.out.substr(0, 80);
  // On failure only the last 80 characters are shown. The size check matters for short output:
  // with 50 characters, 50 - 80 would wrap around to a huge unsigned value and substr would throw.
  EXPECT_TRUE(result.out.ends_with("\n\n---\n_Summarized by **local-mlx** (test/tiny-model)_\n"))
      << result.out.substr(result.out.size() > 80 ? result.out.size() - 80 : 0);
  const std::string fallbackLines =
      "summarize: provider ollama failed (other); falling back to local-mlx\n";
  // Positions are compared instead of the whole text, which leaves room for other lines from the
  // on-device run while still fixing the order: failure, rescue, fallback breadcrumb, model
  // breadcrumb.
  const std::size_t failed = result.err.find(fallbackLines);
  const std::size_t rescued =
      result.err.find("summarize: provider=local-mlx (fallback from ollama)\n");
  const std::size_t fallback = result.err.find("klovi-summary-fallback: ollama\n");
  const std::size_t model = result.err.find("klovi-summary-model: local-mlx test/tiny-model\n");
  // These checks must precede the comparisons: npos is the largest size_t, so a missing last line
  // would otherwise pass as coming after the others.
  ASSERT_NE(failed, std::string::npos) << result.err;
  ASSERT_NE(rescued, std::string::npos) << result.err;
  ASSERT_NE(fallback, std::string::npos) << result.err;
  ASSERT_NE(model, std::string::npos) << result.err;
  EXPECT_LT(failed, rescued);
  EXPECT_LT(rescued, fallback);
  EXPECT_LT(fallback, model);
  EXPECT_FALSE(fs::exists(sidecarPath()));
}

// The default on-device id names an MLX build; it is fetched from the hub
// (HF_ENDPOINT) as its GGUF build, and the notes still name the id people
// chose.
TEST_F(SummarizeVerbTest, DefaultOnDeviceModelIsFetchedAsItsGgufBuildAndRuns) {
  summarize::testing::GgufModelSpec spec;
  spec.behaviour = summarize::testing::GgufModelSpec::Behaviour::kNeverStops;
  // Written outside the hub cache, so the first run finds no cached model and has to download one.
  const std::string generated = dir_ / "generated.gguf";
  ASSERT_EQ(summarize::testing::writeGgufModel(generated, spec), "");
  const std::string weights = klovi::testing::readFile(generated);
  klovi::testing::LoopbackHub hub;
  // The README is there to be left alone; a check below makes sure it never reaches the snapshot
  // folder.
  hub.add("bartowski/Llama-3.2-3B-Instruct-GGUF",
          {kCommit, {{"Llama-3.2-3B-Instruct-Q4_K_M.gguf", weights}, {"README.md", "# card"}}, {}});
  settings_["LLM_PROVIDER"] = "local-mlx";
  settings_["HF_ENDPOINT"] = hub.endpoint();
  settings_["TMPDIR"] = dir_ / "tmp";

  klovi::testing::ProcessResult result = engine({transcriptPath_});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("a a a")) << result.out.substr(0, 80);
  EXPECT_TRUE(result.out.ends_with(
      "_Summarized by **local-mlx** (mlx-community/Llama-3.2-3B-Instruct-4bit)_\n"))
      << result.out.substr(result.out.size() > 80 ? result.out.size() - 80 : 0);
  EXPECT_NE(
      result.err.find("[summarize] downloading model mlx-community/Llama-3.2-3B-Instruct-4bit"),
      std::string::npos)
      << result.err;
  const std::string cached =
      dir_ /
          ".cache/huggingface/hub/models--bartowski--Llama-3.2-3B-Instruct-GGUF/"
          "snapshots/" +
      std::string(kCommit) + "/Llama-3.2-3B-Instruct-Q4_K_M.gguf";
  // Comparing the bytes, not just the file's presence, catches a download that was cut short or
  // altered.
  EXPECT_EQ(klovi::testing::readFile(cached), weights);
  EXPECT_FALSE(
      fs::exists(dir_ / ".cache/huggingface/hub/models--bartowski--Llama-3.2-3B-Instruct-GGUF/"
                        "snapshots/" +
                 std::string(kCommit) + "/README.md"))
      << "only the mapped file is fetched";

  // Once in the cache it is used without asking the hub again.
  const std::size_t asked = hub.requests().size();
  klovi::testing::ProcessResult again = engine({transcriptPath_});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(hub.requests().size(), asked);
}

TEST_F(SummarizeVerbTest, FailureWithoutOnDeviceModelWritesTheSidecarAndEndsWithFive) {
  serve(429, R"({"error":{"message":"slow down"}})");

  klovi::testing::ProcessResult result = engine({transcriptPath_});
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.out, "");
  // The exact match also shows that no fallback was tried and that the server's own words, "slow
  // down", are not copied to standard error; only the class is.
  EXPECT_EQ(result.err,
            "summarize: provider=ollama (requested=ollama)\n"
            "summarize: provider ollama returned no summary (error class rate_limit)\n");
  const std::string sidecar = readFile(sidecarPath());
  // The sidecar is written with a space on each side of the colon, while the structured envelope
  // has none, so the two need different search strings.
  EXPECT_NE(sidecar.find(R"("error_class" : "rate_limit")"), std::string::npos) << sidecar;
  EXPECT_NE(sidecar.find(R"("provider" : "ollama")"), std::string::npos) << sidecar;
  EXPECT_NE(sidecar.find(R"("marker_id" : "m-7")"), std::string::npos) << sidecar;
}

// A request the server took and never answered ends like any other broken
// connection: status 5 and a connection sidecar, the request sent once.
TEST_F(SummarizeVerbTest, SummaryRequestNeverAnsweredIsAConnectionFailure) {
  klovi::testing::RawHttpServer silent("");
  // This server is not the fixture's, so startServer() is not involved and the endpoint is set by
  // hand.
  settings_["OLLAMA_ENDPOINT"] = silent.url("");
  klovi::testing::ProcessResult result = engine({transcriptPath_});
  EXPECT_EQ(result.status, 5) << result.err;
  EXPECT_EQ(result.out, "");
  const std::string sidecar = readFile(sidecarPath());
  EXPECT_NE(sidecar.find(R"("error_class" : "connection")"), std::string::npos) << sidecar;
  ASSERT_EQ(silent.requests().size(), 1u);
  EXPECT_EQ(silent.requests()[0].target, "/v1/chat/completions");
}

TEST_F(SummarizeVerbTest, UnusableAnswersEndInAClassedFailure) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* type;
  } cases[] = {
      {"garbage", 200, "\x01{{{ not json", "application/json"},
      {"empty choices", 200, R"({"choices":[]})", "application/json"},
      {"html error page", 502, "<!DOCTYPE html><html><h1>Bad Gateway</h1></html>", "text/html"},
  };
  std::string body;
  int status = 200;
  std::string type;
  // One route serves the three cases by reading the local variables through references. The loop
  // changes them only between runs, after engine() has returned and the child has ended.
  server_.server().Post("/v1/chat/completions",
                        [&](const httplib::Request&, httplib::Response& res) {
                          res.status = status;
                          res.set_content(body, type);
                        });
  // 100 * 1024 * 1024 is 104,857,600 bytes. The route has a prefix of its own, which also shows
  // that the engine appends /v1/chat/completions to an endpoint that already has a path.
  server_.server().Post("/huge/v1/chat/completions", LoopbackServer::bulk(100u * 1024 * 1024));
  startServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    body = c.body;
    status = c.status;
    type = c.type;
    klovi::testing::ProcessResult result = engine({transcriptPath_});
    EXPECT_EQ(result.status, 5) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(readFile(sidecarPath()).find(R"("error_class" : "other")"), std::string::npos);
  }
  SCOPED_TRACE("100 MB answer");
  settings_["OLLAMA_ENDPOINT"] = server_.url("/huge");
  klovi::testing::ProcessResult huge = engine({transcriptPath_});
  EXPECT_EQ(huge.status, 5) << huge.err;
  EXPECT_EQ(huge.out, "");
}

TEST_F(SummarizeVerbTest, StructuredOutGetsTheRunsEnvelopeAndTheRecoveryBreadcrumb) {
  // The summary, then an extraction answer that holds no JSON.
  std::vector<std::string> answers = {chatAnswer("## Summary\\n\\nWe ship on Friday."),
                                      chatAnswer("no json here")};
  std::size_t next = 0;
  server_.server().Post(
      "/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
        // Requests 0 and 1 get answers 0 and 1; a third would get answer 1 again, because the
        // index is capped at the last element instead of running past the end.
        res.set_content(answers[std::min(next++, answers.size() - 1)], "application/json");
      });
  startServer();
  const std::string envelope = dir_ / "structured.json";
  settings_["KLOVI_SUMMARY_RECOVERY_FILE"] = dir_ / "recovery.md";

  klovi::testing::ProcessResult result =
      engine({transcriptPath_, "--kind", "import-text", "--structured-out", envelope});
  // A failed extraction does not spoil the summary: the run still ends with 0 and prints the
  // block, and only the envelope and a progress line tell of the failure.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("## Summary\n\nWe ship on Friday.")) << result.out;
  // Byte for byte: keys in alphabetical order, no spaces, one newline at the end.
  EXPECT_EQ(readFile(envelope),
            R"({"counts":{"action_items":0,"decisions":0,"dropped_total":0},"reason":"parse",)"
            R"("status":"failed","v":1})"
            "\n");
  // The block as it stood before extraction, for a run that dies while
  // extracting.
  EXPECT_EQ(readFile(dir_ / "recovery.md"),
            "## Summary\n\nWe ship on Friday.\n\n---\n_Summarized by **ollama** (qwen3:8b)_");
  // The dash is spelled as its three UTF-8 bytes. The space after \x94 ends the escape, which
  // would otherwise swallow following hexadecimal digits.
  EXPECT_EQ(result.err,
            "summarize: provider=ollama (requested=ollama)\n"
            "[structured] extracting (provider=ollama, max_tokens=1200)\n"
            "[structured] failed \xE2\x80\x94 the model's output was not decodable JSON\n"
            "klovi-summary-model: ollama qwen3:8b\n");
}

TEST_F(SummarizeVerbTest, EmptyTranscriptEndsWithThreeAndASkippedEnvelope) {
  // Replaces the transcript SetUp() wrote with whitespace only, which trimming reduces to nothing.
  // No server is started, as the run ends before a provider is named.
  std::ofstream(transcriptPath_, std::ios::trunc) << " \n\t\n";
  const std::string envelope = dir_ / "structured.json";

  klovi::testing::ProcessResult result = engine({transcriptPath_, "--structured-out", envelope});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "summarize: empty transcript\n");
  const std::string written = readFile(envelope);
  EXPECT_NE(written.find(R"("reason":"empty-transcript")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("status":"skipped")"), std::string::npos) << written;
}

TEST_F(SummarizeVerbTest, UnknownProviderEndsWithTwo) {
  settings_["LLM_PROVIDER"] = "gemini";
  klovi::testing::ProcessResult result = engine({transcriptPath_});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "summarize: unknown LLM_PROVIDER: 'gemini'\n");
  const std::string sidecar = readFile(sidecarPath());
  // No provider could be resolved, so the field is null and not the rejected name. The sidecar is
  // written although the status is 2, unlike for oversized input, which also ends with 2 but
  // leaves none.
  EXPECT_NE(sidecar.find(R"("provider" : null)"), std::string::npos) << sidecar;
}

TEST_F(SummarizeVerbTest, PreviewNeverTouchesTheRecordingsSidecar) {
  serve(500, "{}");
  const std::string templateFile = dir_ / "template.json";
  // A valid template, so the first run gets as far as the provider and fails there with 5; the
  // missing file further down fails with 2 instead.
  std::ofstream(templateFile) << R"({"id":"team.sync","name":"Team sync","sections":[)"
                                 R"({"heading":"Decisions","hint":"","required":true}]})";

  klovi::testing::ProcessResult failed = engine({transcriptPath_, "--template-file", templateFile});
  EXPECT_EQ(failed.status, 5) << failed.err;
  EXPECT_FALSE(fs::exists(sidecarPath()));

  // Planted only now, because the first half had to show that a failed preview creates no sidecar;
  // this half shows that an existing one survives.
  writeOldSidecar();
  klovi::testing::ProcessResult broken =
      engine({transcriptPath_, "--template-file", dir_ / "missing.json"});
  EXPECT_EQ(broken.status, 2);
  // The message opens standard error, so the template is rejected before the provider line is
  // printed.
  EXPECT_TRUE(broken.err.starts_with("summarize: --template-file ")) << broken.err;
  EXPECT_TRUE(fs::exists(sidecarPath()));
}

TEST_F(SummarizeVerbTest, UnreadableTranscriptEndsWithOne) {
  // A path that cannot be read ends with 1, apart from the 3 of a file that was read but held
  // nothing.
  klovi::testing::ProcessResult result = engine({dir_ / "absent.md"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "summarize: cannot read " + (dir_ / "absent.md") + "\n");
}

// Whoever runs the verb reads the class and the sentence the sidecar
// records, which name the setting a provider lacks.
TEST_F(SummarizeVerbTest, FailedProviderSaysTheClassAndSentenceItRecords) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    std::string sentence;
    std::string errorClass;
  };
  const Case cases[] = {
      {"openai without a key",
       {{"LLM_PROVIDER", "openai"}},
       "provider openai returned no summary: OPENAI_API_KEY is missing or empty",
       "auth"},
      {"anthropic without a key",
       {{"LLM_PROVIDER", "anthropic"}},
       "provider anthropic returned no summary: ANTHROPIC_API_KEY is missing or empty",
       "auth"},
      {"azure without a deployment",
       {{"LLM_PROVIDER", "azure"},
        {"AZURE_OPENAI_ENDPOINT", "http://127.0.0.1:1"},
        {"AZURE_OPENAI_API_KEY", "k"}},
       "provider azure returned no summary: AZURE_OPENAI_ENDPOINT, AZURE_OPENAI_API_KEY and "
       "AZURE_OPENAI_DEPLOYMENT must all be set",
       "auth"},
  };
  // Each case starts again from this copy; otherwise the variables one case sets would stay in
  // place for the next.
  const std::map<std::string, std::string> base = settings_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_ = base;
    for (const auto& [key, value] : c.settings) settings_[key] = value;
    // Makes each case produce its own sidecar. Removing a file that is not there is no error, so
    // the first pass needs no special treatment.
    fs::remove(sidecarPath());
    klovi::testing::ProcessResult result = engine({transcriptPath_});
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.out, "");
    // Only the end is compared, since the provider line is printed before it.
    EXPECT_TRUE(
        result.err.ends_with("summarize: " + c.sentence + " (error class " + c.errorClass + ")\n"))
        << result.err;
    const std::string sidecar = readFile(sidecarPath());
    // The same sentence is expected here and on standard error, so a change of wording has to
    // reach both.
    EXPECT_NE(sidecar.find("\"error_message\" : \"" + c.sentence + "\""), std::string::npos)
        << sidecar;
    EXPECT_NE(sidecar.find("\"error_class\" : \"" + c.errorClass + "\""), std::string::npos)
        << sidecar;
  }
}

// The same 64 MiB limit as the verbs that read a transcript file, checked
// before any provider is asked or any sidecar written.
TEST_F(SummarizeVerbTest, InputOverTheLimitIsRefusedBeforeAnyProvider) {
  // The server would answer properly, so a refusal can come only from the size of the input.
  serve(200, chatAnswer("## Summary\\n\\nShip it."));
  // 64 * 1024 * 1024 is 67,108,864; one byte more is the smallest size that must be refused.
  const std::string big(67'108'864 + 1, 'a');
  const std::string bigPath = dir_ / "big.md";
  std::ofstream(bigPath, std::ios::binary) << big;
  for (const bool fromStdin : {false, true}) {
    SCOPED_TRACE(fromStdin ? "standard input" : "file");
    klovi::testing::ProcessResult result = fromStdin ? engine({"-"}, big) : engine({bigPath});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "summarize: input exceeds 67108864 bytes\n");
  }
  // Covers both runs, since the count is read after the loop.
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_FALSE(fs::exists(sidecarPath()));
}

TEST_F(SummarizeVerbTest, OnDeviceModelThatCannotLoadNamesTheSettingThatChoosesAnother) {
  installOnDeviceModel();
  // Overwrites the installed weights but keeps the file name and the ref. The text begins with the
  // four letters that open a GGUF file, so looking at those alone would not reveal the damage.
  std::ofstream(dir_ / ".cache/huggingface/hub/models--test--tiny-model/snapshots/" +
                    std::string(kCommit) + "/model-Q4_0.gguf",
                std::ios::trunc | std::ios::binary)
      << "GGUF but nothing a model is made of";
  settings_["LLM_PROVIDER"] = "local-mlx";
  klovi::testing::ProcessResult result = engine({transcriptPath_});
  EXPECT_EQ(result.status, 5) << result.err;
  // The loader's own reason stands between this fragment and the next, and is left open here.
  EXPECT_NE(result.err.find("[summarize] model test/tiny-model could not be loaded: "),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("; LLM_MODEL_OVERRIDE chooses another on-device model (a GGUF "
                            "repository on the model hub), LLM_PROVIDER another provider\n"),
            std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace klovi::engine
