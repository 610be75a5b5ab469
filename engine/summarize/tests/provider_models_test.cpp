/*
 * Lists providers' models end to end against a loopback HTTP server, and tests the label, filter
 * and JSON line helpers directly. The fixture's run() stacks two redirecting transports on a
 * loopback one, so code that asks for the public cloud hosts reaches the local server. Tests
 * register handlers, call run(), compare the whole result, then read server_.requests() for what
 * arrived and transport_->calls() for what was asked. Each run() makes new transports but keeps
 * the server, so requests add up over a test while calls cover only the latest run.
 */
#include "klovi/summarize/provider_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "anthropic_provider.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"
#include "support/host_redirect_transport.h"
#include "support/loopback_transport.h"

namespace klovi::summarize {

// Failure output shows the JSON line instead of raw bytes.
void PrintTo(const ProviderModelsResult& result, std::ostream* out) { *out << result.jsonLine(); }

namespace {

using klovi::testing::LoopbackServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::HostRedirectTransport;
using ::testing::Not;

// Distinctive enough that finding it in a result line can only mean the key leaked.
constexpr char kKey[] = "sk-list-secret-0815";
constexpr char kOpenAIBase[] = "https://api.openai.com";

// Keeps the result's order, so comparing with ElementsAre checks the sorting as well as the choice
// of models.
std::vector<std::string> ids(const ProviderModelsResult& result) {
  std::vector<std::string> out;
  for (const ProviderModel& model : result.models) out.push_back(model.id);
  return out;
}

// GoogleTest builds a new fixture for each test, so handlers and request counts don't carry over.
// A test that needs the server's URL in its environment must start the server itself before
// calling run().
class ProviderModelsTest : public ::testing::Test {
 protected:
  // Runs a list with requests for the cloud hosts sent to the server.
  // The run's budget is reckoned on `clock`.
  ProviderModelsResult run(std::string_view provider, const EnvMap& env,
                           platform::Clock& clock = platform::Clock::real()) {
    // The port is 0 until the server has started. The check lets a test call run() repeatedly, or
    // start the server beforehand, without a second start.
    if (server_.port() == 0) server_.start();
    // The inner link catches the Anthropic host. Requests for any other address, such as a local
    // Ollama endpoint, go on to the loopback transport unchanged.
    const auto toServer = std::make_shared<HostRedirectTransport>(
        std::string(AnthropicProvider::apiBaseURL), server_.url(),
        testing::loopbackTransport(URLSessionTransport::makeSession(), clock));
    // The OpenAI link is outermost, so it sees each request first and records it with its public
    // URL, whichever provider is being listed. It is kept in a member so that tests can read the
    // calls after the run.
    transport_ = std::make_shared<HostRedirectTransport>(kOpenAIBase, server_.url(), toServer);
    ProviderModelsResult result = ProviderModels::list(provider, env, transport_);
    // Whatever happened, no key may reach the user's line.
    EXPECT_THAT(result.jsonLine(), Not(HasSubstr(kKey)));
    return result;
  }

