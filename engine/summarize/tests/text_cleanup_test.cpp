// TextCleanup over real HTTP: loopback servers play the OpenAI API and the
// Anthropic API (reached through host-redirecting transports), an Azure
// deployment and a local OpenAI-compatible server.
#include "klovi/summarize/text_cleanup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "anthropic_provider.h"
#include "cleanup_constants.h"
#include "klovi/delivery/core/json.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"
#include "openai_compat_factory.h"
#include "support/anthropic_request.h"
#include "support/host_redirect_transport.h"
#include "support/loopback_transport.h"
#include "support/outcome_printers.h"

namespace klovi::summarize {
namespace {

using delivery::JSONValue;
using klovi::testing::LoopbackServer;
using klovi::testing::RawHttpServer;
using testing::HostRedirectTransport;

constexpr char kKey[] = "sk-SECRET-cleanup-0815";
// Used both as input to the body builder and as the address the redirecting transport is expected
// to have been asked for.
constexpr char kOpenAIURL[] = "https://api.openai.com/v1/chat/completions";

// Both error fields are empty, so comparing with this also claims that a cleaned note carries no
// leftover failure.
SummarizeOutcome cleaned(std::string text, std::string model) {
  return SummarizeOutcome{std::move(text), std::move(model), std::nullopt, std::nullopt};
}
// The failure detail is left empty: clean-up failures are expected to report a class only, even
// where an HTTP status was received.
SummarizeOutcome failed(std::string model, ErrorClass errorClass) {
  return SummarizeOutcome{std::nullopt, std::move(model), errorClass, std::nullopt};
}

// Both arguments are JSON fragments, not plain text, so a caller supplies the quotes itself. That
// lets a test put null, 7 or an array where a string belongs.
std::string chatAnswer(const std::string& contentJSON, const std::string& finishJSON = "\"stop\"") {
  return R"({"choices":[{"index":0,"message":{"role":"assistant","content":)" + contentJSON +
         R"(},"finish_reason":)" + finishJSON + "}]}";
}

// Returns a copy because the parsed value is local. On a bad body it records a failure and returns
// an empty object, so the later lookups report absent keys rather than crash.
JSONValue::Object parsedObject(std::string_view body) {
  auto parsed = delivery::SchemaCodec::parseValue(body);
  EXPECT_TRUE(parsed.has_value()) << body;
  if (!parsed || parsed->objectValue() == nullptr) return {};
  return *parsed->objectValue();
}

// Comparing the whole key set catches an unwanted extra field as well as a missing one.
std::set<std::string> keys(const JSONValue::Object& object) {
  std::set<std::string> out;
  for (const auto& [key, value] : object) out.insert(key);
  return out;
}

// A missing key and a value that is not a string both give "<absent>", which lets tables expect
// absence with an ordinary comparison.
std::string text(const JSONValue::Object& object, std::string_view key) {
  auto it = object.find(key);
  const std::string* value = it == object.end() ? nullptr : it->second.stringValue();
  return value ? *value : "<absent>";
}

// An absent key gives no value, which differs from 0, so a check for temperature 0 cannot pass
// when the field was left out.
std::optional<std::int64_t> integer(const JSONValue::Object& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? std::nullopt : it->second.intValue();
}

// The role and content of each message of a body.
std::vector<std::pair<std::string, std::string>> messages(const JSONValue::Object& body) {
  std::vector<std::pair<std::string, std::string>> out;
  auto it = body.find("messages");
  const JSONValue::Array* list = it == body.end() ? nullptr : it->second.arrayValue();
  if (list == nullptr) return out;
  for (const JSONValue& message : *list) {
    const JSONValue::Object* object = message.objectValue();
    // Entries that are not objects are skipped, and a body without a messages array gives an empty
    // list. Tests therefore compare the complete list or check that it is not empty first.
    if (object) out.emplace_back(text(*object, "role"), text(*object, "content"));
  }
  return out;
}

// The Anthropic temperature memo lasts as long as the process: each test
// that relies on it names a model no earlier run has used.
std::string freshModel(const std::string& base) {
  // The counter is shared by all callers in the process, so two calls never give the same suffix,
  // even when the tests are repeated within one run: "claude-notemp-0", then for example
  // "claude-other-1".
  static std::atomic<int> next{0};
  return base + "-" + std::to_string(next++);
}

// The host decides first. Away from the OpenAI host the body has max_tokens and temperature
// whatever the model or flag. On it, a reasoning model loses the temperature and gets an effort
// only if the flag asks for one; other models keep the temperature and ignore the flag.
TEST(TextCleanupBodyTest, ChatBodyFormFollowsHostModelAndEffort) {
  // The effort flag is what the caller asks for, while keys and effortValue are what the body must
  // end up with; the two differ wherever the host or model does not take an effort.
  struct Case {
    std::string url;
    std::string model;
    bool effort;
    std::set<std::string> keys;
    std::string effortValue;  // "<absent>" when none
  };
  const std::set<std::string> openAIPlain = {"model", "messages", "max_completion_tokens",
                                             "temperature"};
  const std::set<std::string> openAIReasoning = {"model", "messages", "max_completion_tokens",
                                                 "reasoning_effort"};
  // The form used for a reasoning model once the effort is dropped: it does not get the
  // temperature back. The resend tests expect the same three keys.
  const std::set<std::string> bare = {"model", "messages", "max_completion_tokens"};
  const std::set<std::string> other = {"model", "messages", "max_tokens", "temperature"};
  // The rows also fix how names are matched: letter case does not matter in "GPT-5-mini" or
  // "API.OpenAI.com", and a fine-tuned "ft:o3-mini:..." is judged by its base model. An Azure
  // deployment called "o3" and a string that is no URL both get the form for other hosts.
  const std::vector<Case> cases = {
      {kOpenAIURL, "gpt-4o", true, openAIPlain, "<absent>"},
      {kOpenAIURL, "gpt-4o", false, openAIPlain, "<absent>"},
      {kOpenAIURL, "o3", true, openAIReasoning, "low"},
      {kOpenAIURL, "o3", false, bare, "<absent>"},
      {kOpenAIURL, "ft:o3-mini:acme:notes:1", true, openAIReasoning, "low"},
      {kOpenAIURL, "GPT-5-mini", true, openAIReasoning, "low"},
      {kOpenAIURL, "chat-latest", true, openAIReasoning, "low"},
      {"https://API.OpenAI.com/v1/chat/completions", "o1", true, openAIReasoning, "low"},
      {"https://notes.openai.azure.com/openai/deployments/o3/chat/completions?api-version=1", "o3",
       true, other, "<absent>"},
      {"http://127.0.0.1:11434/v1/chat/completions", "gpt-5", true, other, "<absent>"},
      {"not a url", "o3", true, other, "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.model + (c.effort ? " effort" : ""));
    // The note is padded on both sides so that the message check below also proves the trimming.
    const JSONValue::Object body =
        parsedObject(TextCleanup::openAICompatibleBody(c.effort, c.model, "  um hello\n", c.url));
    EXPECT_EQ(keys(body), c.keys);
    EXPECT_EQ(text(body, "model"), c.model);
    EXPECT_EQ(text(body, "reasoning_effort"), c.effortValue);
    if (c.keys.contains("temperature")) {
      EXPECT_EQ(integer(body, "temperature"), 0);
    }
    // The budget belongs to the trimmed note ("um hello": 2 tokens).
    const char* budgetKey = c.keys.contains("max_tokens") ? "max_tokens" : "max_completion_tokens";
    EXPECT_EQ(integer(body, budgetKey), 96);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"system", std::string(CleanupConstants::systemPrompt)}, {"user", "um hello"}};
    EXPECT_EQ(messages(body), expected);
  }
}

TEST(TextCleanupBodyTest, MessagesBodyCarriesTemperatureOnlyWhenAsked) {
  // The padding is one newline and one space; the user message must come back as the 4000 letters
  // alone.
  const std::string note = "\n" + std::string(4000, 'w') + " ";
  for (bool withTemperature : {true, false}) {
    SCOPED_TRACE(withTemperature);
    const JSONValue::Object body =
        parsedObject(TextCleanup::anthropicBody(withTemperature, "claude-x", note));
    std::set<std::string> expectedKeys = {"model", "system", "messages", "max_tokens"};
    if (withTemperature) expectedKeys.insert("temperature");
    EXPECT_EQ(keys(body), expectedKeys);
    EXPECT_EQ(text(body, "model"), "claude-x");
    // The Messages API takes the system prompt as a top-level field, so the message list holds the
    // user entry only, unlike the chat body, where the system prompt is the first message.
    EXPECT_EQ(text(body, "system"), CleanupConstants::systemPrompt);
    // The budget grows with the note: 4000 letters get 2032 here, while the chat body gave the
    // short "um hello" 96.
    EXPECT_EQ(integer(body, "max_tokens"), 2032);
    if (withTemperature) {
      EXPECT_EQ(integer(body, "temperature"), 0);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"user", std::string(4000, 'w')}};
    EXPECT_EQ(messages(body), expected);
  }
}

