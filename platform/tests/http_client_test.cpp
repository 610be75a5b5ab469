/*
 * Drives the HTTP client against servers on this machine and checks what it returns, which kind of
 * failure it reports and what reached the peer. A test sets up its server first, then calls send,
 * which streams pieces to a sink, or fetch, which gathers the body up to a cap. Raw peers serve
 * where an answer must be malformed, cut short, dropped or endless. A request may carry an
 * HttpTransfer, through which the transfer tests cancel a send and read how far it got. The
 * offline client is held to failing without asking a server.
 */
#include "klovi/platform/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "klovi/platform/offline_http_client.h"
#include "klovi/testing/held_read_server.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"

namespace klovi::platform {
namespace {

using klovi::testing::HeldReadServer;
using klovi::testing::LoopbackServer;
using klovi::testing::RawHttpServer;

// The second value is the idle limit and the third the limit on the whole exchange, as the two
// timeout tests below use them. These are long enough to stay out of the way of tests that are not
// about time.
constexpr HttpLimits kGenerous{10, 30, 60};

// The length tells the client where the body ends, so the connection can stay open for another
// request. For "ok" the header reads Content-Length: 2.
std::string okAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

HttpRequest requestTo(std::string url, std::string method = "GET") {
  HttpRequest request;
  request.url = std::move(url);
  request.method = std::move(method);
  return request;
}

// What a send handed to its sink.
struct Received {
  std::string body;
  std::vector<int> statuses;  // the head's status at each piece

  // The sink keeps a pointer to this object, which must outlive the send. Received().sink()
  // written inside a call's arguments is fine, as the temporary lives until the full expression
  // ends. Returning true each time means this sink does not stop an exchange.
  HttpClient::BodySink sink() {
    return [this](const HttpHead& head, std::string_view piece) {
      statuses.push_back(head.status);
      body.append(piece);
      return true;
    };
  }
};

class HttpClientTest : public ::testing::Test {
 protected:
  LoopbackServer server_;
  // After the server: its kept connections close first.
  std::unique_ptr<HttpClient> client_ = makeHttpClient(Clock::real());
};

TEST_F(HttpClientTest, SendStreamsTheFinalHeadAndBodyForEveryMethod) {
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    // A status other than the usual 200 shows that the handler's own value comes through.
    res.status = 201;
    res.set_header("X-Seen", req.get_header_value("X-Key"));
    res.set_content(req.method + ":" + req.body, "text/plain");
  };
  server_.server().Get("/echo", echo);
  server_.server().Post("/echo", echo);
  server_.server().Put("/echo", echo);
  server_.server().Delete("/echo", echo);
  server_.start();
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string expected;  // what the sink receives
  };
  // Large enough that libcurl would otherwise wait for a 100-continue.
  const std::string big(200'000, 'b');
  // HEAD has no handler of its own: the server library answers it from the GET one, and the client
  // must pass on the head without waiting for the body it announces.
  for (const Case& c : std::vector<Case>{{"GET", std::nullopt, "GET:"},
                                         {"POST", big, "POST:" + big},
                                         {"PUT", "x", "PUT:x"},
                                         {"DELETE", std::nullopt, "DELETE:"},
                                         {"HEAD", std::nullopt, ""}}) {
    SCOPED_TRACE(c.method);
    HttpRequest request = requestTo(server_.url("/echo"), c.method);
    request.headers = {{"X-Key", "abc"}, {"Content-Type", "text/plain"}};
    request.body = c.body;
    Received received;
    auto head = client_->send(request, kGenerous, received.sink());
    ASSERT_TRUE(head.has_value()) << head.error().toString();
    EXPECT_EQ(head->status, 201);
    // The server sent "X-Seen"; the lookup ignores case.
    EXPECT_EQ(head->header("x-seen"), "abc");
    EXPECT_EQ(received.body, c.expected);
    // An interim answer such as 100 Continue must not be the head that a piece arrives with.
    for (int status : received.statuses) EXPECT_EQ(status, 201);
    // The sends run one after another, so the last recorded request belongs to this case.
    const klovi::testing::RecordedRequest seen = server_.requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body.value_or(""));
  }
}