  LoopbackServer server_;
  // Null until the first run() and replaced by each one.
  std::shared_ptr<HostRedirectTransport> transport_;
};

// The environment names OpenAI and holds a usable key, so falling back to it would send a request
// and be noticed. Names are trimmed and lowercased before they are quoted: " Local-MLX\n" is
// reported as 'local-mlx' and " \t" as ''. Azure is a known provider that can't be listed, so it
// gets a sentence of its own.
TEST_F(ProviderModelsTest, NamesWithoutAListFailWithoutRequests) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "No model list for ''. Valid values: openai, anthropic, ollama"},
      {" \t", "No model list for ''. Valid values: openai, anthropic, ollama"},
      {"auto", "No model list for 'auto'. Valid values: openai, anthropic, ollama"},
      {" Local-MLX\n", "No model list for 'local-mlx'. Valid values: openai, anthropic, ollama"},
      {" Azure ", "Azure deployments can't be listed; type the deployment name."},
  };
  for (const auto& [name, message] : cases) {
    EXPECT_EQ(run(name, {{"LLM_PROVIDER", "openai"}, {"OPENAI_API_KEY", kKey}}),
              ProviderModelsResult::failure(CheckErrorClass::other, message));
  }
  // The count covers all the runs of the loop.
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(ProviderModelsTest, MissingKeysFailBeforeAnyRequest) {
  for (const char* provider : {"openai", "anthropic"}) {
    // An absent key, an empty one and one of nothing but blanks are all treated as missing.
    for (const EnvMap& env :
         {EnvMap{}, EnvMap{{"OPENAI_API_KEY", " \n"}, {"ANTHROPIC_API_KEY", ""}}}) {
      EXPECT_EQ(run(provider, env),
                ProviderModelsResult::failure(CheckErrorClass::auth, "Missing or empty API key"));
    }
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

// Newest first by "created": o3-mini and chat-latest tie at 300 and keep the server's order, then
// gpt-5 at 200.5 and gpt-4o at 100. Entries without a numeric date, gpt-4.1 and o4-mini, come last
// in the order served.
TEST_F(ProviderModelsTest, OpenAIKeepsChatModelsNewestFirst) {
  // The unwanted models carry 900 or more, so any that got past the filter would head the list. A
  // shutdown date removes gpt-5-legacy, while a null one leaves gpt-5 in. The first gpt-4o wins,
  // so the later 999 doesn't move it up. A numeric id costs only its own entry, not the list.
  server_.server().Get("/v1/models", LoopbackServer::reply(200, R"({"object":"list","data":[
      {"id":"gpt-4o","created":100},
      {"id":"text-embedding-3-large","created":900},
      {"id":"gpt-4o-realtime-preview","created":900},
      {"id":"o3-pro","created":900},
      {"id":"o3-pro-2025-06-10","created":900},
      {"id":"o3-mini","created":300},
      {"id":"chat-latest","created":300},
      {"id":"dall-e-3","created":900},
      {"id":"whisper-1","created":900},
      {"id":"davinci-002","created":900},
      {"id":"gpt-4o","created":999},
      {"id":"gpt-5-legacy","created":950,"shutdown_date":"2026-01-01"},
      {"id":"gpt-5","created":200.5,"shutdown_date":null},
      {"id":"gpt-4.1"},
      {"id":42},
      {"id":"o4-mini","created":"yesterday"}
  ]})"));
  // The provider name is in mixed case and the key has a leading space. The exact Authorization
  // check below passes only if the space is trimmed.
  const ProviderModelsResult result = run("OpenAI", {{"OPENAI_API_KEY", std::string(" ") + kKey}});
  ASSERT_TRUE(result.ok);
  EXPECT_THAT(ids(result),
              ElementsAre("o3-mini", "chat-latest", "gpt-5", "gpt-4o", "gpt-4.1", "o4-mini"));
  // These entries have no display name, so the id serves as the name.
  EXPECT_EQ(result.models[0].name, "o3-mini");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kKey);
  const auto calls = transport_->calls();
  // The recorded URL is the public one, as the recording comes before the redirect.
  EXPECT_EQ(calls[0].request.url, "https://api.openai.com/v1/models");
  EXPECT_EQ(calls[0].request.timeoutInterval, 15);
  // The run's deadline caps every request's exchange.
  ASSERT_TRUE(calls[0].timeout.has_value());
  // An upper bound rather than an exact value, because time already spent in the run comes off the
  // 30 seconds.
  EXPECT_LE(*calls[0].timeout, 30);
}

