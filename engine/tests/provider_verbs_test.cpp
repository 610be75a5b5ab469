// `klovi-engine check-provider` and `list-models` run as real child
// processes against loopback servers that play the local model server and an
// Azure deployment: one JSON line on standard output, exactly the line the
// provider check / model list gives for the same settings, nothing on
// standard error, and status 0 whatever the line says.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "klovi/summarize/llm_runner.h"
#include "klovi/summarize/provider_models.h"
#include "klovi/summarize/provider_validator.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "loopback_transport.h"

namespace klovi::engine {
namespace {

namespace sz = klovi::summarize;
using klovi::testing::LoopbackServer;
using klovi::testing::RawHttpServer;

// No on-device model on disk (the test's HOME is empty).
class NoModels final : public sz::LLMRunner {
 public:
  using LLMRunner::generate;
  [[nodiscard]] std::expected<std::string, sz::LLMRunnerError> generate(
      std::string_view, std::string_view, std::string_view, std::int64_t,
      std::optional<double>) const override {
    return std::unexpected(sz::LLMRunnerError::generation("not in this test"));
  }
  bool hasLocalFiles(std::string_view) const override { return false; }
  bool isCached(std::string_view) const override { return false; }
};

class ProviderVerbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever runs on this machine, the default local server is never asked.
    settings_["OLLAMA_ENDPOINT"] =
        "http://127.0.0.1:" + std::to_string(RawHttpServer::closedPort());
  }

