#include "anthropic_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "klovi/platform/manual_clock.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"
#include "support/anthropic_request.h"
#include "support/host_redirect_transport.h"
#include "support/loopback_transport.h"

namespace klovi::summarize {
namespace {

using klovi::testing::LoopbackServer;
using ::testing::HasSubstr;
using testing::HostRedirectTransport;
using ::testing::Not;

constexpr char kKey[] = "sk-ant-secret-key-4711";

std::string textAnswer(const std::string& text) {
  return R"({"id":"msg_1","type":"message","content":[{"type":"text","text":")" + text +
         R"("}],"stop_reason":"end_turn"})";
}

// The refusal memory lives as long as the process: each test that relies on
// it names a model no earlier run (e.g. under --gtest_repeat) has used.
std::string freshModel(const std::string& base) {
  static std::atomic<int> next{0};
  return base + "-" + std::to_string(next++);
}

class AnthropicProviderTest : public ::testing::Test {
 protected:
  // Starts the server and builds a provider that talks to it; its budgets
  // are reckoned on `clock`.
  AnthropicProvider start(platform::Clock& clock = platform::Clock::real()) {
    server_.start();
    transport_ = std::make_shared<HostRedirectTransport>(
        std::string(AnthropicProvider::apiBaseURL), server_.url(),
        testing::loopbackTransport(URLSessionTransport::makeSession(), clock));
    return AnthropicProvider(transport_,
                             [this](std::string_view line) { log_.emplace_back(line); });
  }

  void answerWith(int status, std::string body, std::string type = "application/json") {
    server_.server().Post("/v1/messages",
                          LoopbackServer::reply(status, std::move(body), std::move(type)));
  }

  // Refuses any body that carries a temperature, answers the rest.
  void refuseTemperature(int laterStatus = 200) {
    server_.server().Post("/v1/messages", [laterStatus](const httplib::Request& req,
                                                        httplib::Response& res) {
      if (req.body.find("\"temperature\"") != std::string::npos) {
        res.status = 400;
        res.set_content(
            R"({"type":"error","error":{"type":"invalid_request_error","message":"TEMPERATURE is not supported for this model"}})",
            "application/json");
        return;
      }
      res.status = laterStatus;
      res.set_content(laterStatus == 200 ? textAnswer("without temperature")
                                         : R"({"error":"still refusing temperature"})",
                      "application/json");
    });
  }

  // The body of the i-th request as it went to the wire.
  std::string sentBody(std::size_t i) const {
    const auto calls = transport_->calls();
    return i < calls.size() ? calls[i].request.body.value_or("") : "<no request>";
  }

  EnvMap env(std::string model = "") const {
    EnvMap values{{"ANTHROPIC_API_KEY", kKey}};
    if (!model.empty()) values["ANTHROPIC_MODEL"] = model;
    return values;
  }

  LoopbackServer server_;
  std::shared_ptr<HostRedirectTransport> transport_;
  std::vector<std::string> log_;
};

TEST_F(AnthropicProviderTest, SendsOneMessagesRequestAndJoinsTheTextBlocks) {
  answerWith(200,
             R"({"content":[{"type":"thinking","thinking":"hmm"},)"
             R"({"type":"text","text":"  First part"},{"type":"text","text":"Second part\n"}]})");
  const AnthropicProvider provider = start();

  const SummarizeOutcome outcome =
      provider.summarize("the transcript", "", 900, env("claude-test-join"), std::nullopt);

  EXPECT_EQ(outcome, SummarizeOutcome::success("First part\nSecond part", "claude-test-join"));
  ASSERT_EQ(server_.requestCount(), 1u);
  const auto request = server_.requests()[0];
  testing::expectMessagesPost(request, kKey);
  EXPECT_EQ(
      sentBody(0),
      R"({"model":"claude-test-join","system":"","messages":[{"role":"user","content":"the transcript"}],"max_tokens":900,"temperature":0.2})");
  const auto calls = transport_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.url, "https://api.anthropic.com/v1/messages");
  // A silent generation may outlast 60 seconds: the idle limit is the budget.
  EXPECT_EQ(calls[0].request.timeoutInterval, 600);
  EXPECT_FALSE(calls[0].timeout.has_value());  // no options: untimed send
  EXPECT_TRUE(log_.empty());
}