TEST_F(HttpClientTest, FetchKeepsTheWholeBodyUpToItsCap) {
  server_.server().Get("/bytes", LoopbackServer::bulk(1000));
  server_.server().Get("/huge", LoopbackServer::bulk(10u * 1024 * 1024));
  server_.start();
  // The cap is inclusive: 1000 bytes fit into a cap of 1000, while the same body fails below at
  // 999.
  auto exact = client_->fetch(requestTo(server_.url("/bytes")), kGenerous, 1000);
  ASSERT_TRUE(exact.has_value()) << exact.error().toString();
  EXPECT_EQ(exact->head.status, 200);
  EXPECT_EQ(exact->body, std::string(1000, 'a'));
  for (const char* path : {"/bytes", "/huge"}) {
    // One path is a single byte over the cap and the other far over it. Both give an error rather
    // than a shortened body.
    auto over = client_->fetch(requestTo(server_.url(path)), kGenerous, 999);
    ASSERT_FALSE(over.has_value()) << path;
    EXPECT_EQ(over.error().kind(), HttpErrorKind::tooLarge) << path;
  }
}

TEST_F(HttpClientTest, SinkThatStopsCancelsTheExchange) {
  server_.server().Get("/bytes", LoopbackServer::bulk(1'000'000));
  server_.start();
  std::size_t pieces = 0;
  // The sink accepts the first piece (1 < 2) and refuses the second. The body is large so that it
  // arrives in more than one piece, and a final count of 2 shows that the sink is not called again
  // after refusing.
  auto head = client_->send(requestTo(server_.url("/bytes")), kGenerous,
                            [&](const HttpHead&, std::string_view) { return ++pieces < 2; });
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind(), HttpErrorKind::cancelled);
  EXPECT_EQ(pieces, 2u);
}

TEST_F(HttpClientTest, RangeAsksForTheRestOfTheBody) {
  // The server library answers a Range itself when the handler leaves the
  // status to it.
  server_.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("0123456789", "text/plain");
  });
  server_.start();
  HttpRequest request = requestTo(server_.url("/file"));
  // Skipping 6 of the 10 bytes leaves offsets 6 to 9, the four bytes "6789".
  request.rangeFrom = 6;
  auto answer = client_->fetch(request, kGenerous, 100);
  ASSERT_TRUE(answer.has_value()) << answer.error().toString();
  EXPECT_EQ(answer->head.status, 206);
  EXPECT_EQ(answer->head.header("content-range"), "bytes 6-9/10");
  EXPECT_EQ(answer->body, "6789");
  EXPECT_EQ(server_.requests().back().header("Range"), "bytes=6-");
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndKeyStaysWithItsHost) {
  // A second server on another port, reached by the redirect under the name localhost, plays the
  // foreign host.
  LoopbackServer other;
  other.server().Get("/final", LoopbackServer::reply(200, "elsewhere", "text/plain"));
  other.start();
  server_.server().Get("/final", LoopbackServer::reply(200, "here", "text/plain"));
  server_.server().Get(
      "/same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final"); });
  server_.server().Get("/away", [&other](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://localhost:" + std::to_string(other.port()) + "/final");
  });
  server_.start();
  struct Case {
    std::string path;
    bool follow;
    int status;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{{"/same", false, 302, ""},
                                         {"/same", true, 200, "here"},
                                         {"/away", true, 200, "elsewhere"}}) {
    SCOPED_TRACE(c.path + (c.follow ? " followed" : ""));
    HttpRequest request = requestTo(server_.url(c.path));
    request.followRedirects = c.follow;
    request.headers = {{"Authorization", "Bearer hub-token"}};
    auto answer = client_->fetch(request, kGenerous, 1000);
    // A redirect that is not followed is an ordinary answer with status 302, not an error.
    ASSERT_TRUE(answer.has_value()) << answer.error().toString();
    EXPECT_EQ(answer->head.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(answer->body, c.body);
    }
  }
  // The key went with the redirect on the same host, never to the other one.
  const std::vector<klovi::testing::RecordedRequest> seen = server_.requests();
  // The first case sent one request here, the second sent /same and then /final, and the third
  // sent /away: four in all, with the followed /final at index 2.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].path, "/final");
  EXPECT_EQ(seen[2].header("Authorization"), "Bearer hub-token");
  ASSERT_EQ(other.requestCount(), 1u);
  // An absent header reads as an empty string, so this says that no key arrived.
  EXPECT_EQ(other.requests()[0].header("Authorization"), "");
}

