/*
 * Tries out a provider's settings and checks that each outcome becomes the right error class and
 * sentence. Cloud providers get a one-token chat request, a local server is asked for its models
 * before the chat probe, and the on-device provider only has its model files looked at. The
 * fixture's check() sets up the transports and runner, runs the validator and searches the result
 * for the key; sentBody() then reads what was sent. Each check() replaces transport_, so recorded
 * calls belong to the last check, while the server's request count runs on through the test.
 */
#include "klovi/summarize/provider_validator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "anthropic_provider.h"
#include "klovi/summarize/availability_probe_runner.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"
#include "support/anthropic_request.h"
#include "support/host_redirect_transport.h"
#include "support/loopback_transport.h"

namespace klovi::summarize {

// Failure output shows the JSON line instead of raw bytes.
void PrintTo(const ProviderCheckResult& result, std::ostream* out) { *out << result.jsonLine(); }

namespace {

using klovi::testing::LoopbackServer;
using ::testing::HasSubstr;
using testing::HostRedirectTransport;
using ::testing::Not;

// check() searches each result line for this value.
constexpr char kKey[] = "sk-check-secret-1234";

// Answers the model-file questions from a fixed script; generation is never
// expected here (the check wraps it in an AvailabilityProbeRunner anyway).
class ModelFilesRunner final : public LLMRunner {
 public:
  ModelFilesRunner(bool hasFiles, bool cached) : hasFiles_(hasFiles), cached_(cached) {}
  using LLMRunner::generate;
  [[nodiscard]] std::expected<std::string, LLMRunnerError> generate(
      std::string_view, std::string_view, std::string_view, std::int64_t,
      std::optional<double>) const override {
    // ADD_FAILURE marks the test as failed but lets it go on. The fatal ASSERT macros can't be
    // used here, since they need a function that returns void.
    ADD_FAILURE() << "a provider check generated text";
    return std::unexpected(LLMRunnerError::generation("unexpected"));
  }
  // The answer is the same for any model id; the id is only noted, so that a test can check which
  // model was asked about.
  bool hasLocalFiles(std::string_view modelId) const override {
    record(modelId);
    return hasFiles_;
  }
  bool isCached(std::string_view modelId) const override {
    record(modelId);
    return cached_;
  }
  // Returns a copy made under the lock, so the caller can go through it while the runner stays in
  // use.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  // Called from const methods, which is why the list and its mutex are mutable.
  void record(std::string_view modelId) const {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(modelId);
  }
  bool hasFiles_;
  bool cached_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> asked_;
};

// A session whose idle limit is short, so a stalled server shows its
// time-out quickly.
std::shared_ptr<const Transport> impatientTransport() {
  return testing::loopbackTransport(URLSessionTransport::makeSession(0.3));
}

class ProviderValidatorTest : public ::testing::Test {
 protected:
  // Starts the server once and returns a transport that sends the cloud
  // hosts' requests to it, through `base`.
  const HostRedirectTransport& transport(
      std::shared_ptr<const Transport> base = testing::loopbackTransport()) {
    // Skips the start when an earlier check(), transport() or localEnv() has already done it.
    if (server_.port() == 0) {
      server_.start();
    }
    // The Anthropic link sits inside the OpenAI one. Azure and Ollama endpoints match neither host
    // and reach `base` with their own address.
    const auto anthropic = std::make_shared<HostRedirectTransport>(
        std::string(AnthropicProvider::apiBaseURL), server_.url(), std::move(base));
    // The outermost link is the one that tests inspect, so it records the requests of all
    // providers with the URL they were meant for.
    transport_ =
        std::make_shared<HostRedirectTransport>("https://api.openai.com", server_.url(), anthropic);
    // The reference is good only until the next transport() call, which replaces the object it
    // points to.
    return *transport_;
  }

