/*
 * Pins how the models of a local Ollama server are listed: the probe asks /api/tags, takes a 200
 * there as final, and otherwise turns to the OpenAI-compatible /v1/models. Most cases run real
 * HTTP exchanges against loopback servers whose routes are set before they start. A
 * HostRedirectTransport is used where the requests themselves are checked, for their time-outs or
 * for there being none. The rest covers the settings read from the environment and the short check
 * that a model is available.
 */
#include "ollama_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "klovi/platform/manual_clock.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"
#include "support/host_redirect_transport.h"
#include "support/loopback_transport.h"

namespace klovi::summarize {
namespace {

using klovi::testing::LoopbackServer;
using OllamaProbe::ListOutcome;

TEST(OllamaProbeSettings, EndpointLosesOneTrailingSlash) {
  // An empty setting means the default address. Just one slash is cut, so "8080//" keeps one, and
  // surrounding spaces stay, unlike those around the key.
  const std::vector<std::pair<EnvMap, std::string>> cases = {
      {{}, "http://localhost:11434"},
      {{{"OLLAMA_ENDPOINT", ""}}, "http://localhost:11434"},
      {{{"OLLAMA_ENDPOINT", "http://box:8080/"}}, "http://box:8080"},
      {{{"OLLAMA_ENDPOINT", "http://box:8080//"}}, "http://box:8080/"},
      {{{"OLLAMA_ENDPOINT", " http://box "}}, " http://box "},
  };
  for (const auto& [env, expected] : cases) EXPECT_EQ(OllamaProbe::endpoint(env), expected);
}

TEST(OllamaProbeSettings, KeyIsTrimmedAndBlankMeansNone) {
  EXPECT_EQ(OllamaProbe::apiKey({}), std::nullopt);
  EXPECT_EQ(OllamaProbe::apiKey({{"OLLAMA_API_KEY", " \n\t "}}), std::nullopt);
  EXPECT_EQ(OllamaProbe::apiKey({{"OLLAMA_API_KEY", "  k-1\n"}}), "k-1");
  EXPECT_EQ(OllamaProbe::authorizationValue({{"OLLAMA_API_KEY", "  k-1\n"}}), "Bearer k-1");
  // The blank key that counted as none above still yields a header value here, with the word
  // ollama in its place.
  EXPECT_EQ(OllamaProbe::authorizationValue({{"OLLAMA_API_KEY", "  "}}), "Bearer ollama");
}

class OllamaProbeTest : public ::testing::Test {
 protected:
  void serve(const char* path, int status, std::string body) {
    server_.server().Get(path, LoopbackServer::reply(status, std::move(body)));
  }
  ListOutcome list(std::optional<std::string> key = std::nullopt, double timeout = 10) {
    // Port 0 means not started yet, so the first list() starts the server and later ones reuse it.
    // Routes given to serve() belong before that first call.
    if (server_.port() == 0) server_.start();
    return OllamaProbe::listModels(server_.url(), key, transport_, timeout);
  }

  LoopbackServer server_;
  // The owner must be declared before the reference below, since members are initialized in
  // declaration order and the reference is bound to what the owner points to.
  std::shared_ptr<URLSessionTransport> transportOwner_ = testing::loopbackTransport();
  URLSessionTransport& transport_ = *transportOwner_;
};

TEST_F(OllamaProbeTest, TagsAnswerEndsTheListing) {
  // The entry with an empty name and the one without a name are left out.
  serve(
      "/api/tags", 200,
      R"({"models":[{"name":"llama3:latest","size":1},{"name":""},{"name":"qwen2.5"},{"model":"x"}]})");
  // This route is there only to show that it isn't used: the count of one request below would be
  // two otherwise.
  serve("/v1/models", 200, R"({"data":[{"id":"never-asked"}]})");
  EXPECT_EQ(list(), ListOutcome::models({"llama3:latest", "qwen2.5"}));
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "GET");
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "");
}

// No models installed is a valid answer, so an empty list must not send the probe on to
// /v1/models.
TEST_F(OllamaProbeTest, EmptyTagListIsAnAnswer) {
  serve("/api/tags", 200, R"({"models":[]})");
  EXPECT_EQ(list(), ListOutcome::models({}));
  EXPECT_EQ(server_.requestCount(), 1u);
}

