// OpenAICompatProvider over real HTTP: loopback servers play the OpenAI API
// (reached through a host-redirecting transport), an Azure deployment and a
// local OpenAI-compatible server.
#include "openai_compat_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/summarize/reasoning_effort_memo.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/testing/loopback_server.h"
#include "openai_compat_factory.h"
#include "support/host_redirect_transport.h"
#include "support/loopback_transport.h"
#include "support/outcome_printers.h"

namespace klovi::summarize {
namespace {

using delivery::JSONValue;
using klovi::testing::LoopbackServer;
using testing::HostRedirectTransport;

constexpr const char* kKey = "sk-SECRET-KEY-0123456789";

std::string chatAnswer(const std::string& content, const char* finish = "stop") {
  return R"({"choices":[{"message":{"role":"assistant","content":)" + content +
         R"(},"finish_reason":")" + finish + R"("}]})";
}
std::string reasoningAnswer(const char* finish) {
  return std::string(R"({"choices":[{"message":{"content":"  ","reasoning_content":"hmm"},)") +
         R"("finish_reason":")" + finish + R"("}]})";
}

std::chrono::nanoseconds seconds(double value) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value));
}

// Answers taken in order from a script; the last one repeats.
class Script {
 public:
  using Step = std::function<void(const httplib::Request&, httplib::Response&)>;
  void push(Step step) {
    std::lock_guard lock(mutex_);
    // A repeating last step that has answered gives way to the new script.
    if (steps_.size() == 1 && usedLast_) steps_.clear();
    usedLast_ = false;
    steps_.push_back(std::move(step));
  }
  void push(int status, std::string body) { push(LoopbackServer::reply(status, std::move(body))); }
  void reset() {
    std::lock_guard lock(mutex_);
    steps_.clear();
    usedLast_ = false;
  }
  httplib::Server::Handler handler() {
    return [this](const httplib::Request& req, httplib::Response& res) {
      Step step;
      {
        std::lock_guard lock(mutex_);
        step = steps_.front();
        if (steps_.size() > 1) {
          steps_.pop_front();
        } else {
          usedLast_ = true;
        }
      }
      step(req, res);
    };
  }

 private:
  std::mutex mutex_;
  std::deque<Step> steps_;
  bool usedLast_ = false;
};

class OpenAICompatProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Post("/v1/chat/completions", chat_.handler());
    server_.server().Post(R"(/openai/deployments/([^/]+)/chat/completions)", chat_.handler());
    server_.server().Get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
      clock_.advance(seconds(listingTakes_.load()));
      res.set_content(R"({"models":[{"name":"qwen3:8b"}]})", "application/json");
    });
    server_.start();
    openAIHost_ = std::make_shared<HostRedirectTransport>("https://api.openai.com", server_.url());
  }

  // A provider over the server; with `handClock` its deadlines are
  // reckoned on the clock the test and the server's handlers move by hand.
  OpenAICompatProvider make(OpenAICompatConfig config, bool handClock = false) {
    std::shared_ptr<const Transport> transport = openAIHost_;
    std::shared_ptr<ReasoningEffortMemo> memo = memo_;
    if (handClock) {
      transport = std::make_shared<HostRedirectTransport>(
          "https://api.openai.com", server_.url(),
          testing::loopbackTransport(URLSessionTransport::makeSession(), clock_));
      memo = std::make_shared<ReasoningEffortMemo>(clock_);
    }
    return OpenAICompatProvider(std::move(config), transport, memo, [this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    });
  }

  EnvMap openAIEnv(const char* model = "gpt-4o") {
    return {{"OPENAI_API_KEY", kKey}, {"OPENAI_MODEL", model}};
  }
  EnvMap azureEnv() {
    return {{"AZURE_OPENAI_ENDPOINT", server_.url("/")},
            {"AZURE_OPENAI_API_KEY", kKey},
            {"AZURE_OPENAI_DEPLOYMENT", "summ"}};
  }
  EnvMap ollamaEnv(const char* model) {
    return {{"OLLAMA_ENDPOINT", server_.url()}, {"OLLAMA_MODEL", model}, {"OLLAMA_API_KEY", kKey}};
  }

  // The chat requests the server saw, bodies parsed.
  std::vector<JSONValue::Object> chatBodies() {
    std::vector<JSONValue::Object> bodies;
    for (const auto& r : server_.requests()) {
      if (r.method != "POST") continue;
      auto parsed = delivery::SchemaCodec::parseValue(r.body);
      EXPECT_TRUE(parsed && parsed->objectValue()) << r.body;
      if (parsed && parsed->objectValue()) bodies.push_back(*parsed->objectValue());
    }
    return bodies;
  }
  std::vector<std::string> logLines() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  SummarizeOutcome run(const OpenAICompatProvider& provider, const EnvMap& env,
                       std::optional<SummarizeOptions> options = std::nullopt,
                       std::int64_t maxTokens = 2000) {
    SummarizeOutcome outcome =
        provider.summarize("the transcript", "be brief", maxTokens, env, options);
    // No key ever reaches a log line.
    for (const auto& line : logLines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    return outcome;
  }

  LoopbackServer server_;
  Script chat_;
  platform::ManualClock clock_;
  std::atomic<double> listingTakes_{0};
  std::shared_ptr<HostRedirectTransport> openAIHost_;
  // The memo the providers of one test share, as a dispatcher's do.
  std::shared_ptr<ReasoningEffortMemo> memo_ =
      std::make_shared<ReasoningEffortMemo>(platform::Clock::real());
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

const JSONValue* field(const JSONValue::Object& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &it->second;
}
std::string stringField(const JSONValue::Object& object, const char* name) {
  const JSONValue* v = field(object, name);
  return v && v->stringValue() ? *v->stringValue() : "<absent>";
}

TEST_F(OpenAICompatProviderTest, OpenAIAnswerIsTrimmedAndRequestIsWellFormed) {
  chat_.push(200, chatAnswer(R"("\n  The summary.  \n")"));
  auto outcome = run(make(OpenAICompatFactory::openAIConfig()), openAIEnv("gpt-4o"));
  EXPECT_EQ(outcome, SummarizeOutcome::success("The summary.", "gpt-4o"));

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  auto body = chatBodies().at(0);
  EXPECT_EQ(stringField(body, "model"), "gpt-4o");
  EXPECT_EQ(field(body, "max_completion_tokens")->intValue(), 2000);
  ASSERT_NE(field(body, "temperature"), nullptr);
  EXPECT_EQ(field(body, "max_tokens"), nullptr);
  EXPECT_EQ(field(body, "reasoning_effort"), nullptr);
  const auto& messages = *field(body, "messages")->arrayValue();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(stringField(*messages[0].objectValue(), "role"), "system");
  EXPECT_EQ(stringField(*messages[0].objectValue(), "content"), "be brief");
  EXPECT_EQ(stringField(*messages[1].objectValue(), "role"), "user");
  EXPECT_EQ(stringField(*messages[1].objectValue(), "content"), "the transcript");
  EXPECT_TRUE(logLines().empty());
  // Without options the first attempt is an untimed send whose idle limit is
  // the 600-second call deadline, not the request's 60 seconds: a server may
  // stay silent while it generates.
  EXPECT_FALSE(openAIHost_->calls().at(0).timeout.has_value());
  EXPECT_EQ(openAIHost_->calls().at(0).request.timeoutInterval, 600);
}

TEST_F(OpenAICompatProviderTest, ReasoningModelsOnTheOpenAIHostAskForLowEffort) {
  chat_.push(200, chatAnswer(R"("ok")"));
  for (const char* model : {"gpt-5", "ft:gpt-5-mini:acme:run:7"}) {
    auto outcome = run(make(OpenAICompatFactory::openAIConfig()), openAIEnv(model));
    EXPECT_EQ(outcome.summary, "ok");
    EXPECT_EQ(outcome.model, model);
  }
  for (const auto& body : chatBodies()) {
    EXPECT_EQ(stringField(body, "reasoning_effort"), "low");
    EXPECT_EQ(field(body, "temperature"), nullptr);
    EXPECT_EQ(field(body, "max_completion_tokens")->intValue(), 2000);
  }
}

TEST_F(OpenAICompatProviderTest, ModelOverrideAndEmptyOverride) {
  chat_.push(200, chatAnswer(R"("ok")"));
  auto provider = make(OpenAICompatFactory::openAIConfig());
  EXPECT_EQ(run(provider, openAIEnv(), SummarizeOptions{std::string(""), {}, {}}).model, "gpt-4o");
  EXPECT_EQ(run(provider, openAIEnv(), SummarizeOptions{std::string(" o3 "), {}, {}}).model,
            " o3 ");
  auto bodies = chatBodies();
  EXPECT_EQ(stringField(bodies.at(0), "model"), "gpt-4o");
  EXPECT_EQ(stringField(bodies.at(1), "model"), " o3 ");
}

TEST_F(OpenAICompatProviderTest, UnconfiguredOpenAIFailsInPreflightWithoutSending) {
  auto outcome = run(make(OpenAICompatFactory::openAIConfig()), {{"OPENAI_MODEL", "gpt-4o"}});
  EXPECT_EQ(outcome,
            SummarizeOutcome::failure("gpt-4o", ErrorClass::auth, FailureDetail::preflight()));
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_TRUE(logLines().empty());
}

TEST_F(OpenAICompatProviderTest, AzureSpeaksToTheDeploymentWithItsKeyHeader) {
  chat_.push(200, chatAnswer(R"("azure says")"));
  auto outcome = run(make(OpenAICompatFactory::azureConfig()), azureEnv());
  EXPECT_EQ(outcome, SummarizeOutcome::success("azure says", "summ"));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/openai/deployments/summ/chat/completions");
  EXPECT_EQ(requests[0].params.at("api-version"), "2024-10-21");
  EXPECT_EQ(requests[0].header("api-key"), kKey);
  EXPECT_EQ(requests[0].header("Authorization"), "");
  auto body = chatBodies().at(0);
  EXPECT_EQ(field(body, "max_tokens")->intValue(), 2000);
  EXPECT_NE(field(body, "temperature"), nullptr);
  EXPECT_EQ(field(body, "reasoning_effort"), nullptr);
}

// Azure's documented answer to "max_tokens" sent to a reasoning-model
// deployment.
constexpr const char* kAzureRefusesMaxTokens =
    R"({"error":{"code":"unsupported_parameter","message":"Unsupported parameter: 'max_tokens' )"
    R"(is not supported with this model. Use 'max_completion_tokens' instead.",)"
    R"("param":"max_tokens","type":"invalid_request_error"}})";