TEST_F(ProviderModelsTest, FailuresCarryTheCheckSentences) {
  // The handler holds these by reference, so one registration serves all rows. Each row is stored
  // before its run() sends a request.
  int status = 0;
  std::string body;
  server_.server().Get("/v1/models", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    // A server that echoes the key it was sent must not get it shown.
    res.set_content(body.empty() ? std::string("{\"error\":\"bad key ") + kKey + "\"}" : body,
                    "application/json");
  });
  struct Case {
    int status;
    std::string body;
    CheckErrorClass errorClass;
    std::string message;
  };
  // An empty body makes the handler echo the key, which run() then looks for in the output; the
  // sentences must therefore come from the status and not from the server's text. The 200 rows are
  // answers of the wrong shape: a page that isn't JSON, "data" as an object instead of an array,
  // and an entry that is a bare string instead of an object.
  const std::vector<Case> cases = {
      {401, "", CheckErrorClass::auth, "Invalid API key (401)"},
      {403, "", CheckErrorClass::auth, "Invalid API key (403)"},
      {404, "", CheckErrorClass::endpoint,
       "The model list isn't available at https://api.openai.com (404)."},
      {400, "", CheckErrorClass::endpoint,
       "The model list isn't available at https://api.openai.com (400)."},
      {429, "", CheckErrorClass::other,
       "Rate limited (429). The key works, but the quota is used up."},
      {500, "<html>oops</html>", CheckErrorClass::other, "Unexpected HTTP 500"},
      {200, "<html>captive portal</html>", CheckErrorClass::other,
       "The model list wasn't in the expected shape."},
      {200, R"({"data":{"id":"gpt-4o"}})", CheckErrorClass::other,
       "The model list wasn't in the expected shape."},
      {200, R"({"data":["gpt-4o"]})", CheckErrorClass::other,
       "The model list wasn't in the expected shape."},
  };
  for (const Case& c : cases) {
    status = c.status;
    body = c.body;
    EXPECT_EQ(run("openai", {{"OPENAI_API_KEY", kKey}}),
              ProviderModelsResult::failure(c.errorClass, c.message))
        << c.status << " " << c.body;
  }
}

// Joins entries that are already JSON text, and leaves out last_id when it is empty. One entry
// {"id":"a"} with true and "a" gives {"data":[{"id":"a"}],"has_more":true,"last_id":"a"}.
std::string anthropicPage(const std::vector<std::string>& entries, bool hasMore,
                          const std::string& lastId) {
  std::string data;
  for (const std::string& entry : entries) data += (data.empty() ? "" : ",") + entry;
  // The id goes in without escaping, so callers must not pass quotes or backslashes.
  return R"({"data":[)" + data + R"(],"has_more":)" + (hasMore ? "true" : "false") +
         (lastId.empty() ? "" : R"(,"last_id":")" + lastId + "\"") + "}";
}