// Once the status is 200, a body that can't be read as a tag list, even an empty one, is neither a
// failure nor a reason to fall back.
TEST_F(OllamaProbeTest, MalformedTwoHundredIsAnEmptyList) {
  for (const char* body : {"<html>ollama</html>", R"({"models":"none"})", R"({"models":[1,2]})",
                           R"([{"name":"a"}])", ""}) {
    // Each body needs its own server: httplib answers with the first route that matches, so a
    // second one for the same path would never be reached.
    LoopbackServer server;
    server.server().Get("/api/tags", LoopbackServer::reply(200, body));
    server.start();
    EXPECT_EQ(OllamaProbe::listModels(server.url(), std::nullopt, transport_, 10),
              ListOutcome::models({}))
        << body;
  }
}

TEST_F(OllamaProbeTest, FallsBackToTheOpenAICompatibleListWithPlaceholderKey) {
  serve("/api/tags", 404, "404 page not found");
  serve("/v1/models", 200,
        R"({"object":"list","data":[{"id":"phi3"},{"id":""},{"id":"mistral"}]})");
  // The two requests treat a blank key differently: the first goes out without the header, the
  // second with the placeholder.
  EXPECT_EQ(list("   "), ListOutcome::models({"phi3", "mistral"}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/tags");
  EXPECT_EQ(requests[0].header("Authorization"), "");  // a blank key is no key
  EXPECT_EQ(requests[1].path, "/v1/models");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer ollama");
}

TEST_F(OllamaProbeTest, KeyIsSentTrimmedOnBothRequests) {
  // A 401 on the first path doesn't end the listing; the second path is still tried, with the same
  // key.
  serve("/api/tags", 401, "");
  serve("/v1/models", 200, R"({"data":[{"id":"m"}]})");
  EXPECT_EQ(list(" secret-key \n"), ListOutcome::models({"m"}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-key");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer secret-key");
}

TEST(OllamaProbeStatuses, AuthenticationRefusalWinsLaterFirst) {
  struct Case {
    int tags;
    int models;
    int expected;
  };
  // A 401 or 403 from the second request comes first, then one from the first request, and failing
  // both the second status is reported. So 401 then 404 gives 401, 403 then 401 gives 401, and 404
  // then 500 gives 500. A 204 isn't taken as an answer, so the 404 after it is what remains.
  const std::vector<Case> cases = {
      {401, 404, 401}, {500, 403, 403}, {404, 500, 500}, {403, 401, 401}, {204, 404, 404},
  };
  std::shared_ptr<URLSessionTransport> transportOwner = testing::loopbackTransport();
  URLSessionTransport& transport = *transportOwner;
  for (const Case& c : cases) {
    LoopbackServer server;
    server.server().Get("/api/tags", LoopbackServer::reply(c.tags, "{}"));
    server.server().Get("/v1/models", LoopbackServer::reply(c.models, "{}"));
    server.start();
    EXPECT_EQ(OllamaProbe::listModels(server.url(), std::nullopt, transport, 10),
              ListOutcome::http(c.expected))
        << c.tags << " then " << c.models;
  }
}

TEST(OllamaProbeStatuses, SecondRequestBrokenInTransport) {
  std::shared_ptr<URLSessionTransport> transportOwner = testing::loopbackTransport();
  URLSessionTransport& transport = *transportOwner;
  // If the second request breaks off, a 403 already received is the better answer and is reported.
  // A 500 isn't a refusal, so there the transport error comes through.
  for (const auto& [tags, refused] : {std::pair{403, true}, std::pair{500, false}}) {
    LoopbackServer server;
    server.server().Get("/api/tags", LoopbackServer::reply(tags, "{}"));
    server.server().Get("/v1/models", LoopbackServer::cutShort(4000, 10));
    server.start();
    const ListOutcome outcome = OllamaProbe::listModels(server.url(), std::nullopt, transport, 10);
    if (refused) {
      EXPECT_EQ(outcome, ListOutcome::http(tags));
    } else {
      ASSERT_EQ(outcome.kind(), ListOutcome::Kind::failed);
      EXPECT_EQ(outcome.error().code(), URLErrorCode::networkConnectionLost);
    }
  }
}

TEST(OllamaProbeStatuses, ServerDownFailsWithoutASecondTry) {
  std::shared_ptr<URLSessionTransport> transportOwner = testing::loopbackTransport();
  URLSessionTransport& transport = *transportOwner;
  // Nothing listens on this port, so the connection is refused at once. That must show as a
  // failure with its code, not as an empty list.
  const std::string endpoint =
      "http://127.0.0.1:" + std::to_string(klovi::testing::RawHttpServer::closedPort());
  const ListOutcome outcome = OllamaProbe::listModels(endpoint, std::nullopt, transport, 10);
  ASSERT_EQ(outcome.kind(), ListOutcome::Kind::failed);
  EXPECT_EQ(outcome.error().code(), URLErrorCode::cannotConnectToHost);
}

TEST(OllamaProbeStatuses, InvalidURLSendsNothing) {
  // Nothing is to be redirected here; the transport serves to record calls, and the check after
  // the loop shows that it got none.
  testing::HostRedirectTransport transport("http://unused.invalid", "http://unused.invalid");
  for (const char* endpoint : {"http://bad host:1", "", "localhost:11434", "http://\"quoted\""}) {
    EXPECT_EQ(OllamaProbe::listModels(endpoint, std::nullopt, transport, 10),
              ListOutcome::models({}))
        << endpoint;
  }
  EXPECT_TRUE(transport.calls().empty());
}

TEST(OllamaProbeTimeout, SecondRequestGetsWhatIsLeftButAtLeastATenth) {
  LoopbackServer server;
  server.server().Get("/api/tags", LoopbackServer::reply(404, ""));
  server.server().Get("/v1/models", LoopbackServer::reply(200, R"({"data":[]})"));
  server.start();
  // Each reading moves the clock on by 9.95 seconds.
  platform::ManualClock slow;
  // Two readings are at least 9.95 seconds apart, which leaves at most 0.05 of the 10 seconds.
  // That is below the floor, so the second request must ask for 0.1.
  slow.setReadStep(std::chrono::milliseconds(9950));
  testing::HostRedirectTransport transport(
      "http://unused.invalid", "http://unused.invalid",
      testing::loopbackTransport(URLSessionTransport::makeSession(), slow));
  // Only the time-outs the probe asks for are checked: the second exchange
  // really runs with a tenth of a second, which a loaded machine may miss,
  // so its answer is not.
  (void)OllamaProbe::listModels(server.url(), std::nullopt, transport, 10);
  const auto calls = transport.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request.timeoutInterval, 10);
  EXPECT_DOUBLE_EQ(calls[1].request.timeoutInterval, 0.1);
  EXPECT_FALSE(calls[0].timeout.has_value());  // both go through data(request)
  EXPECT_FALSE(calls[1].timeout.has_value());
}

TEST(OllamaProbeAvailability, OnlyANonEmptyListCounts) {
  std::shared_ptr<URLSessionTransport> transportOwner = testing::loopbackTransport();
  URLSessionTransport& transport = *transportOwner;
  struct Case {
    int status;
    std::string body;
    bool expected;
  };
  for (const Case& c : {Case{200, R"({"models":[{"name":"llama3"}]})", true},
                        Case{200, R"({"models":[]})", false}, Case{500, "", false}}) {
    LoopbackServer server;
    server.server().Get("/api/tags", LoopbackServer::reply(c.status, c.body));
    // Both paths give the same answer, so the fallback can't turn the 500 case into a list.
    server.server().Get("/v1/models", LoopbackServer::reply(c.status, c.body));
    server.start();
    // The address ends in a slash on purpose; it has to be cut for the path to match.
    EXPECT_EQ(OllamaProbe::hasModels({{"OLLAMA_ENDPOINT", server.url("/")}}, transport), c.expected)
        << c.body;
    // modelIds gives an empty list for a 500 just as for a server without models, so a caller
    // can't tell them apart by it.
    EXPECT_EQ(OllamaProbe::modelIds(server.url(), std::nullopt, transport).empty(), !c.expected);
  }
  // A server that accepts but never answers is not available either: the
  // listing gives up after its one second.
  LoopbackServer stalled;
  stalled.server().Get("/api/tags", stalled.stall());
  stalled.start();
  EXPECT_FALSE(OllamaProbe::hasModels({{"OLLAMA_ENDPOINT", stalled.url()}}, transport));

  const EnvMap down{
      {"OLLAMA_ENDPOINT",
       "http://127.0.0.1:" + std::to_string(klovi::testing::RawHttpServer::closedPort())}};
  EXPECT_FALSE(OllamaProbe::hasModels(down, transport));
}

}  // namespace
}  // namespace klovi::summarize