TEST_F(OpenAICompatProviderTest, AzureReasoningDeploymentIsAskedWithCompletionTokensFromThenOn) {
  // A reasoning deployment: every body holding max_tokens is refused.
  chat_.push([](const httplib::Request& req, httplib::Response& res) {
    if (req.body.find("\"max_tokens\"") != std::string::npos) {
      res.status = 400;
      res.set_content(kAzureRefusesMaxTokens, "application/json");
    } else {
      res.set_content(chatAnswer(R"("reasoned summary")"), "application/json");
    }
  });
  auto provider = make(OpenAICompatFactory::azureConfig());
  EXPECT_EQ(run(provider, azureEnv()), SummarizeOutcome::success("reasoned summary", "summ"));
  EXPECT_EQ(run(provider, azureEnv()), SummarizeOutcome::success("reasoned summary", "summ"));
  // Another deployment of the same resource is not taken for one.
  EnvMap other = azureEnv();
  other["AZURE_OPENAI_DEPLOYMENT"] = "plain";
  EXPECT_EQ(run(provider, other), SummarizeOutcome::success("reasoned summary", "plain"));

  auto requests = server_.requests();
  auto bodies = chatBodies();
  ASSERT_EQ(bodies.size(), 5u);
  for (std::size_t i : {0u, 3u}) {
    EXPECT_EQ(field(bodies[i], "max_tokens")->intValue(), 2000) << i;
    EXPECT_NE(field(bodies[i], "temperature"), nullptr) << i;
    EXPECT_EQ(field(bodies[i], "max_completion_tokens"), nullptr) << i;
  }
  // The resend, and the second call's first request, in the reasoning form.
  for (std::size_t i : {1u, 2u, 4u}) {
    EXPECT_EQ(field(bodies[i], "max_completion_tokens")->intValue(), 2000) << i;
    EXPECT_EQ(field(bodies[i], "max_tokens"), nullptr) << i;
    EXPECT_EQ(field(bodies[i], "temperature"), nullptr) << i;
    EXPECT_EQ(field(bodies[i], "reasoning_effort"), nullptr) << i;
    EXPECT_EQ(stringField(bodies[i], "model"), stringField(bodies[i - 1], "model")) << i;
    EXPECT_EQ(*field(bodies[i], "messages"), *field(bodies[i - 1], "messages")) << i;
  }
  EXPECT_EQ(requests[2].path, "/openai/deployments/summ/chat/completions");
  EXPECT_EQ(requests[4].path, "/openai/deployments/plain/chat/completions");
  EXPECT_EQ(logLines(),
            (std::vector<std::string>{
                "azure: summ refused max_tokens; resending once with max_completion_tokens",
                "azure: plain refused max_tokens; resending once with max_completion_tokens"}));
}

