// The sign-in relay's live transport over real HTTP against loopback
// servers: the answer cap, the switch, redirects, dead and stalled relays,
// one client per exchange; and the production client's factory.
//
// The loopback relay speaks plain http: the client itself sends to whatever
// base it is given, and only the production factory insists on https, which
// its own test checks without a network.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "klovi/app/env/app_bundle_info.h"
#include "klovi/app/notion/notion_helper_client.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/http_client.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"

namespace klovi::app {
namespace {

using Exchange = NotionHelperClient::Transport::Exchange;
using Failure = NotionHelperFailure;
using Kind = NotionHelperFailure::Kind;
using klovi::testing::LoopbackServer;
using klovi::testing::RawHttpServer;

// One constant sets both the transport's limit and the size of the bodies the loopback server
// sends, so the boundary checks keep their meaning if the client's limit changes.
constexpr std::size_t kCap = NotionHelperClient::maxAnswerBytes;

// The lambdas handed out here capture this and use the two atomics, so a transport must not
// outlive the fixture. GoogleTest builds a new fixture for each test, so the switch starts on and
// the count starts at zero.
class NotionHelperTransportTest : public ::testing::Test {
 protected:
  // Counts calls of the factory, not transports built, so a test can tell whether an exchange got
  // as far as making a client.
  HttpClientFactory factory() {
    return [this] {
      ++clientsMade_;
      return platform::makeHttpClient(platform::Clock::real());
    };
  }
  // The switch goes in as a function that loads enabled_ when asked, not as a value, so flipping
  // it later still reaches a transport that is already built.
  NotionHelperClient::Transport transport(
      std::function<void(NotionHelperClient::Transport::Configuration&)> configure = {}) {
    return NotionHelperClient::Transport::live([this] { return enabled_.load(); }, kCap, factory(),
                                               std::move(configure));
  }
  static platform::HttpRequest post(std::string url) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = "{}";
    return request;
  }