TEST(TextCleanupBodyTest, InvalidUtf8StillMakesValidJSON) {
  // The byte c3 opens a two-byte UTF-8 sequence, but a space follows, so the sequence is broken.
  // It must become one replacement character, with the space and "ok" after it kept.
  const std::string broken = "caf\xc3 ok";
  for (const std::string& body : {TextCleanup::openAICompatibleBody(true, "m", broken, kOpenAIURL),
                                  TextCleanup::anthropicBody(true, "m", broken)}) {
    const JSONValue::Object object = parsedObject(body);
    // Must stop the test, because back() on an empty list is undefined.
    ASSERT_FALSE(messages(object).empty()) << body;
    // The last message is the user's in both forms: second after the system prompt in the chat
    // body, and the only one in the Messages body.
    EXPECT_EQ(messages(object).back().second, "caf\ufffd ok");
  }
}

// One loopback server playing every endpoint; requests to the two cloud
// hosts are redirected to it.
class TextCleanupTest : public ::testing::Test {
 protected:
  // Routes are registered before the server starts, and the transports are built after it, since
  // they need its address. All three paths share one reply script, so requests to different APIs
  // advance the same position.
  void SetUp() override {
    server_.server().Post("/v1/chat/completions", handler());
    // The pattern accepts whatever deployment name is in the path, so the test itself has to check
    // which one was used.
    server_.server().Post(R"(/openai/deployments/([^/]+)/chat/completions)", handler());
    server_.server().Post("/v1/messages", handler());
    server_.start();
    openAI_ = std::make_shared<HostRedirectTransport>("https://api.openai.com", server_.url());
    anthropic_ = std::make_shared<HostRedirectTransport>(std::string(AnthropicProvider::apiBaseURL),
                                                         server_.url());
  }