TEST_F(AnthropicProviderTest, ChoosesTheModelFromOptionsThenSettingThenDefault) {
  answerWith(200, textAnswer("ok"));
  const AnthropicProvider provider = start();
  struct Case {
    std::optional<SummarizeOptions> options;
    std::string setting;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {SummarizeOptions{"opus-from-options", {}, {}}, "set-model", "opus-from-options"},
      {SummarizeOptions{"", {}, {}}, "set-model", "set-model"},
      {std::nullopt, "set-model", "set-model"},
      {SummarizeOptions{"", {}, {}}, "", "claude-haiku-5-5"},
      {std::nullopt, "", "claude-haiku-5-5"},
  };
  for (const Case& c : cases) {
    const SummarizeOutcome outcome = provider.summarize("t", "s", 10, env(c.setting), c.options);
    EXPECT_EQ(outcome.model, c.expected);
    EXPECT_THAT(sentBody(server_.requestCount() - 1),
                HasSubstr("\"model\":\"" + c.expected + "\""));
  }
}

TEST_F(AnthropicProviderTest, MissingKeyFailsBeforeSendingAndBlankKeyIsSent) {
  answerWith(401, R"({"type":"error","error":{"type":"authentication_error"}})");
  const AnthropicProvider provider = start();

  for (const EnvMap& noKey : {EnvMap{}, EnvMap{{"ANTHROPIC_API_KEY", ""}}}) {
    EXPECT_FALSE(provider.isAvailable(noKey));
    EXPECT_EQ(provider.summarize("t", "s", 10, noKey, std::nullopt),
              SummarizeOutcome::failure("claude-haiku-5-5", ErrorClass::auth,
                                        FailureDetail::preflight()));
  }
  EXPECT_EQ(server_.requestCount(), 0u);

  const EnvMap blank{{"ANTHROPIC_API_KEY", "   "}};
  EXPECT_TRUE(provider.isAvailable(blank));
  EXPECT_EQ(provider.summarize("t", "s", 10, blank, std::nullopt),
            SummarizeOutcome::failure("claude-haiku-5-5", ErrorClass::auth,
                                      FailureDetail::httpStatus(401)));
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(transport_->calls()[0].request.header("x-api-key"), "   ");
}

TEST_F(AnthropicProviderTest, ErrorStatusesAreClassedWithTheirStatus) {
  int status = 0;
  server_.server().Post("/v1/messages", [&status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content("<html><body>Service trouble</body></html>", "text/html");
  });
  const AnthropicProvider provider = start();
  const std::vector<std::pair<int, ErrorClass>> cases = {
      {401, ErrorClass::auth},  {403, ErrorClass::auth},  {429, ErrorClass::rateLimit},
      {500, ErrorClass::other}, {404, ErrorClass::other}, {400, ErrorClass::other},
      {529, ErrorClass::other},
  };
  for (const auto& [code, expected] : cases) {
    status = code;
    EXPECT_EQ(provider.summarize("t", "s", 10, env("claude-status"), std::nullopt),
              SummarizeOutcome::failure("claude-status", expected, FailureDetail::httpStatus(code)))
        << code;
  }
}

TEST_F(AnthropicProviderTest, TwoHundredWithoutUsableTextIsUnusable) {
  std::string body;
  server_.server().Post("/v1/messages", [&body](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content(body, "application/json");
  });
  const AnthropicProvider provider = start();
  const std::vector<std::string> bodies = {
      R"({"content":[{"type":"text","text":"  \n "},{"type":"text","text":"\t"}]})",
      R"({"content":[{"type":"tool_use","id":"x"}]})",
      R"({"content":[]})",
      R"({"content":"just a string"})",
      R"({"content":[{"type":"text","text":"fine"}, 7]})",
      R"({"no_content":true})",
      R"([{"type":"text","text":"array at the top"}])",
      R"({"content":[{"type":"text","text":"cut)",
      "<!DOCTYPE html><html><body>Bad gateway</body></html>",
      "",
  };
  for (const std::string& b : bodies) {
    body = b;
    EXPECT_EQ(provider.summarize("t", "s", 10, env("claude-unusable"), std::nullopt),
              SummarizeOutcome::failure("claude-unusable", ErrorClass::other,
                                        FailureDetail::unusableResponse()))
        << b;
  }
}