TEST_F(OpenAICompatProviderTest, OtherAzureRefusalsAreNotResent) {
  const std::pair<int, std::string> cases[] = {
      {400, R"({"error":{"code":"unsupported_parameter","param":"temperature",)"
            R"("message":"Unsupported parameter: 'temperature'"}})"},
      {400, R"({"error":{"code":"unsupported_value","param":"max_tokens",)"
            R"("message":"max_tokens is too large"}})"},
      {400, R"({"error":{"code":"context_length_exceeded","param":"messages",)"
            R"("message":"Use 'max_completion_tokens' instead of max_tokens"}})"},
      {400, R"({"error":"unsupported_parameter max_tokens"})"},
      {400, "Unsupported parameter: 'max_tokens'"},
      {422, kAzureRefusesMaxTokens},
  };
  auto provider = make(OpenAICompatFactory::azureConfig());
  for (const auto& [status, body] : cases) {
    chat_.push(status, body);
    EXPECT_EQ(
        run(provider, azureEnv()),
        SummarizeOutcome::failure("summ", ErrorClass::other, FailureDetail::httpStatus(status)))
        << body;
  }
  chat_.push(200, chatAnswer(R"("fine")"));
  EXPECT_EQ(run(provider, azureEnv()).summary, "fine");
  // One request per call, every one in the usual form.
  auto bodies = chatBodies();
  ASSERT_EQ(bodies.size(), std::size(cases) + 1);
  for (const auto& body : bodies) {
    EXPECT_EQ(field(body, "max_tokens")->intValue(), 2000);
    EXPECT_NE(field(body, "temperature"), nullptr);
  }
  EXPECT_TRUE(logLines().empty());
}

