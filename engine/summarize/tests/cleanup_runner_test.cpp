// CleanupRunner: provider choice, the standard-error lines, what reaches
// emit and the exit status, over real HTTP to a loopback server that plays
// an Azure deployment and the OpenAI API.
#include "klovi/summarize/cleanup_runner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "anthropic_provider.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"
#include "openai_compat_factory.h"
#include "support/host_redirect_transport.h"

namespace klovi::summarize {
namespace {

using klovi::testing::LoopbackServer;
using klovi::testing::RawHttpServer;
using testing::HostRedirectTransport;
using Lines = std::vector<std::string>;

constexpr char kKey[] = "sk-runner-secret-42";

// Fixture in which one status and body pair answers whichever of the three routes is hit. reply()
// sets the pair, run() collects emitted text and log lines. Both vectors keep growing over the
// runs of one test, so a test that compares log_ after a later run clears it first.
class CleanupRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto answer = [this](const httplib::Request&, httplib::Response& res) {
      // The handler runs on a server thread while the test thread may be in reply(), so both lock
      // before touching status_ and body_.
      std::lock_guard lock(mutex_);
      res.status = status_;
      res.set_content(body_, "application/json");
    };
    server_.server().Post("/v1/chat/completions", answer);
    server_.server().Post(R"(/openai/deployments/([^/]+)/chat/completions)", answer);
    server_.server().Post("/v1/messages", answer);
    server_.start();
    // Both cloud hosts lead to the server: "https://api.openai.com/v1/..."
    // and "https://api.anthropic.com/v1/..." keep their paths.
    transport_ = std::make_shared<HostRedirectTransport>(
        "https://api.openai.com", server_.url(),
        std::make_shared<HostRedirectTransport>(std::string(AnthropicProvider::apiBaseURL),
                                                server_.url()));
    // A closed port keeps the tests away from a local server that happens to run on the machine,
    // which would change the automatic choice.
    env_ = {{"OLLAMA_ENDPOINT", "http://127.0.0.1:" + std::to_string(RawHttpServer::closedPort())}};
  }

  void reply(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }

  // The four network providers over the test's transport: the on-device
  // provider has its own tests beside the on-device runner.
  Dispatcher::ProviderList networkProviders() const {
    // The three OpenAI-compatible providers share this one memo, which runs on the transport's
    // clock.
    auto memo = std::make_shared<ReasoningEffortMemo>(transport_->clock());
    return {std::make_shared<OpenAICompatProvider>(OpenAICompatFactory::openAI(transport_, memo)),
            std::make_shared<AnthropicProvider>(transport_),
            std::make_shared<OpenAICompatProvider>(OpenAICompatFactory::azure(transport_, memo)),
            std::make_shared<OpenAICompatProvider>(OpenAICompatFactory::ollama(transport_, memo))};
  }

  // Builds a new runner from the current env_ on each call, so a test can change variables between
  // runs. The statuses seen below are 0 for emitted text, 2 when no provider can be chosen, 3 for
  // blank input and 5 when the chosen provider gives nothing.
  std::int32_t run(std::string_view input, Dispatcher::ProviderList providers) {
    const CleanupRunner runner(
        Dispatcher(std::move(providers)), transport_, nullptr,
        [this](std::string_view text) { emitted_.emplace_back(text); },
        [this](std::string_view line) { log_.emplace_back(line); });
    return runner.run(input, env_);
  }
  std::int32_t run(std::string_view input) { return run(input, networkProviders()); }

  // Azure needs no redirect: its endpoint comes from the environment and can name the loopback
  // server directly.
  void useAzure() {
    env_["AZURE_OPENAI_ENDPOINT"] = server_.url();
    env_["AZURE_OPENAI_API_KEY"] = kKey;
    env_["AZURE_OPENAI_DEPLOYMENT"] = "notes";
  }

  LoopbackServer server_;
  std::shared_ptr<HostRedirectTransport> transport_;
  EnvMap env_;
  Lines emitted_;
  Lines log_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
};

TEST_F(CleanupRunnerTest, CleanedTextIsEmittedTrimmedWithOneLineFeed) {
  useAzure();
  env_["LLM_PROVIDER"] = "azure";
  reply(
      200,
      R"({"choices":[{"message":{"content":"\n  So, I think we ship.  \n\n"},"finish_reason":"stop"}]})");
  EXPECT_EQ(run("  so um i think we we ship\n"), 0);
  EXPECT_EQ(emitted_, Lines{"So, I think we ship.\n"});
  EXPECT_EQ(log_, Lines{"cleanup: provider=azure (requested=azure)"});
  ASSERT_EQ(server_.requestCount(), 1u);
  // The note is trimmed on its way out as well: the request holds it without the two leading
  // spaces and the final line feed.
  EXPECT_NE(server_.requests()[0].body.find(R"("content":"so um i think we we ship")"),
            std::string::npos);
}