  ProviderCheckResult check(std::string_view provider, const EnvMap& env,
                            std::shared_ptr<const Transport> base = testing::loopbackTransport()) {
    // The runner reports no model files, and its wrapper refuses to generate text.
    const AvailabilityProbeRunner runner(std::make_shared<ModelFilesRunner>(false, false));
    const ProviderCheckResult result =
        ProviderValidator::run(provider, env, transport(std::move(base)), runner);
    // Here, so that each check in the fixture also proves that the key stays out of the output,
    // even when the server echoes it.
    EXPECT_THAT(result.jsonLine(), Not(HasSubstr(kKey)));
    return result;
  }

  // `i` counts the calls of the last check. Past the end it returns a marker, so a missing request
  // shows up as a readable mismatch instead of a bad read. A request without a body gives an empty
  // string.
  std::string sentBody(std::size_t i) const {
    const auto calls = transport_->calls();
    return i < calls.size() ? calls[i].request.body.value_or("") : "<no request>";
  }

  EnvMap localEnv(EnvMap extra = {}) {
    // Called only to start the server, as its URL has no usable port before that. The transport
    // made here is replaced by the next check().
    if (server_.port() == 0) transport();
    // Overwrites any endpoint in `extra`, so a test that needs another address must build its
    // environment itself.
    extra["OLLAMA_ENDPOINT"] = server_.url();
    return extra;
  }

  LoopbackServer server_;
  std::shared_ptr<HostRedirectTransport> transport_;
};

TEST(ProviderValidatorResolve, NamesAreTrimmedLoweredAndAutoAsksTheDispatcher) {
  // The fake dispatcher keeps each environment it is given, to show both whether it was asked and
  // with what.
  std::vector<EnvMap> asked;
  // Captured by reference, so the last step can take the answer away.
  std::optional<std::string> answer = "anthropic";
  const ProviderValidator::Resolve dispatcher = [&](const EnvMap& env) {
    asked.push_back(env);
    return answer;
  };
  EXPECT_EQ(ProviderValidator::resolveProvider(" OpenAI\n", {}, dispatcher), "openai");
  // An empty argument falls back to LLM_PROVIDER, which is trimmed and lowercased in the same way.
  EXPECT_EQ(ProviderValidator::resolveProvider("", {{"LLM_PROVIDER", " Ollama "}}, dispatcher),
            "ollama");
  // A variable that is set but blank gives an empty name; only an absent one means automatic
  // choice.
  EXPECT_EQ(ProviderValidator::resolveProvider("", {{"LLM_PROVIDER", "  "}}, dispatcher), "");
  EXPECT_EQ(ProviderValidator::resolveProvider("foo", {}, dispatcher), "foo");
  // None of the four calls so far needed the dispatcher, not even the one with the unknown name
  // "foo".
  EXPECT_TRUE(asked.empty());

  // With neither a name nor the variable, the dispatcher is asked. It gets the caller's
  // environment with LLM_PROVIDER set to "auto" and the other entries intact.
  EXPECT_EQ(ProviderValidator::resolveProvider("", {{"OTHER", "x"}}, dispatcher), "anthropic");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (EnvMap{{"OTHER", "x"}, {"LLM_PROVIDER", "auto"}}));
  // An explicit "auto" beats the variable: the dispatcher must see "auto" in place of "openai".
  EXPECT_EQ(ProviderValidator::resolveProvider(" AuTo ", {{"LLM_PROVIDER", "openai"}}, dispatcher),
            "anthropic");
  EXPECT_EQ(asked.back().at("LLM_PROVIDER"), "auto");