TEST_F(HttpClientTest, MalformedRequestsAreRefusedBeforeSending) {
  server_.server().Get("/x", LoopbackServer::reply(200, "{}"));
  server_.start();
  // The ftp and file addresses are well formed, but their schemes are not HTTP and must be turned
  // down as well.
  for (const char* url : {"not a url", "ftp://127.0.0.1/x", "file:///etc/passwd", ""}) {
    auto head = client_->send(requestTo(url), kGenerous, Received().sink());
    ASSERT_FALSE(head.has_value()) << url;
    EXPECT_EQ(head.error().kind(), HttpErrorKind::badUrl) << url << ": " << head.error().toString();
  }
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // In turn: a line break that would start a second header, a colon inside a name, an empty name,
  // and a NUL inside a value. The length 15 covers 13 characters, the NUL and the x; without it
  // the string would end at the NUL.
  for (const Fields& fields : {Fields{{"Authorization", "Bearer sk-secret-123\r\nX-Injected: 1"}},
                               Fields{{"X-Bad:Name", "sk-secret-123"}}, Fields{{"", "value"}},
                               Fields{{"X-Nul", std::string("sk-secret-123\0x", 15)}}}) {
    HttpRequest request = requestTo(server_.url("/x"));
    request.headers = fields;
    auto head = client_->send(request, kGenerous, Received().sink());
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind(), HttpErrorKind::invalidRequest);
    // The error text may end up in a log or on screen, so it must not quote the header's value.
    EXPECT_EQ(head.error().toString().find("sk-secret-123"), std::string::npos);
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST(HttpClientPeerTest, FailingPeersAreToldApart) {
  struct Case {
    std::string name;
    std::string answer;  // sent whole, then the connection closes
    HttpErrorKind kind;
  };
  std::unique_ptr<HttpClient> client = makeHttpClient(Clock::real());
  // A peer that closes without answering may still have acted on the request, hence possiblySent.
  // In the last case 1000 bytes are announced and 10 arrive, so the answer had begun and the
  // connection was lost.
  for (const Case& c : std::vector<Case>{
           {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\nnot http at all\r\n", HttpErrorKind::badResponse},
           {"closes without an answer", "", HttpErrorKind::possiblySent},
           {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nxxxxxxxxxx",
            HttpErrorKind::connectionLost}}) {
    SCOPED_TRACE(c.name);
    RawHttpServer peer(c.answer);
    auto head = client->send(requestTo(peer.url()), kGenerous, Received().sink());
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind(), c.kind) << head.error().toString();
  }
  // Nothing listens on this port, so the connection is never made and the failure differs from
  // possiblySent.
  auto refused = client->send(
      requestTo("http://127.0.0.1:" + std::to_string(RawHttpServer::closedPort()) + "/"), kGenerous,
      Received().sink());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), HttpErrorKind::refused) << refused.error().toString();
}

TEST_F(HttpClientTest, IdleLimitEndsAStalledExchange) {
  server_.server().Get("/stall", server_.stall());
  server_.server().Get("/mid", server_.stallMidBody(100));
  server_.start();
  for (const char* path : {"/stall", "/mid"}) {
    // With an idle limit of 0.3 against 60 for the whole exchange, silence is what ends the send,
    // both before any answer and in the middle of a body.
    auto head =
        client_->send(requestTo(server_.url(path)), HttpLimits{10, 0.3, 60}, Received().sink());
    ASSERT_FALSE(head.has_value()) << path;
    EXPECT_EQ(head.error().kind(), HttpErrorKind::timedOut) << path;
  }
}

