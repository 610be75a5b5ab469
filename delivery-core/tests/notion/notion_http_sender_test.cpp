#include "klovi/delivery/notion/notion_http_sender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "klovi/platform/clock.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/http_transfer.h"
#include "klovi/testing/held_read_server.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"

namespace klovi::delivery {
namespace {

using klovi::testing::HeldReadServer;
using klovi::testing::LoopbackServer;
using klovi::testing::RawHttpServer;
using Kind = NotionExchange::Kind;
using Method = NotionHTTPRequest::Method;

constexpr char kSecret[] = "ntn_loopback_secret_93";
// Far more than the socket buffers hold while the server reads nothing.
constexpr std::size_t kHugeBody = 64u * 1024 * 1024;

NotionHTTPRequest post(std::string path, std::string body = "{\"a\":1}") {
  return NotionHTTPRequest(Method::post, std::move(path), std::move(body),
                           NotionAccessToken(kSecret));
}

// Real HTTP through the platform client, with the deadline transport on top
// as the application uses it.
class NotionHttpSenderTest : public ::testing::Test {
 protected:
  NotionExchange send(const std::string& origin, const NotionHTTPRequest& request,
                      double deadline = 10) {
    NotionHttpSender sender(*client_, origin);
    DeadlineEnforcedNotionTransport transport(sender, platform::Clock::real());
    NotionExchange exchange = transport.send(request, deadline);
    if (exchange.error) {
      EXPECT_EQ(exchange.error->message.find(kSecret), std::string::npos);
    }
    EXPECT_EQ(exchange.description().find(kSecret), std::string::npos);
    return exchange;
  }

  std::unique_ptr<platform::HttpClient> client_ = platform::makeHttpClient(platform::Clock::real());
  LoopbackServer server_;
};

TEST_F(NotionHttpSenderTest, SendsTheHeadersAndTokenToTheGivenOriginAndKeepsNoCookies) {
  server_.server().Post("/v1/pages", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=abc; Path=/");
    res.set_header("X-Request-Id", "r1");
    res.set_content("{\"object\":\"page\"}", "application/json");
  });
  server_.start();
  const NotionExchange first = send(server_.url(), post("/v1/pages"));
  const NotionExchange second = send(server_.url(), post("/v1/pages", "{}"));
  ASSERT_EQ(first.kind, Kind::response) << first;
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "{\"object\":\"page\"}");
  EXPECT_EQ(first.headers.at("X-Request-Id"), "r1");
  EXPECT_EQ(second.kind, Kind::response) << second;

  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/pages");
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kSecret);
  EXPECT_EQ(seen[0].header("Notion-Version"), "2026-03-11");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
  EXPECT_EQ(seen[1].header("Cookie"), "");
}

TEST_F(NotionHttpSenderTest, ErrorStatusesAreAnswersAndGetsCarryNoBody) {
  server_.server().Get("/v1/pages/x",
                       LoopbackServer::reply(404, "{\"code\":\"object_not_found\"}"));
  server_.start();
  const NotionExchange answer =
      send(server_.url(),
           NotionHTTPRequest(Method::get, "/v1/pages/x", std::nullopt, NotionAccessToken(kSecret)));
  ASSERT_EQ(answer.kind, Kind::response) << answer;
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(server_.requests().at(0).header("Content-Type"), "");
}