  // When the dispatcher finds nothing, the on-device provider is the last resort.
  answer.reset();
  EXPECT_EQ(ProviderValidator::resolveProvider("", {}, dispatcher), "local-mlx");
}

TEST_F(ProviderValidatorTest, UnknownNamesFailWithTheValidValues) {
  EXPECT_EQ(
      check("foo", {}),
      ProviderCheckResult::failure(
          CheckErrorClass::other,
          "Unknown provider 'foo'. Valid values: openai, anthropic, azure, ollama, local-mlx"));
  // run() takes the name as it is and doesn't choose a provider for an empty one; that is the work
  // of resolveProvider().
  EXPECT_EQ(check("", {}).message,
            "Unknown provider ''. Valid values: openai, anthropic, azure, ollama, local-mlx");
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(ProviderValidatorTest, AnthropicProbeSendsOneMinimalRequest) {
  // The content list is empty, yet the check succeeds: no answer text is needed.
  server_.server().Post("/v1/messages", LoopbackServer::reply(200, R"({"content":[]})"));
  EXPECT_EQ(check("anthropic", {{"ANTHROPIC_API_KEY", kKey}}), ProviderCheckResult::success());
  ASSERT_EQ(server_.requestCount(), 1u);
  const auto request = server_.requests()[0];
  testing::expectMessagesPost(request, kKey);
  // With no ANTHROPIC_MODEL set, the body also pins the default model. The comparison is on the
  // exact text, so the order of the fields matters.
  EXPECT_EQ(
      sentBody(0),
      R"({"model":"claude-haiku-5-5","messages":[{"role":"user","content":"hi"}],"max_tokens":1})");
  EXPECT_EQ(transport_->calls()[0].request.url, "https://api.anthropic.com/v1/messages");
  EXPECT_EQ(transport_->calls()[0].request.timeoutInterval, 15);
}

TEST_F(ProviderValidatorTest, AnthropicProbeFailures) {
  // An empty key is caught before anything is sent, as the count below confirms.
  EXPECT_EQ(check("anthropic", {{"ANTHROPIC_API_KEY", ""}}),
            ProviderCheckResult::failure(CheckErrorClass::auth, "Missing or empty API key"));
  EXPECT_EQ(server_.requestCount(), 0u);

  // Read by the handler through its reference capture and set before each check, so one handler
  // serves all rows.
  int status = 0;
  server_.server().Post("/v1/messages", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(std::string("{\"error\":\"key ") + kKey + " refused\"}", "application/json");
  });
  // Only the 404 sentence names the model. 429 says that the key works, and a status without its
  // own sentence, such as 529, falls through to the general one.
  const std::vector<std::pair<int, ProviderCheckResult>> cases = {
      {404,
       ProviderCheckResult::failure(CheckErrorClass::model, "Model 'claude-x' not found (404)")},
      {401, ProviderCheckResult::failure(CheckErrorClass::auth, "Invalid API key (401)")},
      {429,
       ProviderCheckResult::failure(
           CheckErrorClass::other, "Rate limited (429). The key works, but the quota is used up.")},
      {529, ProviderCheckResult::failure(CheckErrorClass::other, "Unexpected HTTP 529")},
  };
  for (const auto& [code, expected] : cases) {
    status = code;
    EXPECT_EQ(check("anthropic", {{"ANTHROPIC_API_KEY", kKey}, {"ANTHROPIC_MODEL", "claude-x"}}),
              expected);
  }

  // Points the Anthropic host at a port where nothing listens, which the fixture's transport()
  // can't do since it always leads to the live server.
  const auto down = std::make_shared<HostRedirectTransport>(
      std::string(AnthropicProvider::apiBaseURL),
      "http://127.0.0.1:" + std::to_string(klovi::testing::RawHttpServer::closedPort()));
  // Passed without the refusing wrapper; the runner itself fails the test if asked to generate.
  const ModelFilesRunner runner(false, false);
  // The sentence names the public host, not the loopback address that was really tried.
  EXPECT_EQ(ProviderValidator::run("anthropic", {{"ANTHROPIC_API_KEY", kKey}}, *down, runner),
            ProviderCheckResult::failure(
                CheckErrorClass::network,
                "Network unreachable or connection refused (https://api.anthropic.com)"));
}

TEST_F(ProviderValidatorTest, OpenAIProbeAsksForOneToken) {
  server_.server().Post("/v1/chat/completions", LoopbackServer::reply(200, R"({"choices":[]})"));
  EXPECT_EQ(check("openai", {{"OPENAI_API_KEY", kKey}, {"OPENAI_MODEL", "gpt-4o"}}),
            ProviderCheckResult::success());
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(server_.requests()[0].header("Content-Type"), "application/json");
  // The OpenAI host gets max_completion_tokens, and gpt-4o is sent no reasoning_effort.
  EXPECT_EQ(
      sentBody(0),
      R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"max_completion_tokens":1})");
  EXPECT_EQ(transport_->calls()[0].request.timeoutInterval, 15);