TEST_F(AnthropicProviderTest, TemperatureRefusalIsRememberedAndResentOnce) {
  refuseTemperature();
  const AnthropicProvider provider = start();
  const std::string stem = freshModel("claude-no-temperature");
  const std::string model = stem + "\n\x01model";

  EXPECT_EQ(provider.summarize("t", "s", 10, env(model), std::nullopt),
            SummarizeOutcome::success("without temperature", model));
  ASSERT_EQ(server_.requestCount(), 2u);
  EXPECT_THAT(sentBody(0), HasSubstr("\"temperature\":0.2"));
  EXPECT_THAT(sentBody(1), Not(HasSubstr("\"temperature\"")));
  // The model id is shown display-safe: line breaks and controls removed.
  EXPECT_EQ(log_, std::vector<std::string>{"anthropic: " + stem +
                                           "model refused temperature; resending once without it"});
  // The resend goes through a deadline within the 600-second budget.
  const auto calls = transport_->calls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_TRUE(calls[1].timeout.has_value());
  EXPECT_GT(*calls[1].timeout, 0);
  EXPECT_LE(*calls[1].timeout, 600);

  // Remembered for the process: the next call leaves temperature out and
  // logs nothing.
  EXPECT_TRUE(provider.summarize("t", "s", 10, env(model), std::nullopt).succeeded());
  ASSERT_EQ(server_.requestCount(), 3u);
  EXPECT_THAT(sentBody(2), Not(HasSubstr("\"temperature\"")));
  EXPECT_EQ(log_.size(), 1u);
  EXPECT_THAT(log_[0], Not(HasSubstr(kKey)));
  EXPECT_TRUE(AnthropicProvider::isTemperatureRefused(
      AnthropicProvider::temperatureKey(AnthropicProvider::messagesURL, model)));
}