// Pages are joined in order and the first mention of an id decides. The display name " Claude A "
// is trimmed, and claude-b's empty one falls back to its id. The lifecycles deprecated, in any
// letter case, and retired remove a model.
TEST_F(ProviderModelsTest, AnthropicReadsUpToThreePagesAndCleansTheList) {
  server_.server().Get("/v1/models", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 200;
    // The cursor alone picks the page, so a client that sent the wrong one would get the wrong
    // models.
    const std::string after = req.has_param("after_id") ? req.get_param_value("after_id") : "";
    if (after.empty()) {
      res.set_content(anthropicPage({R"({"id":"claude-a","display_name":" Claude A "})",
                                     R"({"id":"claude-old","lifecycle":"DePrecated"})",
                                     R"({"id":"claude-gone","lifecycle":"retired"})",
                                     R"({"id":"claude-b","display_name":""})"},
                                    true, "claude-b"),
                      "application/json");
    } else if (after == "claude-b") {
      // Page two tries to undo page one: claude-gone returns without a lifecycle and must stay
      // out, and claude-a returns without a name and must not replace the named entry. The empty
      // id is dropped. The new cursor holds a space and an ampersand, which would break the query
      // string if sent unencoded.
      res.set_content(anthropicPage({R"({"id":"claude-gone","display_name":"Back again"})",
                                     R"({"id":"claude-a"})", R"({"id":""})",
                                     R"({"id":"claude c&d","display_name":"C"})"},
                                    true, "claude c&d"),
                      "application/json");
    } else {
      // Still claims more pages, so only the client's own limit can end the loop.
      res.set_content(anthropicPage({R"({"id":"claude-page3"})"}, true, "claude-page3"),
                      "application/json");
    }
  });
  // The key ends in a newline, which can't be part of a header value; the x-api-key check below
  // expects it trimmed.
  const ProviderModelsResult result =
      run("anthropic", {{"ANTHROPIC_API_KEY", std::string(kKey) + "\n"}});
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.models, (std::vector<ProviderModel>{{"claude-a", "Claude A"},
                                                       {"claude-b", "claude-b"},
                                                       {"claude c&d", "C"},
                                                       {"claude-page3", "claude-page3"}}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);  // has_more stays true, but three pages is the limit
  // The full target shows that the first request carries no cursor.
  EXPECT_EQ(requests[0].target, "/v1/models?limit=1000");
  EXPECT_EQ(requests[1].params.at("after_id"), "claude-b");
  // The server has decoded the parameter, so equality means the space and the ampersand were
  // encoded on the way.
  EXPECT_EQ(requests[2].params.at("after_id"), "claude c&d");
  EXPECT_EQ(requests[2].params.at("limit"), "1000");
  EXPECT_EQ(requests[0].header("x-api-key"), kKey);
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
}

// Once one page has been read, a later failure no longer fails the run: the models so far are
// returned as a success. The same trouble on the first page is an error, as the next test shows.
TEST_F(ProviderModelsTest, AnthropicTroubleAfterTheFirstPageKeepsWhatCame) {
  std::string later;
  server_.server().Get("/v1/models", [&later](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("after_id")) {
      res.status = 200;
      res.set_content(anthropicPage({R"({"id":"claude-first"})"}, true, "claude-first"),
                      "application/json");
    } else if (later == "500") {
      res.status = 500;
      res.set_content("overloaded", "text/plain");
    } else {
      res.status = 200;
      res.set_content("<html>not json</html>", "text/html");
    }
  });
  // Two kinds of trouble on page two: an HTTP error, and a 200 whose body isn't JSON.
  for (const char* kind : {"500", "shape"}) {
    later = kind;
    EXPECT_EQ(run("anthropic", {{"ANTHROPIC_API_KEY", kKey}}),
              ProviderModelsResult::success({{"claude-first", "claude-first"}}))
        << kind;
  }
}

TEST_F(ProviderModelsTest, AnthropicFirstPageFailures) {
  server_.server().Get("/v1/models",
                       LoopbackServer::reply(401, R"({"error":"invalid x-api-key"})"));
  EXPECT_EQ(run("anthropic", {{"ANTHROPIC_API_KEY", kKey}}),
            ProviderModelsResult::failure(CheckErrorClass::auth, "Invalid API key (401)"));

  // Requests for the Anthropic host that reach nothing at all.
  const auto down = std::make_shared<HostRedirectTransport>(
      std::string(AnthropicProvider::apiBaseURL),
      "http://127.0.0.1:" + std::to_string(klovi::testing::RawHttpServer::closedPort()));
  // Calls list() directly, because run() would redirect to the live server. The sentence names the
  // public host, not the loopback address the redirect really tried.
  EXPECT_EQ(ProviderModels::list("anthropic", {{"ANTHROPIC_API_KEY", kKey}}, down),
            ProviderModelsResult::failure(
                CheckErrorClass::network,
                "Network unreachable or connection refused (https://api.anthropic.com)"));
}