  EXPECT_EQ(check("openai", {{"OPENAI_API_KEY", ""}}),
            ProviderCheckResult::failure(CheckErrorClass::auth, "Missing or empty API key"));
  // Still the one request from the first check, so the missing key was noticed before sending.
  EXPECT_EQ(server_.requestCount(), 1u);
}

// A 400 that complains about reasoning_effort leads to a second attempt without that field. The
// server refuses both here, so the test also shows that there is no third attempt and that the
// final 400 is reported as a model failure.
TEST_F(ProviderValidatorTest, ReasoningModelRefusingEffortIsResentOnceOnly) {
  server_.server().Post(
      "/v1/chat/completions",
      LoopbackServer::reply(400,
                            R"({"error":{"message":"Unsupported value: 'reasoning_effort'"}})"));
  EXPECT_EQ(check("openai", {{"OPENAI_API_KEY", kKey}, {"OPENAI_MODEL", "gpt-5"}}),
            ProviderCheckResult::failure(CheckErrorClass::model, "Model 'gpt-5' not found (400)"));
  ASSERT_EQ(server_.requestCount(), 2u);
  EXPECT_THAT(sentBody(0), HasSubstr(R"("reasoning_effort":"low")"));
  // Apart from the missing reasoning_effort, the resent body asks for the same thing.
  EXPECT_EQ(
      sentBody(1),
      R"({"model":"gpt-5","messages":[{"role":"user","content":"hi"}],"max_completion_tokens":1})");
}

TEST_F(ProviderValidatorTest, NonReasoningModelIsNotResent) {
  // The error text mentions reasoning on purpose: the words alone must not trigger a resend when,
  // as for gpt-4o, no effort was sent that could be dropped.
  server_.server().Post("/v1/chat/completions",
                        LoopbackServer::reply(400, R"({"error":"reasoning is not a thing here"})"));
  EXPECT_EQ(check("openai", {{"OPENAI_API_KEY", kKey}, {"OPENAI_MODEL", "gpt-4o"}}).errorClass,
            CheckErrorClass::model);
  EXPECT_EQ(server_.requestCount(), 1u);
}

// The time-out sentence gives the full chat URL, while the refused connection to Anthropic above
// names only the host.
TEST_F(ProviderValidatorTest, CloudTimeOutIsAnEndpointFailure) {
  server_.server().Post("/v1/chat/completions", server_.stall());
  EXPECT_EQ(check("openai", {{"OPENAI_API_KEY", kKey}}, impatientTransport()),
            ProviderCheckResult::failure(
                CheckErrorClass::endpoint,
                "Connection timed out (https://api.openai.com/v1/chat/completions)"));
}

TEST_F(ProviderValidatorTest, AzureProbeUsesMaxTokens) {
  server_.server().Post("/openai/deployments/dep1/chat/completions",
                        LoopbackServer::reply(200, "{}"));
  // Starts the server so that the environment can hold its address; check() builds its own
  // transport later.
  transport();
  // The trailing slash must not be doubled when the deployment path is added, or the handler
  // wouldn't match.
  const EnvMap env{{"AZURE_OPENAI_ENDPOINT", server_.url("/")},
                   {"AZURE_OPENAI_API_KEY", kKey},
                   {"AZURE_OPENAI_DEPLOYMENT", "dep1"}};
  EXPECT_EQ(check("azure", env), ProviderCheckResult::success());
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].header("api-key"), kKey);
  // The deployment name appears both in the path and as the model, and the limit is called
  // max_tokens, unlike for the OpenAI host.
  EXPECT_EQ(sentBody(0),
            R"({"model":"dep1","messages":[{"role":"user","content":"hi"}],"max_tokens":1})");

  // The same sentence also covers other gaps: the key is present here, but the endpoint and
  // deployment are not.
  EXPECT_EQ(check("azure", {{"AZURE_OPENAI_API_KEY", kKey}}),
            ProviderCheckResult::failure(CheckErrorClass::auth, "Missing or empty API key"));
}