TEST_F(OpenAICompatProviderTest, HTTPFailuresAreClassedAndNeverLogged) {
  const std::pair<int, ErrorClass> cases[] = {
      {401, ErrorClass::auth},      {403, ErrorClass::auth},  {404, ErrorClass::other},
      {429, ErrorClass::rateLimit}, {500, ErrorClass::other}, {400, ErrorClass::other},
  };
  auto provider = make(OpenAICompatFactory::openAIConfig());
  for (const auto& [status, errorClass] : cases) {
    chat_.push(LoopbackServer::reply(
        status, std::string("<html><body>error, key ") + kKey + "</body></html>", "text/html"));
    auto outcome = run(provider, openAIEnv());
    EXPECT_EQ(outcome,
              SummarizeOutcome::failure("gpt-4o", errorClass, FailureDetail::httpStatus(status)))
        << status;
  }
  EXPECT_TRUE(logLines().empty());
}

TEST_F(OpenAICompatProviderTest, UnusableTwoHundredsAreUnusableResponses) {
  const char* bodies[] = {
      "{not json",
      "<html>gateway</html>",
      "[1,2]",
      R"({"choices":[]})",
      R"({"choices":"none"})",
      R"({"choices":[{"message":{"content":42}}]})",
      R"({"choices":[{"message":"text"}]})",
      R"({"choices":[{"message":{"content":"   "}}]})",
      R"({"choices":[{"message":{"content":null},"finish_reason":"stop"}]})",
      R"({"choices":[1]})",
  };
  auto provider = make(OpenAICompatFactory::azureConfig());
  for (const char* body : bodies) {
    chat_.push(200, body);
    EXPECT_EQ(
        run(provider, azureEnv()),
        SummarizeOutcome::failure("summ", ErrorClass::other, FailureDetail::unusableResponse()))
        << body;
  }
}

TEST_F(OpenAICompatProviderTest, ReasoningWithoutAnswerDependsOnTheRetryAllowance) {
  chat_.push(200, reasoningAnswer("stop"));
  EXPECT_EQ(run(make(OpenAICompatFactory::ollamaConfig()), ollamaEnv("qwen3:8b")),
            SummarizeOutcome::failure("qwen3:8b", ErrorClass::other,
                                      FailureDetail::reasoningWithoutAnswer()));
  EXPECT_EQ(run(make(OpenAICompatFactory::openAIConfig()), openAIEnv()),
            SummarizeOutcome::failure("gpt-4o", ErrorClass::other,
                                      FailureDetail::reasoningWithoutAnswer()));
  EXPECT_EQ(
      run(make(OpenAICompatFactory::azureConfig()), azureEnv()),
      SummarizeOutcome::failure("summ", ErrorClass::other, FailureDetail::unusableResponse()));
  chat_.push(200, reasoningAnswer("content_filter"));
  chat_.push(200, reasoningAnswer("content_filter"));
  EXPECT_EQ(run(make(OpenAICompatFactory::ollamaConfig()), ollamaEnv("qwen3:8b")).failureDetail,
            FailureDetail::unusableResponse());
}

TEST_F(OpenAICompatProviderTest, OllamaRefusalOfNoneIsRememberedPerModel) {
  chat_.push(400, R"({"error":"model does not support thinking"})");
  chat_.push(200, chatAnswer(R"("fine")"));
  auto provider = make(OpenAICompatFactory::ollamaConfig());
  EXPECT_EQ(run(provider, ollamaEnv("refuser-a")), SummarizeOutcome::success("fine", "refuser-a"));
  EXPECT_EQ(run(provider, ollamaEnv("refuser-a")).summary, "fine");
  EXPECT_EQ(run(provider, ollamaEnv("refuser-b")).summary, "fine");
  auto bodies = chatBodies();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(stringField(bodies[0], "reasoning_effort"), "none");
  EXPECT_EQ(field(bodies[1], "reasoning_effort"), nullptr);
  EXPECT_EQ(field(bodies[2], "reasoning_effort"), nullptr);
  EXPECT_EQ(stringField(bodies[3], "reasoning_effort"), "none");
  EXPECT_EQ(field(bodies[0], "max_tokens")->intValue(), 2000);
  EXPECT_EQ(logLines(),
            std::vector<std::string>{
                "ollama: refuser-a refused reasoning_effort; resending once without it"});
  // The probe ended with the first answer: nothing stays in flight.
  auto claim =
      memo_->claim(ReasoningEffortMemo::key(server_.url("/v1/chat/completions"), "refuser-b"));
  EXPECT_EQ(claim.kind, ReasoningEffortMemo::Claim::Kind::probe);
  claim.probe->finish();
}