// A server that keeps sending one byte at a time never trips the idle limit;
// the whole-exchange limit still ends it.
TEST(HttpClientPeerTest, TotalLimitEndsATricklingAnswer) {
  // The head announces far more than will arrive in the time allowed, so the answer cannot finish
  // by itself.
  RawHttpServer peer([](const RawHttpServer::Request&) {
    return RawHttpServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n", false,
                                true};
  });
  std::unique_ptr<HttpClient> client = makeHttpClient(Clock::real());
  Received received;
  // The limits are the other way round from the idle test: 30 for idling, 0.3 for the whole
  // exchange.
  auto head = client->send(requestTo(peer.url()), HttpLimits{10, 30, 0.3}, received.sink());
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind(), HttpErrorKind::timedOut) << head.error().toString();
  // Some bytes did arrive, so the answer was under way and not merely stalled when the limit
  // struck.
  EXPECT_FALSE(received.body.empty());
}

TEST(HttpClientPeerTest, ConnectionIsKeptAliveBetweenSends) {
  RawHttpServer peer(
      [](const RawHttpServer::Request&) { return RawHttpServer::Reply{okAnswer("ok")}; });
  std::unique_ptr<HttpClient> client = makeHttpClient(Clock::real());
  for (int i = 0; i < 3; ++i) {
    auto answer = client->fetch(requestTo(peer.url("/" + std::to_string(i))), kGenerous, 100);
    ASSERT_TRUE(answer.has_value()) << answer.error().toString();
    EXPECT_EQ(answer->body, "ok");
  }
  const std::vector<RawHttpServer::Request> requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  // All three requests came over the peer's first connection.
  for (const auto& request : requests) EXPECT_EQ(request.connection, 1);
}

// A kept-alive connection that the server drops after reading a request
// whole, without answering: libcurl would send the request again on a fresh
// connection and report the second answer as if nothing had happened. A
// write must not land twice; a read may go again.
TEST(HttpClientPeerTest, RequestLostOnAKeptAliveConnectionIsResentOnlyWhenItOnlyReads) {
  struct Case {
    std::string method;
    bool resent;
  };
  for (const Case& c : std::vector<Case>{{"POST", false}, {"PATCH", false}, {"GET", true}}) {
    SCOPED_TRACE(c.method);
    int seen = 0;
    RawHttpServer peer([&seen](const RawHttpServer::Request& request) {
      // Answered normally, so that the connection is kept and the request under test goes out on a
      // used one. It is not counted in seen.
      if (request.target == "/first") return RawHttpServer::Reply{okAnswer("first")};
      // The first try is read and dropped; a second would be answered.
      return ++seen == 1 ? RawHttpServer::Reply{"", true} : RawHttpServer::Reply{okAnswer("again")};
    });
    std::unique_ptr<HttpClient> client = makeHttpClient(Clock::real());
    ASSERT_TRUE(client->fetch(requestTo(peer.url("/first")), kGenerous, 100).has_value());
    HttpRequest call = requestTo(peer.url("/write"), c.method);
    if (c.method != "GET") call.body = "{\"charge\":1}";
    auto answer = client->fetch(call, kGenerous, 100);
    std::vector<RawHttpServer::Request> requests = peer.requests();
    if (c.resent) {
      ASSERT_TRUE(answer.has_value()) << answer.error().toString();
      EXPECT_EQ(answer->body, "again");
      // The three are /first, the dropped try and the repeated one. The repeat has to use a new
      // connection, as the peer closed the old one.
      ASSERT_EQ(requests.size(), 3u);
      EXPECT_NE(requests[1].connection, requests[2].connection);
      continue;
    }
    ASSERT_FALSE(answer.has_value()) << answer->body;
    EXPECT_EQ(answer.error().kind(), HttpErrorKind::possiblySent) << answer.error().toString();
    // Just /first and the single try arrived. Sharing a connection proves that the write really
    // went out on the kept one, which is the situation this test is about.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    EXPECT_EQ(requests[1].method, c.method);
    EXPECT_EQ(requests[1].body, call.body.value_or(""));
  }
}