TEST_F(ProviderModelsTest, SpentBudgetGivesEachRequestATenthAndTimesOut) {
  // The server never answers by itself, so only the client's timeout can end this run.
  server_.server().Get("/v1/models", server_.stall());
  // Each reading is 31 seconds after the one before: the run's budget is
  // gone before the first request leaves.
  platform::ManualClock late;
  // One step of 31 seconds is already more than the 30-second budget.
  late.setReadStep(std::chrono::seconds(31));
  EXPECT_EQ(run("anthropic", {{"ANTHROPIC_API_KEY", kKey}}, late),
            ProviderModelsResult::failure(CheckErrorClass::endpoint,
                                          "Connection timed out (https://api.anthropic.com)"));
  // The failed request is the only one. Fatal, because the next line reads the first call.
  ASSERT_EQ(transport_->calls().size(), 1u);
  // A spent budget doesn't cancel the request or make its timeout zero; it is still sent, with a
  // floor of 0.1 seconds.
  EXPECT_DOUBLE_EQ(*transport_->calls()[0].timeout, 0.1);
}

TEST_F(ProviderModelsTest, OversizeBodyCannotBeRead) {
  // The body is 104,857,600 bytes. Failing to read it has its own sentence, apart from the one for
  // a list of the wrong shape.
  server_.server().Get("/v1/models", LoopbackServer::bulk(100u * 1024 * 1024));
  EXPECT_EQ(
      run("openai", {{"OPENAI_API_KEY", kKey}}),
      ProviderModelsResult::failure(CheckErrorClass::other,
                                    "Couldn't read the model list from https://api.openai.com."));
}

// The embedding filter ignores case, so mxbai-EMBED-large goes too, but duplicates are compared
// exactly: the second llama3 is dropped and Llama3 stays. The server's order is kept.
TEST_F(ProviderModelsTest, LocalServerDropsEmbeddingModelsAndDuplicates) {
  server_.server().Get("/api/tags", LoopbackServer::reply(200, R"({"models":[
      {"name":"nomic-embed-text"},{"name":"llama3"},{"name":"mxbai-EMBED-large"},{"name":"llama3"},
      {"name":"Llama3"}]})"));
  // The environment below needs the port, which exists only once the server runs; run() then skips
  // its own start.
  server_.start();
  // The endpoint ends in a slash, and the handler matches only /api/tags, so the two must be
  // joined without doubling it.
  const ProviderModelsResult result =
      run("ollama", {{"OLLAMA_ENDPOINT", server_.url("/")}, {"OLLAMA_API_KEY", kKey}});
  EXPECT_EQ(result, ProviderModelsResult::success({{"llama3", "llama3"}, {"Llama3", "Llama3"}}));
  // A key is optional for a local server but is sent as a bearer token when set.
  EXPECT_EQ(server_.requests()[0].header("Authorization"), std::string("Bearer ") + kKey);
}

TEST_F(ProviderModelsTest, LocalServerListingNothingIsAnEmptyMenu) {
  server_.server().Get("/api/tags", LoopbackServer::reply(200, R"({"models":[]})"));
  server_.start();
  const ProviderModelsResult result = run("ollama", {{"OLLAMA_ENDPOINT", server_.url()}});
  // An empty list is a success, and the line still carries the "models" field.
  EXPECT_EQ(result.jsonLine(), R"({"ok":true,"models":[]})");
}

// The endpoint's path stays in the requests, hence the handlers under /base, but is left out of
// the sentence shown to the user.
TEST_F(ProviderModelsTest, LocalServerFailuresNameTheEndpointLabel) {
  server_.server().Get("/base/api/tags", LoopbackServer::reply(404, "404 page not found"));
  server_.server().Get("/base/v1/models", LoopbackServer::reply(404, "404 page not found"));
  server_.start();
  // The key serves as the URL's password here, so run()'s leak check also proves that the label
  // drops user info.
  const std::string endpoint =
      "http://user:" + std::string(kKey) + "@127.0.0.1:" + std::to_string(server_.port()) + "/base";
  EXPECT_EQ(run("ollama", {{"OLLAMA_ENDPOINT", endpoint}}),
            ProviderModelsResult::failure(CheckErrorClass::endpoint,
                                          "The model list isn't available at http://127.0.0.1:" +
                                              std::to_string(server_.port()) + " (404)."));

  // A bare scheme, host and port has nothing to strip, so the label equals the endpoint.
  const std::string down =
      "http://127.0.0.1:" + std::to_string(klovi::testing::RawHttpServer::closedPort());
  EXPECT_EQ(
      run("ollama", {{"OLLAMA_ENDPOINT", down}}),
      ProviderModelsResult::failure(CheckErrorClass::network,
                                    "Network unreachable or connection refused (" + down + ")"));
}