// The 401 decides the result even though the other list path answers 404. The wording depends on
// whether a key was configured: without one the user is told to add it, with one to check it.
TEST_F(ProviderValidatorTest, LocalServerAskingForAKey) {
  server_.server().Get("/api/tags", LoopbackServer::reply(401, ""));
  server_.server().Get("/v1/models", LoopbackServer::reply(404, ""));
  EXPECT_EQ(check("ollama", localEnv()),
            ProviderCheckResult::failure(
                CheckErrorClass::auth,
                "This server needs an API key (401). Add one in the API key field."));
  EXPECT_EQ(check("ollama", localEnv({{"OLLAMA_API_KEY", kKey}})),
            ProviderCheckResult::failure(
                CheckErrorClass::auth,
                "The server rejected the API key (401). Check the API key field."));
}

// The configured name is trimmed before it is compared and quoted. Of the seven models served the
// sentence lists five; "..." stands for the rest and the full stop follows it, hence the four
// dots.
TEST_F(ProviderValidatorTest, LocalServerWithoutTheConfiguredModel) {
  server_.server().Get("/api/tags", LoopbackServer::reply(200, R"({"models":[
      {"name":"a"},{"name":"b"},{"name":"c"},{"name":"d"},{"name":"e"},{"name":"f"},{"name":"g"}]})"));
  EXPECT_EQ(check("ollama", localEnv({{"OLLAMA_MODEL", " llama3 "}})),
            ProviderCheckResult::failure(
                CheckErrorClass::model,
                "Model 'llama3' isn't on this server. It lists: a, b, c, d, e, ...."));
}

TEST_F(ProviderValidatorTest, LocalServerMatchesModelsWithoutTheLatestTag) {
  // The handler reads this by reference, so each case changes what the server lists without a new
  // registration.
  std::string listed;
  server_.server().Get("/api/tags", [&listed](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content(R"({"models":[{"name":")" + listed + R"("}]})", "application/json");
  });
  server_.server().Post("/v1/chat/completions", LoopbackServer::reply(200, "{}"));
  struct Case {
    std::string configured;
    std::string listed;
    bool matches;
  };
  // A ":latest" tag is ignored on whichever side it appears, but letter case counts: Llama3
  // matches neither llama3 nor llama3:latest.
  for (const Case& c :
       {Case{"llama3", "llama3:latest", true}, Case{"llama3:latest", "llama3", true},
        Case{"Llama3", "llama3", false}, Case{"Llama3", "llama3:latest", false}}) {
    listed = c.listed;
    const ProviderCheckResult result = check("ollama", localEnv({{"OLLAMA_MODEL", c.configured}}));
    if (c.matches) {
      EXPECT_EQ(result, ProviderCheckResult::success()) << c.configured;
      // The last call is the chat probe. It must carry the name as configured, not as listed:
      // "llama3" stays "llama3" though the server says "llama3:latest".
      EXPECT_THAT(sentBody(transport_->calls().size() - 1),
                  HasSubstr("\"model\":\"" + c.configured + "\""));
    } else {
      EXPECT_EQ(result.errorClass, CheckErrorClass::model) << c.configured;
    }
  }
}

