// `klovi-engine cleanup` as a real child process: the note comes from a file
// or standard input, a loopback server plays an Azure deployment or the
// local model server, and the test reads the exact standard output, standard
// error and exit status. HOME is an empty temporary folder, so no on-device
// model is on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

using klovi::testing::LoopbackServer;
using klovi::testing::RawHttpServer;

// A distinctive value, so that a test can look for it in the api-key header the server received
// and make sure it does not turn up in standard error.
constexpr char kKey[] = "azure-secret-key-77";
// The line a run prints when the automatic choice, with LLM_PROVIDER unset, lands on Azure. It
// comes before any result or failure line.
constexpr char kAzureLine[] = "cleanup: provider=azure (requested=auto)\n";

// Each test first fills settings_ (useAzure) and the server's answer (reply), then runs the
// program with cleanup() and compares its three results. sentNote() and the request count show
// what reached the server, so a test can also prove that nothing was sent.
class CleanupVerbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler runs on the server's side while the test goes on, so status_ and body_ are read
    // under the mutex at each request; reply() can therefore change the answer after the server
    // has started. The pattern takes any deployment name, which is why a test compares the path
    // itself.
    server_.server().Post(R"(/openai/deployments/([^/]+)/chat/completions)",
                          [this](const httplib::Request&, httplib::Response& res) {
                            std::lock_guard lock(mutex_);
                            res.status = status_;
                            res.set_content(body_, "application/json");
                          });
    server_.start();
    // Whatever runs on this machine, the default local server is never asked.
    settings_["OLLAMA_ENDPOINT"] =
        "http://127.0.0.1:" + std::to_string(RawHttpServer::closedPort());
  }

  // Needs the server already started by SetUp, since its address becomes the endpoint.
  // LLM_PROVIDER stays unset, so Azure is found by automatic choice.
  void useAzure() {
    settings_["AZURE_OPENAI_ENDPOINT"] = server_.url();
    settings_["AZURE_OPENAI_API_KEY"] = kKey;
    settings_["AZURE_OPENAI_DEPLOYMENT"] = "notes";
  }

  // The content is pasted between JSON quotes as it is, so the caller must escape it: a backslash
  // and an n in a raw string reach the program as a line feed.
  void reply(int status, std::string content) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = R"({"choices":[{"message":{"role":"assistant","content":")" + content +
            R"("},"finish_reason":"stop"}]})";
  }

  // The settings are read anew at each call, so a test can change settings_ between two runs.
  klovi::testing::ProcessResult cleanup(const std::vector<std::string>& operands,
                                        std::string_view input = "") const {
    std::vector<std::string> argv = {KLOVI_ENGINE_BINARY, "cleanup"};
    argv.insert(argv.end(), operands.begin(), operands.end());
    std::vector<std::string> env = {"HOME=" + dir_.path(), "KLOVI_STATE_DIR=" + (dir_ / "state"),
                                    "PATH=/usr/bin:/bin"};
    for (const auto& [key, value] : settings_) env.push_back(key + "=" + value);
    return klovi::testing::runProcess(argv, input, env);
  }

  // The user message of the n-th request the server received.
  std::string sentNote(std::size_t index) const {
    const std::vector<klovi::testing::RecordedRequest> requests = server_.requests();
    if (index >= requests.size()) return "<no request>";
    const std::string& body = requests[index].body;
    const std::string marker = R"({"content":")";
    // The last "content" is taken because messages before the user's may have one too.
    const std::size_t last = body.rfind(marker);
    if (last == std::string::npos) return "<no content>";
    const std::size_t start = last + marker.size();
    // The text is returned still JSON-escaped. If the closing pattern is absent, the count is
    // larger than what remains and substr gives the rest of the body.
    return body.substr(start, body.find("\",\"role\":\"user\"", start) - start);
  }

  klovi::testing::TempDir dir_;
  LoopbackServer server_;
  std::map<std::string, std::string> settings_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
};