TEST_F(OpenAICompatProviderTest, OpenAIRefusalOfLowIsResentButNotRemembered) {
  chat_.push(400, R"({"error":{"message":"Unsupported value: 'reasoning_effort'"}})");
  chat_.push(200, chatAnswer(R"("first")"));
  chat_.push(200, chatAnswer(R"("second")"));
  auto provider = make(OpenAICompatFactory::openAIConfig());
  EXPECT_EQ(run(provider, openAIEnv("o3-mini")).summary, "first");
  EXPECT_EQ(run(provider, openAIEnv("o3-mini")).summary, "second");
  auto bodies = chatBodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(stringField(bodies[0], "reasoning_effort"), "low");
  EXPECT_EQ(field(bodies[1], "reasoning_effort"), nullptr);
  EXPECT_EQ(stringField(bodies[2], "reasoning_effort"), "low");
  EXPECT_EQ(logLines(), std::vector<std::string>{
                            "openai: o3-mini refused reasoning_effort; resending once without it"});
}

TEST_F(OpenAICompatProviderTest, LengthRetryOnTheOpenAIHostAsksForALargerBudget) {
  const std::string ranOut = R"({"choices":[{"message":{"content":""},"finish_reason":"length"}]})";
  struct Case {
    std::string retryStatusBody;
    int retryStatus;
    SummarizeOutcome expected;
  };
  const Case cases[] = {
      {chatAnswer(R"("late answer")"), 200, SummarizeOutcome::success("late answer", "gpt-4o")},
      {ranOut, 200,
       SummarizeOutcome::failure("gpt-4o", ErrorClass::other, FailureDetail::reasoningExhausted())},
      {"{}", 429,
       SummarizeOutcome::failure("gpt-4o", ErrorClass::rateLimit, FailureDetail::httpStatus(429))},
  };
  auto provider = make(OpenAICompatFactory::openAIConfig());
  for (const Case& c : cases) {
    chat_.push(200, ranOut);
    chat_.push(c.retryStatus, c.retryStatusBody);
    EXPECT_EQ(run(provider, openAIEnv()), c.expected);
  }
  auto bodies = chatBodies();
  ASSERT_EQ(bodies.size(), 6u);
  EXPECT_EQ(field(bodies[0], "max_completion_tokens")->intValue(), 2000);
  EXPECT_EQ(field(bodies[1], "max_completion_tokens")->intValue(), 2000 + 14384);
  auto lines = logLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, lines[0].find(" inside")),
            "openai: gpt-4o spent its whole 2000-token budget thinking and wrote no answer; "
            "retrying once with max_tokens=16384");
}

TEST_F(OpenAICompatProviderTest, SameRunOutFromALocalServerIsNotRetried) {
  chat_.push(200, R"({"choices":[{"message":{"content":""},"finish_reason":"length"}]})");
  EXPECT_EQ(run(make(OpenAICompatFactory::ollamaConfig()), ollamaEnv("qwen3:8b")).failureDetail,
            FailureDetail::unusableResponse());
  EXPECT_EQ(chatBodies().size(), 1u);
}