  // Answers in order; the last answer repeats.
  void answer(std::vector<std::pair<int, std::string>> replies) {
    // The handler runs on the server's threads, so the script and its position are changed under
    // the lock it also takes.
    std::lock_guard lock(mutex_);
    replies_ = std::move(replies);
    // Restarts the script only. The server's record of requests keeps growing, which is why tests
    // that call answer() repeatedly count from an earlier total.
    next_ = 0;
  }

  httplib::Server::Handler handler() {
    return [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // The index is held at the last reply: with {400, 200} the first request gets 400, and the
      // second and each later one get 200. The script must hold at least one reply. The names
      // refer into replies_, so the lock has to last until the body has been copied into the
      // response.
      const auto& [status, body] = replies_.at(std::min(next_, replies_.size() - 1));
      ++next_;
      res.status = status;
      res.set_content(body, "application/json");
    };
  }

  EnvMap openAIEnv(const std::string& model) const {
    return {{"OPENAI_API_KEY", kKey}, {"OPENAI_MODEL", model}};
  }
  // The deployment is named like a reasoning model on purpose, to show that the host and not the
  // name selects the request form. The same name appears as the model in the outcome.
  EnvMap azureEnv() const {
    return {{"AZURE_OPENAI_ENDPOINT", server_.url()},
            {"AZURE_OPENAI_API_KEY", kKey},
            {"AZURE_OPENAI_DEPLOYMENT", "o3"}};
  }
  EnvMap anthropicEnv(const std::string& model) const {
    return {{"ANTHROPIC_API_KEY", kKey}, {"ANTHROPIC_MODEL", model}};
  }