TEST_F(CleanupVerbTest, NoteFromEverySourceIsPrintedCleaned) {
  useAzure();
  reply(200, R"(\n  Hello, I think we ship Friday.  \n)");
  klovi::testing::writeFile(dir_ / "note.txt", "  hello i think we we ship friday\n");

  struct Case {
    std::vector<std::string> operands;
    std::string input;
  };
  // No operand, "-" and "" all mean standard input. With a file named, standard input is ignored,
  // and words after the first operand change nothing.
  const std::vector<Case> cases = {
      {{}, " hello i think we we ship friday "},
      {{"-"}, "hello i think we we ship friday\n\n"},
      {{""}, "hello i think we we ship friday"},
      {{dir_ / "note.txt"}, "ignored"},
      {{dir_ / "note.txt", "extra", "--operands"}, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    klovi::testing::ProcessResult result = cleanup(cases[i].operands, cases[i].input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Hello, I think we ship Friday.\n");
    EXPECT_EQ(result.err, kAzureLine);
    // The runs go one after another, so request i belongs to case i. The note is sent trimmed at
    // both ends but otherwise as written: the doubled "we" is still there.
    EXPECT_EQ(sentNote(i), "hello i think we we ship friday");
  }
  const klovi::testing::RecordedRequest request = server_.requests().at(0);
  EXPECT_EQ(request.path, "/openai/deployments/notes/chat/completions");
  EXPECT_EQ(request.header("api-key"), kKey);
}

TEST_F(CleanupVerbTest, InputOfExactlyTheLimitIsAcceptedOneByteMoreIsNot) {
  useAzure();
  reply(200, "Long note.");
  // Three-byte characters, so the limit falls between whole characters.
  std::string atLimit;
  // 21845 characters of 3 bytes make 65535 bytes, and the "x" brings the text to exactly 65536.
  for (int i = 0; i < 21845; ++i) atLimit += "\u20ac";
  atLimit += "x";
  ASSERT_EQ(atLimit.size(), 65536u);
  // The extra byte is a space, which shows that the limit counts the raw input: trimmed first,
  // this text would be back at 65536 bytes and pass.
  const std::string over = atLimit + " ";
  klovi::testing::writeFile(dir_ / "limit.txt", atLimit);
  klovi::testing::writeFile(dir_ / "over.txt", over);

  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "standard input");
    klovi::testing::ProcessResult accepted =
        fromFile ? cleanup({dir_ / "limit.txt"}) : cleanup({"-"}, atLimit);
    EXPECT_EQ(accepted.status, 0);
    EXPECT_EQ(accepted.out, "Long note.\n");
    EXPECT_EQ(accepted.err, kAzureLine);

    klovi::testing::ProcessResult refused =
        fromFile ? cleanup({dir_ / "over.txt"}) : cleanup({}, over);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "cleanup: input exceeds 65536 bytes\n");
  }
  // A much larger input is refused the same way, without reading it all.
  klovi::testing::ProcessResult huge = cleanup({"-"}, std::string(1 << 20, 'a'));
  EXPECT_EQ(huge.status, 2);
  EXPECT_EQ(huge.err, "cleanup: input exceeds 65536 bytes\n");
  // The two requests are the accepted runs, one from standard input and one from the file; the
  // refused inputs sent none.
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(CleanupVerbTest, InputErrorsEndBeforeAnyProvider) {
  useAzure();
  reply(200, "Never.");
  // In UTF-8 the byte E9 opens a three-byte character, so at the end of the text it is incomplete.
  klovi::testing::writeFile(dir_ / "latin1.txt", "caf\xe9");
  struct Case {
    std::vector<std::string> operands;
    std::string input;
    int status;
    std::string err;
  };
  // Unreadable or wrongly encoded input ends with 1, input that is empty or only white space with
  // 3. A folder given as the operand is reported like a missing file.
  const std::vector<Case> cases = {
      {{dir_ / "missing.txt"}, "", 1, "cleanup: cannot read " + (dir_ / "missing.txt") + "\n"},
      {{dir_.path()}, "", 1, "cleanup: cannot read " + dir_.path() + "\n"},
      {{dir_ / "latin1.txt"}, "", 1, "cleanup: input is not valid UTF-8\n"},
      {{"-"}, "caf\xc3", 1, "cleanup: input is not valid UTF-8\n"},
      {{}, "", 3, "cleanup: empty input\n"},
      {{"-"}, " \n\t\n ", 3, "cleanup: empty input\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    klovi::testing::ProcessResult result = cleanup(c.operands, c.input);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  // Azure is set up and would answer, so a count of zero shows that the input is checked before a
  // provider is asked.
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(CleanupVerbTest, ProviderFailuresAreStatusFiveWithTheirClass) {
  useAzure();
  reply(401, "Refused.");
  klovi::testing::ProcessResult refused = cleanup({"-"}, "hello");
  EXPECT_EQ(refused.status, 5);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, std::string(kAzureLine) +
                             "cleanup: provider azure returned nothing (error_class=auth)\n");
  EXPECT_EQ(refused.err.find(kKey), std::string::npos);

  // The local server is named but does not run.
  settings_["LLM_PROVIDER"] = "ollama";
  settings_["OLLAMA_MODEL"] = "qwen3:8b";
  // The Azure settings are still in place, yet the named provider is the one tried, and its
  // failure does not fall back to Azure.
  klovi::testing::ProcessResult unreachable = cleanup({"-"}, "hello");
  EXPECT_EQ(unreachable.status, 5);
  EXPECT_EQ(unreachable.out, "");
  EXPECT_EQ(unreachable.err,
            "cleanup: provider=ollama (requested=ollama)\n"
            "cleanup: provider ollama returned nothing (error_class=connection)\n");
}

TEST_F(CleanupVerbTest, UnknownProviderIsStatusTwo) {
  settings_["LLM_PROVIDER"] = "Gemini";
  klovi::testing::ProcessResult result = cleanup({"-"}, "hello");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  // The value is lower-cased before it is looked up and reported, and no provider line is printed.
  EXPECT_EQ(result.err, "cleanup: unknown LLM_PROVIDER: 'gemini'\n");
}

TEST_F(CleanupVerbTest, OnDeviceModelNotOnDiskIsSkipped) {
  // Nothing configured: automatic choice lands on the on-device provider,
  // whose model is not in the empty HOME; nothing is downloaded.
  klovi::testing::ProcessResult result = cleanup({"-"}, "hello there");
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "cleanup: provider=local-mlx (requested=auto)\n"
            "cleanup: on-device model is not cached \u2014 skipping (no download on the capture "
            "path)\n"
            "cleanup: provider local-mlx returned nothing (error_class=other)\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".cache/huggingface/hub"));
}

}  // namespace
}  // namespace klovi::engine