TEST_F(HttpClientTest, ConcurrentSendsEachGetTheirOwnAnswer) {
  server_.server().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("answer " + req.matches[1].str(), "text/plain");
  });
  server_.start();
  constexpr int kThreads = 4;
  constexpr int kSends = 8;
  // The outer vector has its full size before the threads start, and each thread appends to its
  // own inner vector alone, so no lock is needed.
  std::vector<std::vector<std::string>> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSends; ++i) {
        // The numbers do not overlap between threads: thread 3 asks for 300 to 307. An answer
        // delivered to the wrong send would therefore show.
        auto answer = client_->fetch(requestTo(server_.url("/n/" + std::to_string(t * 100 + i))),
                                     kGenerous, 100);
        // A failure is stored as its text, so it turns up in the comparison below instead of
        // ending the thread.
        bodies[t].push_back(answer ? answer->body : answer.error().toString());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kSends; ++i) {
      EXPECT_EQ(bodies[t][i], "answer " + std::to_string(t * 100 + i));
    }
  }
}

// Nothing leaves the process: not even a server on this machine is asked.
TEST(OfflineHttpClientTest, EverySendFailsWithNoNetwork) {
  LoopbackServer server;
  int asked = 0;
  server.server().Get("/x", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.set_content("x", "text/plain");
  });
  // The server is really up, so the failures below come from the client and not from a missing
  // peer.
  server.start();
  OfflineHttpClient client;
  Received received;
  auto sent = client.send(requestTo(server.url("/x")), kGenerous, received.sink());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), HttpErrorKind::noNetwork);
  auto fetched = client.fetch(requestTo(server.url("/x")), kGenerous, 100);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind(), HttpErrorKind::noNetwork);
  EXPECT_EQ(asked, 0);
  // The sink was not called even once.
  EXPECT_TRUE(received.statuses.empty());
}

}  // namespace
}  // namespace klovi::platform