// With no OLLAMA_MODEL set, the first name in the server's order is probed, here qwen2.5.
TEST_F(ProviderValidatorTest, LocalServerProbesTheFirstListedModel) {
  server_.server().Get("/api/tags", LoopbackServer::reply(
                                        200, R"({"models":[{"name":"qwen2.5"},{"name":"phi3"}]})"));
  server_.server().Post("/v1/chat/completions", LoopbackServer::reply(200, "{}"));
  EXPECT_EQ(check("ollama", localEnv()), ProviderCheckResult::success());
  const auto calls = transport_->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().request.url, server_.url("/v1/chat/completions"));
  // Once the server has listed its models, the chat probe may take 120 seconds, as the model may
  // have to load first.
  EXPECT_EQ(calls.back().request.timeoutInterval, 120);
  // Without a configured key, the header still carries the fixed word "ollama".
  EXPECT_EQ(calls.back().request.header("Authorization"), "Bearer ollama");
  EXPECT_EQ(sentBody(calls.size() - 1),
            R"({"model":"qwen2.5","messages":[{"role":"user","content":"hi"}],"max_tokens":1})");
}

// With nothing listed and no model configured there is no name to probe, so the endpoint is
// blamed.
TEST_F(ProviderValidatorTest, LocalServerListingNothingIsMisconfigured) {
  server_.server().Get("/api/tags", LoopbackServer::reply(200, R"({"models":[]})"));
  EXPECT_EQ(check("ollama", localEnv()),
            ProviderCheckResult::failure(CheckErrorClass::endpoint, "Endpoint is misconfigured"));
}

// The list was answered, so the server is known to be up and the silence is put down to the model,
// with class other. The sentence is fixed text: the session's short idle limit ends the wait here
// long before two minutes.
TEST_F(ProviderValidatorTest, LocalServerSlowToAnswerGetsTheTwoMinuteSentence) {
  server_.server().Get("/api/tags", LoopbackServer::reply(200, R"({"models":[{"name":"big"}]})"));
  server_.server().Post("/v1/chat/completions", server_.stall());
  EXPECT_EQ(check("ollama", localEnv(), impatientTransport()),
            ProviderCheckResult::failure(
                CheckErrorClass::other,
                "Connected, but the model didn't answer within two minutes. It may still be "
                "loading; try Test again."));
}

// Two failing lists don't end the check when a model is configured. The chat probe still goes out,
// and its 404 decides the result.
TEST_F(ProviderValidatorTest, LocalServerWithBrokenListsStillProbesTheChat) {
  server_.server().Get("/api/tags", LoopbackServer::reply(500, "<html>err</html>"));
  server_.server().Get("/v1/models", LoopbackServer::reply(500, "<html>err</html>"));
  server_.server().Post("/v1/chat/completions", LoopbackServer::reply(404, "{}"));
  EXPECT_EQ(check("ollama", localEnv({{"OLLAMA_MODEL", "m1"}})),
            ProviderCheckResult::failure(CheckErrorClass::model, "Model 'm1' not found (404)"));
  // Without a list to show that the server works, the probe gets 15 seconds and not 120.
  EXPECT_EQ(transport_->calls().back().request.timeoutInterval, 15);
}

TEST_F(ProviderValidatorTest, LocalServerDown) {
  // The environment is written out here because localEnv() would put the live server's address in
  // place of this one.
  const std::string endpoint =
      "http://127.0.0.1:" + std::to_string(klovi::testing::RawHttpServer::closedPort());
  EXPECT_EQ(
      check("ollama", {{"OLLAMA_ENDPOINT", endpoint}}),
      ProviderCheckResult::failure(CheckErrorClass::network,
                                   "Network unreachable or connection refused (" + endpoint + ")"));
}

// Unlike a stall in the chat probe, a stall while listing is an endpoint failure, because the
// server hasn't answered anything yet.
TEST_F(ProviderValidatorTest, LocalServerStalledWhileListing) {
  server_.server().Get("/api/tags", server_.stall());
  const EnvMap env = localEnv();
  EXPECT_EQ(check("ollama", env, impatientTransport()),
            ProviderCheckResult::failure(CheckErrorClass::endpoint,
                                         "Connection timed out (" + server_.url() + ")"));
  EXPECT_EQ(transport_->calls().size(), 1u);  // no second list, no chat probe
}