  klovi::testing::ProcessResult engine(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {KLOVI_ENGINE_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = {"HOME=" + dir_.path(), "KLOVI_STATE_DIR=" + (dir_ / "state"),
                                    "PATH=/usr/bin:/bin"};
    for (const auto& [key, value] : settings_) env.push_back(key + "=" + value);
    return klovi::testing::runProcess(argv, "", env);
  }

  sz::EnvMap envMap() const {
    sz::EnvMap env(settings_.begin(), settings_.end());
    env["HOME"] = dir_.path();
    return env;
  }

  std::string expectedCheck(std::string_view provider) const {
    std::shared_ptr<sz::URLSessionTransport> transportOwner = sz::testing::loopbackTransport();
    sz::URLSessionTransport& transport = *transportOwner;
    return sz::ProviderValidator::run(provider, envMap(), transport, NoModels()).jsonLine() + "\n";
  }
  std::string expectedList(std::string_view provider) const {
    return sz::ProviderModels::list(provider, envMap(), sz::testing::loopbackTransport())
               .jsonLine() +
           "\n";
  }

  static void expectFailureLine(const std::string& line) {
    EXPECT_TRUE(line.starts_with(R"({"ok":false,"error_class":")")) << line;
    EXPECT_EQ(line.find(R"("error_class":"")"), std::string::npos) << line;
    EXPECT_EQ(line.find(R"("message":"")"), std::string::npos) << line;
  }

  klovi::testing::TempDir dir_;
  std::map<std::string, std::string> settings_;
};

TEST_F(ProviderVerbsTest, CheckProviderReportsAReachableLocalServer) {
  LoopbackServer ollama;
  ollama.server().Get(
      "/api/tags",
      LoopbackServer::reply(200, R"({"models":[{"name":"llama3.2:3b"}]})", "application/json"));
  ollama.server().Post(
      "/v1/chat/completions",
      LoopbackServer::reply(
          200, R"({"choices":[{"message":{"content":"hi"},"finish_reason":"length"}]})",
          "application/json"));
  ollama.start();
  settings_["OLLAMA_ENDPOINT"] = ollama.url("");
  settings_["LLM_PROVIDER"] = " Ollama ";  // no operand: the configured provider

  klovi::testing::ProcessResult result = engine({"check-provider"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "{\"ok\":true}\n");
  EXPECT_EQ(result.err, "");
  EXPECT_GE(ollama.requestCount(), 2u);  // its list, then the chat probe
}

TEST_F(ProviderVerbsTest, CheckProviderFailuresAreLinesWithStatusZero) {
  LoopbackServer azure;
  azure.server().Post(
      R"(/openai/deployments/notes/chat/completions)",
      LoopbackServer::reply(401, R"({"error":{"code":"401"}})", "application/json"));
  azure.start();
  settings_["AZURE_OPENAI_ENDPOINT"] = azure.url("");
  settings_["AZURE_OPENAI_API_KEY"] = "wrong-key";
  settings_["AZURE_OPENAI_DEPLOYMENT"] = "notes";

  // A refused key over real HTTP, a missing key, no on-device model, a
  // local server that is not running, a name no provider bears.
  for (std::string provider : {"azure", "openai", "local-mlx", "ollama", "gemini"}) {
    SCOPED_TRACE(provider);
    klovi::testing::ProcessResult result = engine({"check-provider", provider});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    expectFailureLine(result.out);
    EXPECT_EQ(result.out, expectedCheck(provider));
    EXPECT_EQ(result.out.find("wrong-key"), std::string::npos);
  }
  EXPECT_NE(expectedCheck("azure").find(R"("error_class":"auth")"), std::string::npos);
}

TEST_F(ProviderVerbsTest, CheckProviderWithoutSettingsResolvesToOnDevice) {
  // Automatic choice with nothing configured lands on the on-device
  // provider, whose model is not on disk; nothing is downloaded.
  klovi::testing::ProcessResult result = engine({"check-provider"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, expectedCheck("local-mlx"));
  expectFailureLine(result.out);
}

// The on-device check promises a download only where this build can make
// one: an MLX build or a name that is no repository id is said to be out of
// reach, with the setting that chooses another.
TEST_F(ProviderVerbsTest, CheckProviderNeverPromisesADownloadThisBuildCannotMake) {
  const std::string refused = "isn't on this computer, and this build cannot download it: ";
  const std::string advice =
      ". Set LLM_MODEL_OVERRIDE to a GGUF repository on the model hub, or leave it empty for the "
      "default model.";
  struct Case {
    const char* name;
    std::string override;
    std::string message;
  };
  const Case cases[] = {
      {"default id, mapped to its GGUF build", "",
       "Model 'mlx-community/Llama-3.2-3B-Instruct-4bit' isn't on this computer yet. Klovi "
       "downloads it the first time it writes a summary."},
      {"a GGUF repository", "bartowski/Phi-3.5-mini-instruct-GGUF",
       "Model 'bartowski/Phi-3.5-mini-instruct-GGUF' isn't on this computer yet. If the repo id "
       "is right, Klovi downloads it the first time it writes a summary."},
      {"an unmapped MLX build", "mlx-community/Mistral-7B-Instruct-v0.3-4bit",
       "Model 'mlx-community/Mistral-7B-Instruct-v0.3-4bit' " + refused +
           "it names an MLX build, and this build runs GGUF models only" + advice},
      {"a path, not a repository id", "../models/mine.gguf",
       "Model '../models/mine.gguf' " + refused + "it is not a model repository id (owner/name)" +
           advice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_["LLM_MODEL_OVERRIDE"] = c.override;
    klovi::testing::ProcessResult result = engine({"check-provider", "local-mlx"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with(R"({"ok":false,"error_class":"model","message":")"))
        << result.out;
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
  }
}

TEST_F(ProviderVerbsTest, ListModelsPrintsTheLocalServersModels) {
  LoopbackServer ollama;
  ollama.server().Get(
      "/api/tags",
      LoopbackServer::reply(200, R"({"models":[{"name":"qwen3:8b"},{"name":"llama3.2:3b"}]})",
                            "application/json"));
  ollama.start();
  settings_["OLLAMA_ENDPOINT"] = ollama.url("");

  klovi::testing::ProcessResult result = engine({"list-models", "ollama"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out.starts_with(R"({"ok":true)")) << result.out;
  EXPECT_NE(result.out.find("qwen3:8b"), std::string::npos) << result.out;
  EXPECT_EQ(result.out, expectedList("ollama"));
}

TEST_F(ProviderVerbsTest, ListModelsFailuresAreLinesWithStatusZero) {
  // A local server that is not running, a provider without a list, a
  // cloud provider without its key, no provider named at all.
  for (std::string provider : {"ollama", "gemini", "openai", "anthropic", ""}) {
    SCOPED_TRACE(provider);
    klovi::testing::ProcessResult result =
        provider.empty() ? engine({"list-models"}) : engine({"list-models", provider});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    expectFailureLine(result.out);
    EXPECT_EQ(result.out, expectedList(provider));
  }
  EXPECT_NE(expectedList("ollama").find(R"("error_class":"network")"), std::string::npos);
}

}  // namespace
}  // namespace klovi::engine