  std::atomic<bool> enabled_{true};
  std::atomic<int> clientsMade_{0};
};

TEST_F(NotionHelperTransportTest, AnAnswerAtTheCapArrivesWholeAndOneByteMoreIsRefused) {
  LoopbackServer server;
  server.server().Post("/exact", LoopbackServer::bulk(kCap));
  // Together with /exact this fixes the cap as inclusive: kCap bytes pass and kCap + 1 do not. The
  // 8 MiB body checks that a large overrun ends in the same failure as an overrun of one byte.
  server.server().Post("/over", LoopbackServer::bulk(kCap + 1));
  server.server().Post("/huge", LoopbackServer::bulk(8 * 1024 * 1024));
  server.start();
  auto live = transport();

  Exchange exact = live.send(post(server.url("/exact")));
  ASSERT_EQ(exact.kind, Exchange::Kind::answered) << exact;
  EXPECT_EQ(exact.status, 200);
  EXPECT_EQ(exact.body, std::string(kCap, 'a'));

  // The whole exchange is compared, not just its kind, so a refused answer must equal a plain
  // failure and cannot hand over a truncated body.
  for (const char* path : {"/over", "/huge"}) {
    EXPECT_EQ(live.send(post(server.url(path))),
              Exchange::unsent(Failure::of(Kind::unexpectedAnswer)))
        << path;
  }
}

TEST_F(NotionHelperTransportTest, SwitchedOffNothingIsSentAndNoClientMade) {
  LoopbackServer server;
  server.server().Post("/x", LoopbackServer::reply(200, R"({"ok":true})"));
  server.start();
  auto live = transport();
  // Proves that the route answers while the switch is on, and accounts for the one request and one
  // client counted at the end.
  ASSERT_EQ(live.send(post(server.url("/x"))).kind, Exchange::Kind::answered);

  enabled_ = false;
  EXPECT_EQ(live.send(post(server.url("/x"))), Exchange::unsent(Failure::of(Kind::disabled)));
  // Both counts must still be those of the first exchange. If the switch were read only after the
  // client was made, clientsMade_ would be 2 here.
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(clientsMade_.load(), 1);
}

TEST_F(NotionHelperTransportTest, EveryExchangeHasAClientOfItsOwn) {
  LoopbackServer server;
  server.server().Post("/x", LoopbackServer::reply(200, R"({"ok":true})"));
  server.start();
  // The addresses are only counted, not compared: once a client is destroyed, the next one may be
  // allocated at the same address.
  std::vector<const platform::HttpClient*> seen;
  // Built directly because the fixture's transport() has no parameter for the last argument, the
  // observer that is shown the client and the limits of each call.
  auto live = NotionHelperClient::Transport::live(
      [] { return true; }, kCap, factory(), {},
      [&seen](platform::HttpClient& client, const NotionHelperClient::OneCall& call) {
        seen.push_back(&client);
        EXPECT_EQ(call.maxBytes(), kCap);
      });
  for (int i = 0; i < 2; ++i) ASSERT_EQ(live.send(post(server.url("/x"))).status, 200);
  EXPECT_EQ(clientsMade_.load(), 2);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(NotionHelperTransportTest, ARedirectIsTheAnswerItself) {
  LoopbackServer server;
  server.server().Post("/start", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/elsewhere");
    res.set_content(R"({"error":"moved"})", "application/json");
  });
  // The target exists and would answer 200, so a client that followed the redirect would show up
  // twice: in the status and as a second request.
  server.server().Post("/elsewhere", LoopbackServer::reply(200, R"({"ok":true})"));
  server.start();

  Exchange answer = transport().send(post(server.url("/start")));
  ASSERT_EQ(answer.kind, Exchange::Kind::answered);
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.headers.at("Location"), "/elsewhere");
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(NotionHelperTransportTest, NoAnswerIsUnreachable) {
  // Nothing listens on this port, so the failure comes from connecting, before any request is
  // written.
  EXPECT_EQ(transport().send(post("http://127.0.0.1:" +
                                  std::to_string(RawHttpServer::closedPort()) + "/notion/refresh")),
            Exchange::unsent(Failure::of(Kind::unreachable)));

  // A relay that never answers: the request time-out ends the exchange.
  LoopbackServer stalled;
  stalled.server().Post("/x", stalled.stall());
  stalled.start();
  auto impatient = transport([](NotionHelperClient::Transport::Configuration& configuration) {
    // Keeps the real wait short; the stalled route is never released in this test, so only the
    // time-out can end the exchange.
    configuration.requestTimeoutSeconds = 0.2;
  });
  EXPECT_EQ(impatient.send(post(stalled.url("/x"))),
            Exchange::unsent(Failure::of(Kind::unreachable)));

  // An answer that is not HTTP at all.
  RawHttpServer garbage("SSH-2.0-OpenSSH\r\n");
  EXPECT_EQ(transport().send(post(garbage.url("/x"))),
            Exchange::unsent(Failure::of(Kind::unreachable)));
}

TEST_F(NotionHelperTransportTest, AClientRenewsOverTheLiveTransport) {
  LoopbackServer relay;
  relay.server().Post(
      "/notion/refresh",
      LoopbackServer::reply(200, R"({"ok":true,"access_token":"ntn_new","refresh_token":null,)"
                                 R"("bot_id":"0123abcd0123abcd0123abcd0123abcd",)"
                                 R"("workspace_id":"99999999888877776666555555555555"})"));
  relay.start();
  NotionHelperClient client(relay.url(), "4.5.6", transport());

  auto outcome = client.refresh("ntn_old");
  ASSERT_EQ(outcome.kind, NotionHelperClient::RefreshOutcome::Kind::refreshed) << outcome;
  EXPECT_EQ(outcome.grant->accessToken, "ntn_new");
  // The relay sends the workspace ID as 32 bare hex digits; the client hands it on in the dashed
  // 8-4-4-4-12 form.
  EXPECT_EQ(outcome.grant->workspaceID, "99999999-8888-7777-6666-555555555555");
  auto requests = relay.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Klovi-Client"), "4.5.6");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // An exact string comparison, so an extra field or a space in the body would fail it.
  EXPECT_EQ(requests[0].body, R"({"refresh_token":"ntn_old"})");
}

TEST_F(NotionHelperTransportTest, TheProductionClientNeedsTheSwitchAndAnHttpsBase) {
  EXPECT_FALSE(NotionHelperClient::live([] { return false; }, factory()).has_value());
  // In turn: the wrong scheme, https without a host, a host without a scheme, and nothing at all.
  for (const char* base : {"http://relay.example", "https://", "relay.example", ""}) {
    EXPECT_FALSE(NotionHelperClient::live([] { return true; }, factory(), base).has_value())
        << base;
  }
  // Every call so far was refused, so none may have used the factory.
  EXPECT_EQ(clientsMade_.load(), 0);

  auto client = NotionHelperClient::live([] { return true; }, factory());
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->baseURL, NotionHelperClient::productionBaseURL);
  EXPECT_EQ(client->clientVersion, AppBundleInfo::clientVersion());
  // The scheme is matched without regard to case.
  EXPECT_TRUE(NotionHelperClient::live([] { return true; }, factory(), "HTTPS://Relay.Example")
                  .has_value());
}

TEST(AppBundleInfoTest, AVersionlessBuildIsDev) {
  // An empty version falls back to "dev", so the version a client reports is not blank even in a
  // build that has none.
  EXPECT_EQ(AppBundleInfo::clientVersion(""), "dev");
  EXPECT_EQ(AppBundleInfo::clientVersion("2.1"), "2.1");
  EXPECT_FALSE(AppBundleInfo::clientVersion().empty());
}

}  // namespace
}  // namespace klovi::app