// Files that are present but not cached count as a partial download; with neither, the model isn't
// there yet. A blank override means the default model. A custom id is trimmed, and its sentence
// adds a doubt about the repo id, since the user may have mistyped it.
TEST(ProviderValidatorOnDevice, LooksOnlyAtTheModelFiles) {
  struct Case {
    bool hasFiles;
    bool cached;
    EnvMap env;
    ProviderCheckResult expected;
  };
  // The model expected when no override is set, and also when the override is blank.
  const std::string base = "mlx-community/Llama-3.2-3B-Instruct-4bit";
  const std::vector<Case> cases = {
      {true, true, {}, ProviderCheckResult::success()},
      {true,
       false,
       {},
       ProviderCheckResult::failure(
           CheckErrorClass::model,
           "Model '" + base +
               "' is only partly downloaded. Klovi finishes the download the "
               "first time it writes a summary.")},
      {false,
       false,
       {{"LLM_MODEL_OVERRIDE", "  "}},
       ProviderCheckResult::failure(
           CheckErrorClass::model,
           "Model '" + base +
               "' isn't on this computer yet. Klovi downloads it the first time it "
               "writes a summary.")},
      {false,
       false,
       {{"LLM_MODEL_OVERRIDE", " org/custom \n"}},
       ProviderCheckResult::failure(CheckErrorClass::model,
                                    "Model 'org/custom' isn't on this computer yet. If the repo id "
                                    "is right, Klovi downloads "
                                    "it the first time it writes a summary.")},
  };
  // run() takes a transport for every provider, so one is passed here too. The shared pointer must
  // outlive the reference taken from it.
  std::shared_ptr<URLSessionTransport> unusedOwner = testing::loopbackTransport();
  URLSessionTransport& unused = *unusedOwner;
  for (const Case& c : cases) {
    const auto files = std::make_shared<ModelFilesRunner>(c.hasFiles, c.cached);
    const AvailabilityProbeRunner runner(files);
    EXPECT_EQ(ProviderValidator::run("local-mlx", c.env, unused, runner), c.expected);
    // Each question to the runner must use the resolved id. The comparison with two spaces picks
    // out the row whose override is blank and which therefore expects the default.
    for (const std::string& asked : files->asked()) {
      EXPECT_EQ(asked,
                c.env.contains("LLM_MODEL_OVERRIDE") && c.env.at("LLM_MODEL_OVERRIDE") != "  "
                    ? "org/custom"
                    : base);
    }
  }
}

TEST(ProviderValidatorBody, OneTokenForEveryHost) {
  // The host is compared without regard to case, so API.OpenAI.com still gets
  // max_completion_tokens and the effort field.
  EXPECT_EQ(
      ProviderValidator::probeBody("o3-mini", "https://API.OpenAI.com/v1/chat/completions", true),
      R"({"model":"o3-mini","messages":[{"role":"user","content":"hi"}],"max_completion_tokens":1,"reasoning_effort":"low"})");
  // With the flag off, the effort is left out even for a reasoning model; this is the shape of the
  // resent request.
  EXPECT_EQ(
      ProviderValidator::probeBody("o3-mini", "https://api.openai.com/v1/chat/completions", false),
      R"({"model":"o3-mini","messages":[{"role":"user","content":"hi"}],"max_completion_tokens":1})");
  // Other hosts get max_tokens and no effort, although the flag asks for it.
  EXPECT_EQ(
      ProviderValidator::probeBody("o3-mini", "http://localhost:11434/v1/chat/completions", true),
      R"({"model":"o3-mini","messages":[{"role":"user","content":"hi"}],"max_tokens":1})");
  // An address that can't be parsed is treated like any host other than OpenAI's.
  EXPECT_EQ(ProviderValidator::probeBody("m", "not a url", true),
            R"({"model":"m","messages":[{"role":"user","content":"hi"}],"max_tokens":1})");
}

}  // namespace
}  // namespace klovi::summarize