TEST_F(CleanupRunnerTest, BlankInputEndsBeforeAnyProvider) {
  useAzure();
  // The last input is an em space and a line separator, so blank covers Unicode white space and
  // not only ASCII.
  for (std::string input : {"", "   \n\t \n", "\u2003\u2028"}) {
    log_.clear();
    EXPECT_EQ(run(input), 3);
    // The only line, although Azure is configured: the input is tested before a provider is named
    // in the log.
    EXPECT_EQ(log_, Lines{"cleanup: empty input"});
  }
  EXPECT_TRUE(emitted_.empty());
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(CleanupRunnerTest, ProviderLineShowsTheRequestAsWritten) {
  useAzure();
  reply(200, R"({"choices":[{"message":{"content":"Ok."}}]})");
  // The choice ignores case and outer blanks, yet the log keeps the raw value, so " Azure "
  // selects azure and is printed with its spaces.
  struct Case {
    std::optional<std::string> requested;
    std::string line;
  };
  const std::vector<Case> cases = {
      {" Azure ", "cleanup: provider=azure (requested= Azure )"},
      // Absent: automatic choice finds the configured deployment.
      {std::nullopt, "cleanup: provider=azure (requested=auto)"},
      {"auto", "cleanup: provider=azure (requested=auto)"},
  };
  for (const Case& c : cases) {
    log_.clear();
    if (c.requested) {
      env_["LLM_PROVIDER"] = *c.requested;
    } else {
      // Erased rather than set to "", because a set but empty LLM_PROVIDER is an unknown name and
      // not the automatic choice.
      env_.erase("LLM_PROVIDER");
    }
    EXPECT_EQ(run("ok"), 0);
    EXPECT_EQ(log_, Lines{c.line});
  }
}

TEST_F(CleanupRunnerTest, UnresolvableProviderIsStatusTwo) {
  env_["LLM_PROVIDER"] = "gemini";
  EXPECT_EQ(run("hello"), 2);
  EXPECT_EQ(log_, Lines{"cleanup: unknown LLM_PROVIDER: 'gemini'"});

  log_.clear();
  env_.erase("LLM_PROVIDER");
  // With an empty list the automatic choice has no available provider and no on-device one to end
  // on.
  EXPECT_EQ(run("hello", {}), 2);
  EXPECT_EQ(log_, Lines{"cleanup: no provider available (install mlx-lm or set a cloud key)"});
  EXPECT_TRUE(emitted_.empty());
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(CleanupRunnerTest, FailuresNameTheClassAndEmitNothing) {
  struct Case {
    std::string provider;
    int status;
    std::string body;
    std::string word;
  };
  // A good body under a 4xx or 5xx status shows that the status decides: "Fine." must not be
  // emitted.
  const std::string good = R"({"choices":[{"message":{"content":"Fine."}}]})";
  // Status 200 alone is no success. An answer cut off by the token limit ("length" or
  // "max_tokens") or made of blanks fails as other, so half a note is not passed off as the whole.
  const std::vector<Case> cases = {
      {"azure", 401, good, "auth"},
      {"azure", 403, good, "auth"},
      {"azure", 429, good, "rate_limit"},
      {"azure", 500, good, "other"},
      {"azure", 200,
       R"({"choices":[{"message":{"content":"Fine but cu"},"finish_reason":"length"}]})", "other"},
      {"azure", 200, R"({"choices":[{"message":{"content":"   "}}]})", "other"},
      {"anthropic", 200,
       R"({"content":[{"type":"text","text":"Half"}],"stop_reason":"max_tokens"})", "other"},
      {"openai", 200, good, "auth"},  // no OPENAI_API_KEY: nothing sent
  };
  useAzure();
  env_["ANTHROPIC_API_KEY"] = kKey;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider + " " + std::to_string(c.status) + " " + c.body);
    // emitted_ is left alone here: it must stay empty over all cases and is checked once after the
    // loop.
    log_.clear();
    env_["LLM_PROVIDER"] = c.provider;
    reply(c.status, c.body);
    EXPECT_EQ(run("fine"), 5);
    // The parentheses around Lines keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(log_, (Lines{"cleanup: provider=" + c.provider + " (requested=" + c.provider + ")",
                           "cleanup: provider " + c.provider +
                               " returned nothing (error_class=" + c.word + ")"}));
  }
  EXPECT_TRUE(emitted_.empty());
}

TEST_F(CleanupRunnerTest, UnreachableServerIsAConnectionFailure) {
  env_["LLM_PROVIDER"] = "ollama";
  env_["OLLAMA_MODEL"] = "qwen3:8b";
  // env_ still names the closed port, so the connection is refused before any HTTP status exists.
  EXPECT_EQ(run("hello"), 5);
  EXPECT_EQ(log_, (Lines{"cleanup: provider=ollama (requested=ollama)",
                         "cleanup: provider ollama returned nothing (error_class=connection)"}));
}

}  // namespace
}  // namespace klovi::summarize