TEST_F(OpenAICompatProviderTest, LengthRetryNeedsTenSecondsAndTheLastAttemptsDuration) {
  // The server moves the hand clock: the model listing takes the time before
  // the attempt, the chat answer the attempt itself.
  struct Case {
    double before;
    double attempt;
    bool retries;
    const char* line;
  };
  const Case cases[] = {
      {545, 30, false,
       "ollama: qwen3:8b spent its whole 2000-token budget thinking and wrote no answer; "
       "not retrying: 25s of the 600s deadline left, and the first attempt took 30s"},
      {587.5, 3, false,
       "ollama: qwen3:8b spent its whole 2000-token budget thinking and wrote no answer; "
       "not retrying: 9s of the 600s deadline left, and the first attempt took 3s"},
      {587, 3, true,
       "ollama: qwen3:8b spent its whole 2000-token budget thinking and wrote no answer; "
       "retrying once with max_tokens=16384 inside the 10s left of the 600s deadline"},
  };
  auto provider = make(OpenAICompatFactory::ollamaConfig(), /*handClock=*/true);
  for (const Case& c : cases) {
    {
      std::lock_guard lock(logMutex_);
      log_.clear();
    }
    chat_.reset();
    listingTakes_ = c.before;
    const double attempt = c.attempt;
    chat_.push([this, attempt](const httplib::Request&, httplib::Response& res) {
      clock_.advance(seconds(attempt));
      res.set_content(reasoningAnswer("length"), "application/json");
    });
    chat_.push(200, chatAnswer(R"("retried")"));
    auto outcome = run(provider, ollamaEnv(""));
    EXPECT_EQ(outcome.summary.has_value(), c.retries) << c.before;
    if (!c.retries) {
      EXPECT_EQ(outcome.failureDetail, FailureDetail::reasoningExhausted());
    }
    EXPECT_EQ(logLines(), std::vector<std::string>{c.line});
  }
}