  // The configuration keeps the real OpenAI address and only the transport diverts it, so the code
  // under test still sees the host on which its choice of body depends.
  SummarizeOutcome viaOpenAI(std::string_view note, const std::string& model) const {
    return TextCleanup::openAICompatible(OpenAICompatFactory::openAIConfig(), note,
                                         openAIEnv(model), *openAI_);
  }

  // The index counts from the server's start, not from the last answer(). A missing request is
  // recorded as a failure and gives an empty object, because a fatal assertion cannot be used in a
  // function that returns a value.
  JSONValue::Object requestBody(std::size_t index) const {
    const std::vector<klovi::testing::RecordedRequest> requests = server_.requests();
    if (index >= requests.size()) {
      ADD_FAILURE() << "no request " << index;
      return {};
    }
    return parsedObject(requests[index].body);
  }

  LoopbackServer server_;
  std::shared_ptr<HostRedirectTransport> openAI_;
  std::shared_ptr<HostRedirectTransport> anthropic_;
  std::mutex mutex_;
  // A test that sends a request without scripting a reply gets a server error, so it cannot pass
  // as a success by accident.
  std::vector<std::pair<int, std::string>> replies_ = {{500, "{}"}};
  std::size_t next_ = 0;
};

TEST_F(TextCleanupTest, OpenAIAnswerIsTrimmedAndRequestIsOnePost) {
  // Inside the raw string "\n" is a JSON escape, so the model's text really ends in two newlines
  // once decoded, and those must be trimmed.
  answer({{200, chatAnswer(R"("  Hello there. I agree.\n\n")")}});
  EXPECT_EQ(viaOpenAI(" hello there i agree ", "gpt-4o"),
            cleaned("Hello there. I agree.", "gpt-4o"));

  // Must hold before the next line takes the first request from the list.
  ASSERT_EQ(server_.requestCount(), 1u);
  const klovi::testing::RecordedRequest request = server_.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // The transport records the request as it was handed over, before the redirect, so this sees the
  // public address while the server saw only the path.
  EXPECT_EQ(openAI_->calls().at(0).request.url, kOpenAIURL);
  EXPECT_EQ(openAI_->calls().at(0).request.timeoutInterval, 60);
  const JSONValue::Object body = requestBody(0);
  EXPECT_EQ(integer(body, "temperature"), 0);
  // The 19 characters of the trimmed note get the same 96 as the 8 of "um hello", so short notes
  // share one budget.
  EXPECT_EQ(integer(body, "max_completion_tokens"), 96);
}

TEST_F(TextCleanupTest, ChatReplyShapes) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> cleaned;  // none: class other
  };
  // A finish reason that is missing, null or not a string is tolerated when there is text. A
  // string other than "stop" rejects the answer even so: "Half a no" with "length" must not
  // replace the user's complete note.
  const std::vector<Case> cases = {
      {"finish null", chatAnswer(R"("Done.")", "null"), "Done."},
      {"finish not text", chatAnswer(R"("Done.")", "7"), "Done."},
      {"no finish", R"({"choices":[{"message":{"content":"Done."}}]})", "Done."},
      {"cut at its budget", chatAnswer(R"("Half a no")", "\"length\""), std::nullopt},
      {"content filter", chatAnswer(R"("Done.")", "\"content_filter\""), std::nullopt},
      {"blank content", chatAnswer(R"(" \n ")"), std::nullopt},
      {"null content", chatAnswer("null"), std::nullopt},
      {"content not text", chatAnswer("[\"Done.\"]"), std::nullopt},
      {"no message", R"({"choices":[{"finish_reason":"stop"}]})", std::nullopt},
      {"empty choices", R"({"choices":[]})", std::nullopt},
      {"choice not an object", R"({"choices":["Done."]})", std::nullopt},
      {"no choices", R"({"id":"x"})", std::nullopt},
      {"top level array", R"([{"choices":[]}])", std::nullopt},
      {"not JSON", "Done.", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the script for each row; otherwise the position would carry over from the row before.
    answer({{200, c.body}});
    EXPECT_EQ(viaOpenAI("done", "gpt-4o"),
              c.cleaned ? cleaned(*c.cleaned, "gpt-4o") : failed("gpt-4o", ErrorClass::other));
  }
}