namespace klovi::platform {
namespace {

// A transfer watched from another thread: it reports how far the request
// got, and cancelling it ends a stalled send.
TEST(HttpTransferTest, ReportsProgressAndStopsWhenCancelled) {
  LoopbackServer server;
  server.server().Post("/echo", LoopbackServer::reply(200, "{}"));
  server.server().Post("/stall", server.stall());
  server.start();
  std::unique_ptr<HttpClient> client = makeHttpClient(Clock::real());

  HttpRequest request = requestTo(server.url("/echo"), "POST");
  request.body = std::string(300'000, 'p');
  request.transfer = std::make_shared<HttpTransfer>();
  ASSERT_TRUE(client->fetch(request, kGenerous, 1000).has_value());
  EXPECT_TRUE(request.transfer->requestIssued());
  // The count covers the body alone, without the request's head.
  EXPECT_EQ(request.transfer->bodyBytesSent(), 300'000u);
  EXPECT_TRUE(request.transfer->answerStarted());

  HttpRequest stalled = requestTo(server.url("/stall"), "POST");
  stalled.body = "{}";
  stalled.transfer = std::make_shared<HttpTransfer>();
  // Starts as an error of another kind than the one expected, so an outcome that was never
  // assigned cannot pass as cancelled.
  std::expected<HttpResponse, HttpError> outcome =
      std::unexpected(HttpError(HttpErrorKind::other, ""));
  // fetch blocks until the exchange ends, so it needs a thread of its own while this one cancels.
  std::thread sending([&] { outcome = client->fetch(stalled, kGenerous, 1000); });
  // The request has reached the handler once the server recorded it.
  while (server.requestCount() < 2) std::this_thread::yield();
  stalled.transfer->cancel();
  sending.join();
  // The gate opens only after the send has returned, so it was the cancel that ended it and not a
  // late answer.
  server.gate().open();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), HttpErrorKind::cancelled);
  EXPECT_TRUE(stalled.transfer->requestIssued());
  // The two bytes of "{}" had gone out before the cancel, and the count keeps them.
  EXPECT_EQ(stalled.transfer->bodyBytesSent(), 2u);
  EXPECT_FALSE(stalled.transfer->answerStarted());
}

// A send cancelled while its body is still going out, to a server that
// reads nothing yet or one that reads as fast as it can: once the transfer
// has settled, the bytes it reports as handed over are exactly those the
// server gets, however long the server then keeps reading.
TEST(HttpTransferTest, ASendCancelledMidBodyStopsAtTheBytesItReports) {
  // Far more than the socket buffers hold while the server reads nothing.
  const std::uint64_t length = 64u * 1024 * 1024;
  // The holding server fills the socket buffers and stalls the send; the reading one makes the
  // cancel race with bytes still moving.
  for (const bool serverReading : {false, true}) {
    SCOPED_TRACE(serverReading ? "server reading" : "server holding");
    HeldReadServer server;
    std::unique_ptr<HttpClient> client = makeHttpClient(Clock::real());
    HttpRequest request = requestTo(server.origin() + "/v1/pages", "POST");
    request.body = std::string(length, 'x');
    request.transfer = std::make_shared<HttpTransfer>();
    std::expected<HttpResponse, HttpError> outcome =
        std::unexpected(HttpError(HttpErrorKind::other, ""));
    std::thread sending([&] { outcome = client->fetch(request, kGenerous, 1000); });

    // The cancel must fall into the body, so the test first waits until bytes have arrived.
    server.waitForBytes();
    if (serverReading) server.release();
    request.transfer->cancel();
    // Until the transfer has settled, the sending thread may still hand over bytes. Reading the
    // count earlier could give a number that is soon too low.
    EXPECT_TRUE(request.transfer->waitSettled(std::chrono::minutes(1)));
    const std::uint64_t reported = request.transfer->bodyBytesSent();
    EXPECT_TRUE(request.transfer->requestIssued());
    // A reading server may have taken the whole body before the cancel.
    if (!serverReading) {
      EXPECT_LT(reported, length);
    }

    // The holding server starts to read after the count was taken, so it drains what was left in
    // the buffers; that must add up to the number already reported.
    if (!serverReading) server.release();
    // Waits for the end of the connection, so the server's count is complete before it is
    // compared.
    const HeldReadServer::Received received = server.waitForClose();
    sending.join();
    EXPECT_EQ(received.bodyBytes, reported);
    // The send has returned by now, and the count must not have moved since it settled.
    EXPECT_EQ(request.transfer->bodyBytesSent(), reported);
    EXPECT_TRUE(received.head.starts_with("POST /v1/pages HTTP/1.1\r\n")) << received.head;
    ASSERT_FALSE(outcome.has_value());
    // This holds even if the reading server took the whole body before the cancel.
    EXPECT_EQ(outcome.error().kind(), HttpErrorKind::cancelled);
  }
}

TEST(HttpTransferTest, ATransferCancelledBeforehandSendsNothing) {
  LoopbackServer server;
  server.server().Get("/x", LoopbackServer::reply(200, "{}"));
  server.start();
  std::unique_ptr<HttpClient> client = makeHttpClient(Clock::real());
  HttpRequest request = requestTo(server.url("/x"));
  request.transfer = std::make_shared<HttpTransfer>();
  // The cancel comes before any send uses this transfer, so the transfer has to remember it.
  request.transfer->cancel();
  auto outcome = client->fetch(request, kGenerous, 1000);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), HttpErrorKind::cancelled);
  EXPECT_FALSE(request.transfer->requestIssued());
  // A wait of zero succeeds only if the transfer is settled already, so a send that never started
  // must not leave others waiting.
  EXPECT_TRUE(request.transfer->waitSettled(std::chrono::nanoseconds(0)));
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace klovi::platform