TEST_F(OpenAICompatProviderTest, NoLargerBudgetAtTheTopOfTheRange) {
  chat_.push(200, reasoningAnswer("length"));
  auto outcome = run(make(OpenAICompatFactory::ollamaConfig()), ollamaEnv("qwen3:8b"), std::nullopt,
                     std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(outcome.failureDetail, FailureDetail::reasoningExhausted());
  EXPECT_EQ(logLines(),
            std::vector<std::string>{
                "ollama: qwen3:8b spent its whole 9223372036854775807-token budget thinking and "
                "wrote no answer; not retrying: no larger max_tokens to ask for"});
  EXPECT_EQ(chatBodies().size(), 1u);
}

// Caps every timed send, so a retry given ten seconds gives up quickly.
class CappedTransport final : public Transport {
 public:
  CappedTransport(std::shared_ptr<const Transport> base, double cap) : base_(base), cap_(cap) {}
  platform::Clock& clock() const override { return base_->clock(); }
  [[nodiscard]] std::expected<HTTPReply, TransportError> data(const HTTPRequest& r) const override {
    return base_->data(r);
  }
  [[nodiscard]] std::expected<HTTPReply, TransportError> data(const HTTPRequest& r,
                                                              double t) const override {
    return base_->data(r, std::min(t, cap_));
  }

 private:
  std::shared_ptr<const Transport> base_;
  double cap_;
};

TEST_F(OpenAICompatProviderTest, LengthRetryThatTimesOutSaysSo) {
  chat_.push(200, reasoningAnswer("length"));
  chat_.push(server_.stall());
  OpenAICompatProvider provider(OpenAICompatFactory::ollamaConfig(),
                                std::make_shared<CappedTransport>(openAIHost_, 0.3), memo_);
  auto outcome = run(provider, ollamaEnv("qwen3:8b"));
  EXPECT_EQ(outcome, SummarizeOutcome::failure("qwen3:8b", ErrorClass::connection,
                                               FailureDetail::reasoningRetryTimedOut()));
}

TEST_F(OpenAICompatProviderTest, StalledServerFailsByTheRequestDeadline) {
  chat_.push(server_.stall());
  auto outcome =
      run(make(OpenAICompatFactory::openAIConfig()), openAIEnv(), SummarizeOptions{{}, {}, 0.4});
  EXPECT_EQ(outcome, SummarizeOutcome::failure("gpt-4o", ErrorClass::connection,
                                               FailureDetail::transport()));
  ASSERT_EQ(openAIHost_->calls().size(), 1u);
  EXPECT_LE(*openAIHost_->calls()[0].timeout, 0.4);
}

TEST_F(OpenAICompatProviderTest, BrokenBodiesAreClassedTransportFailures) {
  auto provider = make(OpenAICompatFactory::openAIConfig());
  chat_.push(LoopbackServer::cutShort(5000, 100));
  EXPECT_EQ(run(provider, openAIEnv()), SummarizeOutcome::failure("gpt-4o", ErrorClass::connection,
                                                                  FailureDetail::transport()));
  chat_.push(LoopbackServer::bulk(100u * 1024 * 1024));
  EXPECT_EQ(run(provider, openAIEnv()),
            SummarizeOutcome::failure("gpt-4o", ErrorClass::other, FailureDetail::transport()));
}

TEST_F(OpenAICompatProviderTest, WaitForAnotherCallsProbeCanRunOutOfTime) {
  const std::string key =
      ReasoningEffortMemo::key(server_.url("/v1/chat/completions"), "busy-model");
  auto holder = memo_->claim(key);
  ASSERT_EQ(holder.kind, ReasoningEffortMemo::Claim::Kind::probe);
  auto outcome = run(make(OpenAICompatFactory::ollamaConfig()), ollamaEnv("busy-model"),
                     SummarizeOptions{{}, {}, 0.05});
  holder.probe->finish();
  EXPECT_EQ(outcome, SummarizeOutcome::failure("busy-model", ErrorClass::connection,
                                               FailureDetail::transport()));
  EXPECT_TRUE(chatBodies().empty());
}

TEST(OpenAICompatWireTest, SecondsTable) {
  const std::pair<double, const char*> cases[] = {
      {12.9, "12s"},
      {-3, "0s"},
      {0, "0s"},
      {5e12, "1000000000s"},
      {std::numeric_limits<double>::quiet_NaN(), "?s"},
      {std::numeric_limits<double>::infinity(), "?s"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(OpenAICompatProvider::seconds(value), text);
}

TEST(OpenAICompatWireTest, ParseReplyTable) {
  const std::string lengthNoReasoning =
      R"({"choices":[{"message":{"content":null},"finish_reason":"length"}]})";
  EXPECT_EQ(OpenAICompatProvider::parseReply(lengthNoReasoning, true),
            ChatReply::reasoningOnly("length"));
  EXPECT_EQ(OpenAICompatProvider::parseReply(lengthNoReasoning, false), ChatReply::unusable());
  EXPECT_EQ(OpenAICompatProvider::parseReply(
                R"({"choices":[{"message":{"reasoning":"x"},"finish_reason":7}]})", false),
            ChatReply::reasoningOnly(std::nullopt));
  EXPECT_EQ(OpenAICompatProvider::parseReply(
                R"({"choices":[{"message":{"content":" hi "}}],"usage":{}})", false),
            ChatReply::answer("hi"));
}

TEST(OpenAICompatWireTest, RequestCarriesHeadersAndEffortNoneLast) {
  HTTPRequest r = OpenAICompatProvider::makeRequest(
      "https://api.openai.com/v1/chat/completions", {{"Authorization", "Bearer k"}}, "gpt-5", "sys",
      "text \xff", 10, /*effortLow=*/true, /*effortNone=*/true);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.timeoutInterval, 60);
  EXPECT_EQ(r.header("Authorization"), "Bearer k");
  EXPECT_EQ(r.header("content-type"), "application/json");
  ASSERT_TRUE(r.body.has_value());
  auto parsed = delivery::SchemaCodec::parseValue(*r.body);
  ASSERT_TRUE(parsed.has_value()) << *r.body;
  EXPECT_EQ(stringField(*parsed->objectValue(), "reasoning_effort"), "none");
}

}  // namespace
}  // namespace klovi::summarize