// User info, path, query and fragment are cut; the host keeps its letter case and an IPv6 address
// its brackets. Text without a scheme, without a host, with a port that isn't a number or with a
// space in the host yields a fixed phrase, so input that can't be taken apart is never echoed.
TEST(ProviderModelsLabel, KeepsSchemeHostAndPortOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://localhost:11434", "http://localhost:11434"},
      {"https://user:pw@Models.Example.com:8443/v1/x?y=1#z", "https://Models.Example.com:8443"},
      {"http://[::1]:11434/", "http://[::1]:11434"},
      {"http://[fe80::1]", "http://[fe80::1]"},
      {"http://box", "http://box"},
      {"localhost:11434", "the configured endpoint"},
      {"", "the configured endpoint"},
      {"http://", "the configured endpoint"},
      {"http://host:port/", "the configured endpoint"},
      {"http://bad host/", "the configured endpoint"},
  };
  for (const auto& [endpoint, label] : cases) {
    EXPECT_EQ(ProviderModels::endpointLabel(endpoint), label) << endpoint;
  }
}

// Matching ignores case. The "-pro" rule applies at the end of an id or before a full date: o3-pro
// and O3-PRO-2025-06-10 are left out, while gpt-5-pro-max and o3-pro-2025 stay in.
TEST(ProviderModelsFilter, ChatModelsOnly) {
  for (const char* id :
       {"gpt-4o", "GPT-4.1-mini", "o3-mini", "o1", "chat-latest", "gpt-5-pro-max", "o3-pro-2025"}) {
    EXPECT_TRUE(ProviderModels::isListedChatModel(id)) << id;
  }
  // A chat-like prefix isn't enough: words such as audio, image, tts, search or instruct rule an
  // id out. chatgpt-4o-latest is refused although chat-latest is accepted, and so is an empty id.
  for (const char* id :
       {"gpt-4o-audio-preview", "gpt-image-1", "o3-pro", "O3-PRO-2025-06-10", "gpt-4o-mini-tts",
        "text-embedding-3-small", "chatgpt-4o-latest", "gpt-3.5-turbo-instruct", "codex-mini",
        "omni-moderation", "o4-mini-deep-research", "gpt-4o-search-preview", "gpt-live", ""}) {
    EXPECT_FALSE(ProviderModels::isListedChatModel(id)) << id;
  }
}

TEST(ProviderModelsResultLine, IsBuiltByHandWithEscapes) {
  EXPECT_EQ(
      ProviderModelsResult::success({{"a/b", "Say \"hi\"\n"}, {"é", "\x01"}}).jsonLine(),
      R"({"ok":true,"models":[{"id":"a/b","name":"Say \"hi\"\n"},{"id":"é","name":"\u0001"}]})");
  EXPECT_EQ(ProviderModelsResult::success({}).jsonLine(), R"({"ok":true,"models":[]})");
  EXPECT_EQ(ProviderModelsResult::failure(CheckErrorClass::endpoint, "x\\y").jsonLine(),
            R"({"ok":false,"error_class":"endpoint","message":"x\\y"})");
  // A failure put together without a class or message still gives a complete line, with "other"
  // and an empty message as defaults.
  EXPECT_EQ((ProviderModelsResult{false, {}, std::nullopt, std::nullopt}).jsonLine(),
            R"({"ok":false,"error_class":"other","message":""})");
}

}  // namespace
}  // namespace klovi::summarize