TEST_F(NotionHttpSenderTest, AnUnusablePathIsRefusedBeforeAnythingIsSent) {
  server_.server().Post(".*", LoopbackServer::reply(200, "{}"));
  server_.start();
  for (const char* path :
       {"v1/pages", "//elsewhere.example/v1/pages", "/v1/pa ges", "/v1/\n", "/v1/pages#x", ""}) {
    NotionHttpSender sender(*client_, server_.url());
    std::optional<NotionExchange> got;
    auto handle = sender.begin(post(path), [&](NotionExchange e) { got = std::move(e); });
    ASSERT_TRUE(got) << path;  // before begin returned
    EXPECT_EQ(*got, NotionExchange::notSent(DeliveryError(
                        DeliveryErrorClass::other,
                        "the request to Notion had an unusable path; nothing was sent", false)));
    EXPECT_FALSE(handle->lastByteSent());
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(NotionHttpSenderTest, NoListenerIsNotSent) {
  const NotionExchange answer =
      send("http://127.0.0.1:" + std::to_string(RawHttpServer::closedPort()), post("/v1/pages"));
  ASSERT_EQ(answer.kind, Kind::notSent) << answer;
  EXPECT_EQ(answer.error->errorClass, DeliveryErrorClass::network);
  EXPECT_TRUE(answer.error->retryable);
}

TEST_F(NotionHttpSenderTest, AStallAfterTheWholeRequestIsMaybeSentAndCancelsPromptly) {
  server_.server().Post("/v1/pages", server_.stall());
  server_.start();
  const NotionExchange answer = send(server_.url(), post("/v1/pages"), 0.5);
  EXPECT_EQ(answer, NotionExchange::maybeSent(DeliveryError(
                        DeliveryErrorClass::timeout,
                        "Notion did not answer within 0.50 s of the request being sent; it may "
                        "still have landed",
                        true)));
  server_.gate().open();
}

// A peer that accepts connections in the kernel but never reads: a large
// body fills the socket buffers and its last byte never leaves.
TEST_F(NotionHttpSenderTest, ABodyThatNeverLeftIsNotSent) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  const NotionExchange answer =
      send(origin, post("/v1/pages", std::string(64u * 1024 * 1024, 'x')), 1);
  ::close(listener);
  EXPECT_EQ(
      answer,
      NotionExchange::notSent(DeliveryError(
          DeliveryErrorClass::timeout,
          "the request to Notion could not be sent within 1 s; nothing reached Notion", true)));
}

TEST_F(NotionHttpSenderTest, AnAnswerCutShortOrOverTheCapIsMaybeSent) {
  server_.server().Post("/v1/cut", LoopbackServer::cutShort(1000, 10));
  server_.server().Post("/v1/huge", LoopbackServer::bulk(NotionHttpSender::maxAnswerBytes + 1));
  server_.start();
  for (const char* path : {"/v1/cut", "/v1/huge"}) {
    const NotionExchange answer = send(server_.url(), post(path));
    EXPECT_EQ(answer.kind, Kind::maybeSent) << path << ": " << answer;
    EXPECT_TRUE(answer.error->retryable);
  }
}

TEST_F(NotionHttpSenderTest, AConnectionDroppedAfterTheRequestIsMaybeSent) {
  RawHttpServer raw(std::string(""));
  const NotionExchange answer =
      send("http://127.0.0.1:" + std::to_string(raw.port()), post("/v1/pages"));
  EXPECT_EQ(answer.kind, Kind::maybeSent) << answer;
  EXPECT_EQ(raw.requests().size(), 1u);
}

// A timed-out request is cancelled while the server still holds its bytes
// unread; the server then reads on to the end. What it got must match the
// report: the whole body when maybeSent, less when notSent, or the connector
// would close its fence on a page Notion created.
TEST_F(NotionHttpSenderTest, ATimedOutRequestIsReportedAsWhatTheServerGetsInTheEnd) {
  struct Case {
    std::size_t bodyLength;
    Kind expected;
  };
  for (const Case& c : {Case{16, Kind::maybeSent}, Case{kHugeBody, Kind::notSent}}) {
    SCOPED_TRACE(c.bodyLength);
    HeldReadServer server;
    // The server never answers while it holds: the deadline always ends the
    // call. It is long enough for a busy machine to connect and hand a
    // small body to the socket first, which is the case being told apart.
    const NotionExchange answer =
        send(server.origin(), post("/v1/pages", std::string(c.bodyLength, 'x')), 3);
    server.release();
    const HeldReadServer::Received received = server.waitForClose();
    EXPECT_EQ(answer.kind, c.expected) << answer;
    EXPECT_EQ(answer.kind == Kind::maybeSent, received.bodyBytes == c.bodyLength)
        << received.bodyBytes << " body bytes reached the server";
  }
}

// cancel() on a body still going out returns with the send settled: what
// lastByteSent says then stays true of the call, and of what the server gets.
TEST_F(NotionHttpSenderTest, CancelReturnsOnceTheSendHasSettled) {
  HeldReadServer server;
  NotionHttpSender sender(*client_, server.origin());
  auto completed = std::make_shared<std::promise<NotionExchange>>();
  std::future<NotionExchange> outcome = completed->get_future();
  auto handle = sender.begin(post("/v1/pages", std::string(kHugeBody, 'x')),
                             [completed](NotionExchange e) { completed->set_value(std::move(e)); });
  server.waitForBytes();
  handle->cancel();
  const bool lastByteSent = handle->lastByteSent();
  server.release();
  const HeldReadServer::Received received = server.waitForClose();
  const NotionExchange exchange = outcome.get();

  EXPECT_FALSE(lastByteSent);
  EXPECT_LT(received.bodyBytes, kHugeBody);
  EXPECT_FALSE(handle->lastByteSent());
  EXPECT_EQ(exchange.kind, Kind::notSent) << exchange;
  ASSERT_TRUE(exchange.error);
  EXPECT_EQ(exchange.error->errorClass, DeliveryErrorClass::cancelled);
}

// A wrapper may keep the handle only until its completion runs and let go
// of it there, on the request's own thread.
TEST_F(NotionHttpSenderTest, AHandleReleasedInsideItsOwnCompletionIsSafe) {
  server_.server().Post("/v1/pages", LoopbackServer::reply(200, "{}"));
  server_.start();
  struct Slot {
    std::mutex lock;
    std::shared_ptr<NotionInFlightRequest> handle;
    std::weak_ptr<NotionInFlightRequest> watched;
    std::promise<void> stored;
    std::promise<std::pair<NotionExchange, bool>> released;  // the exchange, and the handle gone
  };
  for (const std::string& origin :
       {server_.url(), "http://127.0.0.1:" + std::to_string(RawHttpServer::closedPort())}) {
    SCOPED_TRACE(origin);
    NotionHttpSender sender(*client_, origin);
    auto slot = std::make_shared<Slot>();
    std::shared_future<void> stored = slot->stored.get_future().share();
    std::future<std::pair<NotionExchange, bool>> released = slot->released.get_future();
    auto handle = sender.begin(post("/v1/pages"), [slot, stored](NotionExchange e) {
      stored.wait();
      {
        std::lock_guard guard(slot->lock);
        slot->handle.reset();
      }
      slot->released.set_value({std::move(e), slot->watched.expired()});
    });
    {
      std::lock_guard guard(slot->lock);
      slot->watched = handle;
      slot->handle = std::move(handle);
    }
    slot->stored.set_value();
    const auto [exchange, gone] = released.get();
    EXPECT_TRUE(gone);
    EXPECT_EQ(exchange.kind, origin == server_.url() ? Kind::response : Kind::notSent) << exchange;
  }
}

// A client whose send does not stop when cancelled until the test lets it.
class UnstoppableClient final : public platform::HttpClient {
 public:
  [[nodiscard]] std::expected<platform::HttpHead, platform::HttpError> send(
      const platform::HttpRequest& request, const platform::HttpLimits&, const BodySink&) override {
    platform::HttpTransfer& transfer = *request.transfer;
    const bool begun = transfer.noteBegun([] {});
    if (begun) transfer.noteIssued();
    started.open();
    letGo.wait();
    if (begun) transfer.noteEnded();
    return std::unexpected(platform::HttpError(platform::HttpErrorKind::cancelled, "let go"));
  }

  klovi::testing::Gate started;
  klovi::testing::Gate letGo;
};

// Every way a transfer can fail, with and without the request's last byte
// out: the fixed sentence a user reads on the outbox row, and whether the
// request may have landed. Failures before any connection can never have.
TEST(NotionHttpSenderFailureTest, EachTransportFailureGivesItsFixedSentence) {
  using platform::HttpError;
  using platform::HttpErrorKind;
  constexpr char kUnreached[] = "Klovi could not reach Notion; nothing reached Notion";
  constexpr char kEnded[] =
      "the connection to Notion ended before it answered; the request may still have landed";
  constexpr char kLarge[] =
      "Notion's answer was larger than Klovi reads; the request may still have landed";
  constexpr char kUnformed[] = "the request to Notion could not be formed; nothing was sent";
  struct Case {
    HttpErrorKind kind;
    bool lastByteSent;
    Kind expected;
    DeliveryErrorClass errorClass;
    const char* message;
    bool retryable = true;
  };
  const Case cases[] = {
      {HttpErrorKind::noNetwork, true, Kind::notSent, DeliveryErrorClass::network, kUnreached},
      {HttpErrorKind::hostNotFound, true, Kind::notSent, DeliveryErrorClass::network, kUnreached},
      {HttpErrorKind::resolverFailed, true, Kind::notSent, DeliveryErrorClass::network, kUnreached},
      {HttpErrorKind::refused, true, Kind::notSent, DeliveryErrorClass::network, kUnreached},
      {HttpErrorKind::tls, true, Kind::notSent, DeliveryErrorClass::network, kUnreached},
      {HttpErrorKind::connectionLost, true, Kind::maybeSent, DeliveryErrorClass::network, kEnded},
      {HttpErrorKind::connectionLost, false, Kind::notSent, DeliveryErrorClass::network,
       kUnreached},
      {HttpErrorKind::possiblySent, true, Kind::maybeSent, DeliveryErrorClass::network, kEnded},
      {HttpErrorKind::possiblySent, false, Kind::maybeSent, DeliveryErrorClass::network, kEnded},
      {HttpErrorKind::badResponse, true, Kind::maybeSent, DeliveryErrorClass::network, kEnded},
      {HttpErrorKind::other, true, Kind::maybeSent, DeliveryErrorClass::network, kEnded},
      {HttpErrorKind::other, false, Kind::notSent, DeliveryErrorClass::network, kUnreached},
      {HttpErrorKind::timedOut, true, Kind::maybeSent, DeliveryErrorClass::timeout, kEnded},
      {HttpErrorKind::timedOut, false, Kind::notSent, DeliveryErrorClass::timeout, kUnreached},
      {HttpErrorKind::cancelled, true, Kind::maybeSent, DeliveryErrorClass::cancelled, kEnded},
      {HttpErrorKind::tooLarge, true, Kind::maybeSent, DeliveryErrorClass::network, kLarge},
      {HttpErrorKind::badUrl, false, Kind::notSent, DeliveryErrorClass::other, kUnformed, false},
      {HttpErrorKind::invalidRequest, false, Kind::notSent, DeliveryErrorClass::other, kUnformed,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::kindName(c.kind)) + (c.lastByteSent ? " sent" : " unsent"));
    const NotionExchange exchange = NotionHttpSender::failure(
        HttpError(c.kind, "curl says: Failed to connect to 127.0.0.1 port 9"), c.lastByteSent);
    EXPECT_EQ(exchange.kind, c.expected);
    ASSERT_TRUE(exchange.error);
    EXPECT_EQ(exchange.error->errorClass, c.errorClass);
    EXPECT_EQ(exchange.error->message, c.message);
    EXPECT_EQ(exchange.error->retryable, c.retryable);
  }
}

// When cancel() cannot see the send settle, the bytes may still go out: the
// request must not be taken for one that never left.
TEST(NotionHttpSenderUnsettledTest, ASendThatDoesNotSettleCountsAsSent) {
  UnstoppableClient client;
  NotionHttpSender sender(client, "http://127.0.0.1:1");
  auto handle = sender.begin(post("/v1/pages"), [](NotionExchange) {});
  client.started.wait();
  EXPECT_FALSE(handle->lastByteSent());
  handle->cancel();
  EXPECT_TRUE(handle->lastByteSent());
  client.letGo.open();
  handle.reset();  // joins the request's thread
}

}  // namespace
}  // namespace klovi::delivery