TEST_F(AnthropicProviderTest, ResendThatRefusesAgainIsNotResent) {
  refuseTemperature(400);
  const AnthropicProvider provider = start();
  const std::string model = freshModel("claude-refuses-twice");
  EXPECT_EQ(provider.summarize("t", "s", 10, env(model), std::nullopt),
            SummarizeOutcome::failure(model, ErrorClass::other, FailureDetail::httpStatus(400)));
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(AnthropicProviderTest, FourHundredNotAboutTemperatureIsNotResent) {
  answerWith(400, R"({"type":"error","error":{"message":"max_tokens too large"}})");
  const AnthropicProvider provider = start();
  EXPECT_EQ(provider.summarize("t", "s", 10, env("claude-plain-400"), std::nullopt),
            SummarizeOutcome::failure("claude-plain-400", ErrorClass::other,
                                      FailureDetail::httpStatus(400)));
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_TRUE(log_.empty());
  EXPECT_FALSE(AnthropicProvider::isTemperatureRefused(
      AnthropicProvider::temperatureKey(AnthropicProvider::messagesURL, "claude-plain-400")));
}

TEST_F(AnthropicProviderTest, RefusalWithTheBudgetSpentIsReturnedButRemembered) {
  refuseTemperature();
  // Every clock reading is 700 seconds after the one before: the budget of
  // 600 seconds is gone by the time the refusal arrives.
  platform::ManualClock late;
  late.setReadStep(std::chrono::seconds(700));
  const AnthropicProvider provider = start(late);
  const std::string model = freshModel("claude-late-refusal");
  EXPECT_EQ(provider.summarize("t", "s", 10, env(model), std::nullopt),
            SummarizeOutcome::failure(model, ErrorClass::other, FailureDetail::httpStatus(400)));
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(log_.size(), 1u);
  EXPECT_TRUE(AnthropicProvider::isTemperatureRefused(
      AnthropicProvider::temperatureKey(AnthropicProvider::messagesURL, model)));
}

TEST_F(AnthropicProviderTest, PositiveDeadlineBoundsTheFirstSend) {
  answerWith(200, textAnswer("ok"));
  const AnthropicProvider provider = start();
  struct Case {
    std::optional<double> deadline;
    std::optional<double> expectedTimeout;
  };
  for (const Case& c : {Case{5.0, 5.0}, Case{0.0, std::nullopt}, Case{-3.0, std::nullopt},
                        Case{std::nullopt, std::nullopt}}) {
    const SummarizeOptions options{std::nullopt, std::nullopt, c.deadline};
    EXPECT_TRUE(provider.summarize("t", "s", 10, env("claude-deadline"), options).succeeded());
    EXPECT_EQ(transport_->calls().back().timeout, c.expectedTimeout);
  }
}

TEST_F(AnthropicProviderTest, StalledServerFailsByTheDeadlineAsConnection) {
  server_.server().Post("/v1/messages", server_.stall());
  const AnthropicProvider provider = start();
  const SummarizeOptions options{std::nullopt, std::nullopt, 0.3};
  EXPECT_EQ(provider.summarize("t", "s", 10, env("claude-stalled"), options),
            SummarizeOutcome::failure("claude-stalled", ErrorClass::connection,
                                      FailureDetail::transport()));
}

TEST_F(AnthropicProviderTest, BrokenExchangesAreTransportFailures) {
  server_.server().Post("/v1/messages/huge", LoopbackServer::bulk(100u * 1024 * 1024));
  server_.server().Post("/v1/messages/cut", LoopbackServer::cutShort(5000, 100));
  server_.start();
  struct Case {
    std::string target;
    ErrorClass expected;
  };
  const int closed = klovi::testing::RawHttpServer::closedPort();
  const std::vector<Case> cases = {
      {server_.url("/v1/messages/huge"), ErrorClass::other},  // over the body cap
      {server_.url("/v1/messages/cut"), ErrorClass::connection},
      {"http://127.0.0.1:" + std::to_string(closed) + "/v1/messages", ErrorClass::connection},
  };
  for (const Case& c : cases) {
    const auto transport = std::make_shared<HostRedirectTransport>(
        std::string(AnthropicProvider::messagesURL), c.target);
    const AnthropicProvider provider(transport, [](std::string_view) {});
    EXPECT_EQ(provider.summarize("t", "s", 10, env("claude-broken"), std::nullopt),
              SummarizeOutcome::failure("claude-broken", c.expected, FailureDetail::transport()))
        << c.target;
  }
}

TEST(AnthropicProviderBody, IsCompactJsonWithOrWithoutTemperature) {
  EXPECT_EQ(
      AnthropicProvider::requestBody("m", "be \"brief\"", "line1\nline2/3", 5, true),
      R"({"model":"m","system":"be \"brief\"","messages":[{"role":"user","content":"line1\nline2/3"}],"max_tokens":5,"temperature":0.2})");
  EXPECT_EQ(
      AnthropicProvider::requestBody("m", "", "x", 1, false),
      R"({"model":"m","system":"","messages":[{"role":"user","content":"x"}],"max_tokens":1})");
}

TEST(AnthropicProviderBody, RefusesTemperatureOnlyForFourHundredsThatSaySo) {
  EXPECT_TRUE(AnthropicProvider::bodyRefusesTemperature(400, "Temperature not allowed"));
  EXPECT_TRUE(AnthropicProvider::bodyRefusesTemperature(400, "bad \xff\xfe TEMPERATURE"));
  EXPECT_FALSE(AnthropicProvider::bodyRefusesTemperature(401, "temperature"));
  EXPECT_FALSE(AnthropicProvider::bodyRefusesTemperature(400, "top_p not allowed"));
}

}  // namespace
}  // namespace klovi::summarize