TEST_F(TextCleanupTest, HTTPStatusesBecomeClasses) {
  struct Case {
    int status;
    ErrorClass expected;
  };
  // Both APIs must map a status the same way, so each row goes through the chat and the Messages
  // path. Status 400 has its own tests below, since it may trigger a resend.
  for (const Case& c :
       {Case{401, ErrorClass::auth}, Case{403, ErrorClass::auth}, Case{429, ErrorClass::rateLimit},
        Case{500, ErrorClass::other}, Case{404, ErrorClass::other}}) {
    SCOPED_TRACE(c.status);
    // Even a usable body does not count next to an error status.
    answer({{c.status, chatAnswer(R"("Done.")")}});
    EXPECT_EQ(viaOpenAI("done", "gpt-4o"), failed("gpt-4o", c.expected));
    // The body is valid JSON without a message, so the class must come from the status alone.
    answer({{c.status, R"({"type":"error"})"}});
    EXPECT_EQ(TextCleanup::anthropic("done", anthropicEnv("claude-s"), *anthropic_),
              failed("claude-s", c.expected));
  }
}

TEST_F(TextCleanupTest, ReasoningModelRefusingEffortIsResentOnceWithoutIt) {
  for (std::string model : {"o3", "ft:o3-mini:acme::x"}) {
    SCOPED_TRACE(model);
    // The record still holds the requests of the previous model: on the second pass this is 2, and
    // the bodies to inspect are at 2 and 3.
    const std::size_t before = server_.requestCount();
    answer({{400, R"({"error":{"message":"Unsupported parameter: 'reasoning_effort'"}})"},
            {200, chatAnswer(R"("Fixed.")")}});
    EXPECT_EQ(viaOpenAI("fixed", model), cleaned("Fixed.", model));
    // Stops here if the resend is missing, so that the indexes below are valid.
    ASSERT_EQ(server_.requestCount(), before + 2);
    const JSONValue::Object first = requestBody(before);
    EXPECT_EQ(text(first, "reasoning_effort"), "low");
    EXPECT_FALSE(first.contains("temperature"));
    // The resend drops the effort and does not bring the temperature in its place, since a
    // reasoning model would not have been sent one either.
    EXPECT_EQ(keys(requestBody(before + 1)),
              (std::set<std::string>{"model", "messages", "max_completion_tokens"}));
  }
}

TEST_F(TextCleanupTest, ResendIsNeverRepeated) {
  // The single reply repeats, so the resend is refused as well. Two requests and class other show
  // that the second refusal ends the attempt.
  answer({{400, R"({"error":{"message":"reasoning is not supported"}})"}});
  EXPECT_EQ(viaOpenAI("fixed", "o4-mini"), failed("o4-mini", ErrorClass::other));
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(TextCleanupTest, NoResendOutsideReasoningModelsOnTheOpenAIHost) {
  const std::string refusal = R"({"error":{"message":"reasoning_effort unsupported"}})";
  // The refusal names the effort although gpt-4o was never sent one. Text in the error alone must
  // not cause a resend, so one request is expected.
  answer({{400, refusal}});
  EXPECT_EQ(viaOpenAI("x", "gpt-4o"), failed("gpt-4o", ErrorClass::other));
  EXPECT_EQ(server_.requestCount(), 1u);

  // Azure with a deployment named like a reasoning model: never the effort,
  // never a resend.
  EXPECT_EQ(
      TextCleanup::openAICompatible(OpenAICompatFactory::azureConfig(), "x", azureEnv(), *openAI_),
      failed("o3", ErrorClass::other));
  EXPECT_EQ(server_.requestCount(), 2u);
  // Index 1, because the gpt-4o request above is still at index 0.
  const klovi::testing::RecordedRequest request = server_.requests()[1];
  // The path is compared without the query, which is why api-version is checked separately on the
  // next line.
  EXPECT_EQ(request.path, "/openai/deployments/o3/chat/completions");
  EXPECT_EQ(request.params.count("api-version"), 1u);
  // Azure expects the key in its own api-key header rather than as a bearer token.
  EXPECT_EQ(request.header("api-key"), kKey);
  EXPECT_EQ(keys(requestBody(1)),
            (std::set<std::string>{"model", "messages", "max_tokens", "temperature"}));
}

TEST_F(TextCleanupTest, LocalServerGetsMaxTokensAndTemperature) {
  answer({{200, chatAnswer(R"("Local.")")}});
  // The blanks around the model name must be gone from the outcome, which is compared with
  // "qwen3:8b".
  const EnvMap env = {{"OLLAMA_ENDPOINT", server_.url()}, {"OLLAMA_MODEL", " qwen3:8b "}};
  EXPECT_EQ(
      TextCleanup::openAICompatible(OpenAICompatFactory::ollamaConfig(), "local", env, *openAI_),
      cleaned("Local.", "qwen3:8b"));
  ASSERT_EQ(server_.requestCount(), 1u);
  // The environment holds no key for this server, yet a bearer header is still sent, with a fixed
  // word as its token.
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer ollama");
  const JSONValue::Object body = requestBody(0);
  EXPECT_EQ(integer(body, "max_tokens"), 96);
  EXPECT_EQ(integer(body, "temperature"), 0);
}

TEST_F(TextCleanupTest, MissingSettingsSendNothing) {
  // With no settings at all the outcome still names a model, here the configuration's default, and
  // the class is auth because the key is missing.
  EXPECT_EQ(TextCleanup::openAICompatible(OpenAICompatFactory::openAIConfig(), "x", {}, *openAI_),
            failed("gpt-6-luna", ErrorClass::auth));
  // Only the class is compared here. The key is present but the endpoint and deployment are not,
  // which is reported as auth as well.
  EXPECT_EQ(TextCleanup::openAICompatible(OpenAICompatFactory::azureConfig(), "x",
                                          {{"AZURE_OPENAI_API_KEY", kKey}}, *openAI_)
                .errorClass,
            ErrorClass::auth);
  EXPECT_EQ(TextCleanup::anthropic("x", {{"ANTHROPIC_MODEL", "claude-k"}}, *anthropic_),
            failed("claude-k", ErrorClass::auth));
  // No ANTHROPIC_MODEL is given, so the outcome has to name the provider's default model.
  EXPECT_EQ(TextCleanup::anthropic("x", {{"ANTHROPIC_API_KEY", ""}}, *anthropic_),
            failed(std::string(AnthropicProvider::defaultModel), ErrorClass::auth));
  // Confirms that the settings are checked before the transport is used, as none of the four calls
  // reached the server.
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(TextCleanupTest, UnreachableOrSilentEndpointsAreConnectionFailures) {
  EnvMap env = azureEnv();
  // Nothing listens on this port, so the connection itself fails and no HTTP status exists to
  // classify.
  env["AZURE_OPENAI_ENDPOINT"] = "http://127.0.0.1:" + std::to_string(RawHttpServer::closedPort());
  std::shared_ptr<URLSessionTransport> plainOwner = testing::loopbackTransport();
  // The call takes the transport by reference, so the shared pointer above has to stay alive
  // beside it.
  URLSessionTransport& plain = *plainOwner;
  EXPECT_EQ(TextCleanup::openAICompatible(OpenAICompatFactory::azureConfig(), "x", env, plain),
            failed("o3", ErrorClass::connection));

  // A server that never answers meets the session's idle limit.
  LoopbackServer stalled;
  stalled.server().Post("/v1/messages", stalled.stall());
  stalled.start();
  // The clean-up request allows itself 60 seconds, so the session's limit of 0.3 seconds is what
  // ends the wait and keeps the test short.
  const auto shortSession = testing::loopbackTransport(URLSessionTransport::makeSession(0.3, 0.3));
  HostRedirectTransport toStalled(std::string(AnthropicProvider::apiBaseURL), stalled.url(),
                                  shortSession);
  EXPECT_EQ(TextCleanup::anthropic("x", anthropicEnv("claude-t"), toStalled),
            failed("claude-t", ErrorClass::connection));
}

TEST_F(TextCleanupTest, AnthropicJoinsTextBlocksAndIgnoresOthers) {
  // Text blocks are joined with a newline and the result is trimmed as a whole: "  First part."
  // and "Second part.\n" become "First part.\nSecond part.". The tool block between them leaves no
  // empty line behind.
  answer(
      {{200,
        R"({"content":[{"type":"text","text":"  First part."},{"type":"tool_use","id":"t","name":"x","input":{}},)"
        R"({"type":"text","text":"Second part.\n"}],"stop_reason":"end_turn"})"}});
  EXPECT_EQ(
      TextCleanup::anthropic(" first part second part ", anthropicEnv("claude-j"), *anthropic_),
      cleaned("First part.\nSecond part.", "claude-j"));
  ASSERT_EQ(server_.requestCount(), 1u);
  // The shared helper checks the request against the Messages API's form, so only what is
  // particular to clean-up is checked here.
  testing::expectMessagesPost(server_.requests()[0], kKey);
  EXPECT_EQ(anthropic_->calls().at(0).request.url, AnthropicProvider::messagesURL);
  EXPECT_EQ(anthropic_->calls().at(0).request.timeoutInterval, 60);
  const JSONValue::Object body = requestBody(0);
  EXPECT_EQ(text(body, "model"), "claude-j");
  EXPECT_EQ(messages(body).at(0).second, "first part second part");
}

TEST_F(TextCleanupTest, MessagesReplyShapes) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> cleaned;  // none: class other
  };
  // A missing or null stop reason is accepted, but "stop_sequence" and "max_tokens" reject the
  // answer even with text in it. The type of a block decides whether it counts: the tool_use row
  // has a text field that must be ignored. Two blank blocks join to white space, which trims to
  // nothing and so is a failure.
  const std::vector<Case> cases = {
      {"no stop reason", R"({"content":[{"type":"text","text":"Done."}]})", "Done."},
      {"stop reason null", R"({"content":[{"type":"text","text":"Done."}],"stop_reason":null})",
       "Done."},
      {"stop sequence",
       R"({"content":[{"type":"text","text":"Done."}],"stop_reason":"stop_sequence"})",
       std::nullopt},
      {"cut at max tokens",
       R"({"content":[{"type":"text","text":"Half"}],"stop_reason":"max_tokens"})", std::nullopt},
      {"no text block", R"({"content":[{"type":"tool_use","text":"Done."}]})", std::nullopt},
      {"text not a string", R"({"content":[{"type":"text","text":5}]})", std::nullopt},
      {"blank texts", R"({"content":[{"type":"text","text":" "},{"type":"text","text":"\n"}]})",
       std::nullopt},
      {"block not an object", R"({"content":["Done."]})", std::nullopt},
      {"content not an array", R"({"content":"Done."})", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer({{200, c.body}});
    EXPECT_EQ(TextCleanup::anthropic("done", anthropicEnv("claude-r"), *anthropic_),
              c.cleaned ? cleaned(*c.cleaned, "claude-r") : failed("claude-r", ErrorClass::other));
  }
}

TEST_F(TextCleanupTest, TemperatureRefusalIsRememberedForTheProcess) {
  // A name used before could already be in the process-wide memo; the first request would then
  // lack the temperature and the count of two would not hold.
  const std::string model = freshModel("claude-notemp");
  // The word is capitalised here and lower case in the next test; both must be recognised as a
  // refusal of the temperature.
  const std::string refusal =
      R"({"type":"error","error":{"message":"Temperature is not supported by this model"}})";
  const std::string ok = R"({"content":[{"type":"text","text":"Done."}],"stop_reason":"end_turn"})";
  // Request 0 carries the temperature and gets the 400; request 1 goes without it and gets the
  // answer, which is the outcome returned.
  answer({{400, refusal}, {200, ok}});
  EXPECT_EQ(TextCleanup::anthropic("done", anthropicEnv(model), *anthropic_),
            cleaned("Done.", model));
  ASSERT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(integer(requestBody(0), "temperature"), 0);
  EXPECT_FALSE(requestBody(1).contains("temperature"));

  // The next clean-up with that model sends none from the start, and so
  // does the summary provider that shares the memo.
  answer({{200, ok}});
  EXPECT_EQ(TextCleanup::anthropic("done", anthropicEnv(model), *anthropic_),
            cleaned("Done.", model));
  ASSERT_EQ(server_.requestCount(), 3u);
  EXPECT_FALSE(requestBody(2).contains("temperature"));
  // The memo's key is built from the endpoint and the model, so a refusal is held against that
  // pair and not against the endpoint as a whole.
  EXPECT_TRUE(AnthropicProvider::isTemperatureRefused(
      AnthropicProvider::temperatureKey(AnthropicProvider::messagesURL, model)));

  // Another model on the same endpoint still gets one.
  (void)TextCleanup::anthropic("done", anthropicEnv(freshModel("claude-other")), *anthropic_);
  EXPECT_EQ(integer(requestBody(3), "temperature"), 0);
}

TEST_F(TextCleanupTest, TemperatureResendHappensOnce) {
  const std::string model = freshModel("claude-stubborn");
  // The one reply repeats, so the request without a temperature is refused as well; the failure is
  // then returned instead of a third attempt.
  answer({{400, R"({"error":{"message":"temperature: unsupported"}})"}});
  EXPECT_EQ(TextCleanup::anthropic("done", anthropicEnv(model), *anthropic_),
            failed(model, ErrorClass::other));
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(TextCleanupTest, CleanRoutesByProviderName) {
  // The last reply repeats, so this one script serves the openai, azure and ollama calls.
  answer({{200, chatAnswer(R"("Via chat.")")}});
  EnvMap env = openAIEnv("gpt-4o");
  EXPECT_EQ(TextCleanup::clean("openai", "x", env, *openAI_, nullptr),
            cleaned("Via chat.", "gpt-4o"));
  // The settings pile up from call to call, so by the end every provider is configured at once.
  // Only the name passed in may decide where a request goes.
  env.merge(azureEnv());
  EXPECT_EQ(TextCleanup::clean("azure", "x", env, *openAI_, nullptr), cleaned("Via chat.", "o3"));
  env["OLLAMA_ENDPOINT"] = server_.url();
  env["OLLAMA_MODEL"] = "llama3.2:3b";
  EXPECT_EQ(TextCleanup::clean("ollama", "x", env, *openAI_, nullptr),
            cleaned("Via chat.", "llama3.2:3b"));
  // The script changes here because the Messages API answers in another shape, and a chat answer
  // would be rejected as unusable.
  answer({{200, R"({"content":[{"type":"text","text":"Via messages."}]})"}});
  env.merge(anthropicEnv("claude-route"));
  EXPECT_EQ(TextCleanup::clean("anthropic", "x", env, *anthropic_, nullptr),
            cleaned("Via messages.", "claude-route"));
  // One request for each of the four routes; the calls below must leave this total unchanged.
  ASSERT_EQ(server_.requestCount(), 4u);

  // Nothing is sent for a name without a step, or for the on-device model
  // without a runner.
  EXPECT_EQ(TextCleanup::clean("gemini", "x", env, *openAI_, nullptr),
            failed("", ErrorClass::other));
  // Names are matched with their letter case: "OpenAI" is unknown although "openai" has a step. An
  // unknown name leaves the model empty, since there is no configuration to take one from.
  EXPECT_EQ(TextCleanup::clean("OpenAI", "x", env, *openAI_, nullptr),
            failed("", ErrorClass::other));
  // This name is known, so the outcome carries its model even though the missing runner, passed as
  // null, prevents any work.
  EXPECT_EQ(TextCleanup::clean("local-mlx", "x", env, *openAI_, nullptr),
            failed("mlx-community/Llama-3.2-3B-Instruct-4bit", ErrorClass::other));
  EXPECT_EQ(server_.requestCount(), 4u);
}

TEST_F(TextCleanupTest, KeyNeverAppearsInAnOutcome) {
  // The server repeats the key in its error body, the likeliest way for it to reach a message
  // shown to the user.
  answer({{401, std::string(R"({"error":"bad key )") + kKey + "\"}"}});
  const SummarizeOutcome outcome = viaOpenAI("x", "gpt-4o");
  // Comparing the complete outcome shows that it holds only the model and the class, with nothing
  // taken from the error body.
  EXPECT_EQ(outcome, failed("gpt-4o", ErrorClass::auth));
}

}  // namespace
}  // namespace klovi::summarize
