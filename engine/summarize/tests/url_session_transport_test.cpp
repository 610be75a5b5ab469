/*
 * Exercises the HTTP transport by sending real requests to servers on the local machine, after
 * checking the time-out arithmetic with no network at all. Each exchange hands an HTTPRequest to
 * data() and gets back either a reply or an error, whose code is checked and often the class
 * HTTPClassifier derives from it. LoopbackServer plays the well-formed peer with routes, which are
 * registered before start(); RawHttpServer answers with raw bytes, so it can break the protocol.
 * Recorded requests are read after the exchange returns, to show what did or did not reach the
 * peer.
 */
#include "klovi/summarize/url_session_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "http_classifier.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"
#include "support/loopback_transport.h"

namespace klovi::summarize {
namespace {

using klovi::testing::LoopbackServer;
using klovi::testing::RawHttpServer;

TEST(URLSessionTransportTest, MakeSessionRaisesAShortResourceTimeout) {
  EXPECT_EQ(URLSessionTransport::makeSession(20, 30), (SessionConfiguration{20, 30}));
  // A whole-exchange limit below the request limit is raised to it: 30 and 10 give 30 and 30,
  // while 20 and 30 above stay as given.
  EXPECT_EQ(URLSessionTransport::makeSession(30, 10), (SessionConfiguration{30, 30}));
  // With no resource time-out the platform default is used, even though a request time-out was
  // given.
  EXPECT_EQ(URLSessionTransport::makeSession(130, std::nullopt),
            (SessionConfiguration{130, URLSessionTransport::platformDefaultResourceTimeout}));
  EXPECT_EQ(URLSessionTransport::makeSession(),
            (SessionConfiguration{600, URLSessionTransport::platformDefaultResourceTimeout}));
}

TEST(URLSessionTransportTest, TimedSessionBoundsBothTimeouts) {
  const SessionConfiguration session = URLSessionTransport::makeSession(600, 600);
  // The time given to a timed send caps the request limit and replaces the resource limit, so
  // 600/600 with 30 becomes 30/30.
  EXPECT_EQ(URLSessionTransport::timedSession(session, 30), (SessionConfiguration{30, 30}));
  // A longer time lifts only the resource limit: the request limit stays at the smaller of 600 and
  // 900, the resource limit becomes 900.
  EXPECT_EQ(URLSessionTransport::timedSession(session, 900), (SessionConfiguration{600, 900}));
}

class URLSessionTransportLoopbackTest : public ::testing::Test {
 protected:
  HTTPRequest get(std::string_view path) {
    HTTPRequest r;
    r.url = server_.url(path);
    return r;
  }
  // Declared before the transport, so it is destroyed after it and outlives any connection the
  // transport still holds.
  LoopbackServer server_;
  std::shared_ptr<URLSessionTransport> transportOwner_ =
      testing::loopbackTransport(URLSessionTransport::makeSession(30, 30));
  // Bound to the object owned by the member above; members are initialised in declaration order,
  // so the owner has to stay first.
  URLSessionTransport& transport_ = *transportOwner_;
};

TEST_F(URLSessionTransportLoopbackTest, PostCarriesMethodHeadersAndBodyAndReturnsTheReply) {
  // The handler sends back one request header and the body, so a single reply proves both
  // directions of the exchange.
  server_.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Seen", req.get_header_value("X-Key"));
    res.set_content("got:" + req.body, "text/plain");
  });
  server_.start();
  HTTPRequest r = get("/echo");
  r.method = "POST";
  r.setHeader("X-Key", "abc");
  r.setHeader("Content-Type", "application/json");
  r.body = std::string(200'000, 'b');  // large enough that libcurl would ask for 100-continue
  auto reply = transport_.data(r);
  ASSERT_TRUE(reply.has_value()) << reply.error().toString();
  EXPECT_EQ(reply->response.status, 201);
  // The server set this field as X-Seen; finding it in lower case shows that lookup does not
  // depend on the case of the name.
  EXPECT_EQ(reply->response.header("x-seen"), "abc");
  EXPECT_EQ(reply->body, "got:" + std::string(200'000, 'b'));
  auto seen = server_.requests();
  // One recorded request means the large body went out in a single exchange, with no second
  // attempt.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body.size(), 200'000u);
}

TEST_F(URLSessionTransportLoopbackTest, ErrorStatusesAreRepliesNotFailures) {
  for (int status : {401, 403, 404, 429, 500}) {
    server_.server().Get("/s" + std::to_string(status),
                         LoopbackServer::reply(status, "<html>error page</html>", "text/html"));
  }
  server_.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:1/elsewhere");
  });
  server_.start();
  for (int status : {401, 403, 404, 429, 500}) {
    auto reply = transport_.data(get("/s" + std::to_string(status)));
    ASSERT_TRUE(reply.has_value()) << status;
    EXPECT_EQ(reply->response.status, status);
    EXPECT_EQ(reply->body, "<html>error page</html>");
  }
  // Redirects are not followed: header fields never travel to another host.
  auto moved = transport_.data(get("/moved"));
  ASSERT_TRUE(moved.has_value());
  // 302 is the status httplib's set_redirect uses by default. Following the redirect would have
  // led to another port and not to this reply.
  EXPECT_EQ(moved->response.status, 302);
}

TEST_F(URLSessionTransportLoopbackTest, BodyCapIsExactlyFourMebibytes) {
  // 4 × 1024 × 1024 is 4,194,304, so this body sits right on the cap and must arrive whole; the
  // next route is one byte longer and must fail.
  server_.server().Get("/exact", LoopbackServer::bulk(4'194'304));
  server_.server().Get("/over", LoopbackServer::bulk(4'194'305));
  server_.server().Get("/huge", LoopbackServer::bulk(100u * 1024 * 1024));
  server_.start();
  auto exact = transport_.data(get("/exact"));
  ASSERT_TRUE(exact.has_value()) << exact.error().toString();
  EXPECT_EQ(exact->body.size(), 4'194'304u);
  for (const char* path : {"/over", "/huge"}) {
    auto over = transport_.data(get(path));
    ASSERT_FALSE(over.has_value()) << path;
    // Going over the cap fails the whole exchange; the caller gets no truncated body that could
    // pass for a complete one.
    EXPECT_EQ(over.error().code(), URLErrorCode::dataLengthExceedsMaximum) << path;
    EXPECT_EQ(HTTPClassifier::errorClass(over.error()), ErrorClass::other);
  }
}

TEST_F(URLSessionTransportLoopbackTest, BodyCutShortIsALostConnection) {
  server_.server().Get("/cut", LoopbackServer::cutShort(1000, 10));
  server_.start();
  auto reply = transport_.data(get("/cut"));
  // A body that ends early must be an error, even though the reply had already begun.
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().code(), URLErrorCode::networkConnectionLost) << reply.error().toString();
  EXPECT_EQ(HTTPClassifier::errorClass(reply.error()), ErrorClass::connection);
}

TEST_F(URLSessionTransportLoopbackTest, StalledServerFailsByTheDeadline) {
  server_.server().Get("/stall", server_.stall());
  server_.server().Get("/mid", server_.stallMidBody(100));
  server_.start();
  // A timed send, an idle limit of the session, and a stall in mid-body.
  auto timed = transport_.data(get("/stall"), 0.3);
  ASSERT_FALSE(timed.has_value());
  EXPECT_EQ(timed.error().code(), URLErrorCode::timedOut);
  std::shared_ptr<URLSessionTransport> idleOwner =
      testing::loopbackTransport(URLSessionTransport::makeSession(0.3, 30));
  URLSessionTransport& idle = *idleOwner;
  auto idleResult = idle.data(get("/stall"));
  ASSERT_FALSE(idleResult.has_value());
  EXPECT_EQ(idleResult.error().code(), URLErrorCode::timedOut);
  HTTPRequest shortInterval = get("/stall");
  // The limit can also come from the request itself, here on a session that would allow 30.
  shortInterval.timeoutInterval = 0.3;
  auto requestIdle = transport_.data(shortInterval);
  ASSERT_FALSE(requestIdle.has_value());
  EXPECT_EQ(requestIdle.error().code(), URLErrorCode::timedOut);
  // The idle limit must keep working once part of the body has arrived, not just while waiting for
  // the first byte.
  auto mid = idle.data(get("/mid"));
  ASSERT_FALSE(mid.has_value());
  EXPECT_EQ(mid.error().code(), URLErrorCode::timedOut);
  EXPECT_EQ(HTTPClassifier::errorClass(mid.error()), ErrorClass::connection);
}

// A server that never goes quiet for long is still held to the exchange's
// time-out: a summary never runs past its session's resource time-out.
TEST(URLSessionTransportPeerTest, TricklingAnswerTimesOutAtTheResourceTimeout) {
  // The declared length of 100,000,000 is far above the body cap of 4,194,304, yet a time-out is
  // expected below. The cap therefore has to act on bytes received, not on the announced length.
  RawHttpServer peer([](const RawHttpServer::Request&) {
    return RawHttpServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n", false,
                                true};
  });
  HTTPRequest r;
  r.url = peer.url("/v1/chat/completions");
  r.method = "POST";
  r.body = "{}";
  // A timed send, and a session whose resource time-out is below its
  // request time-out (as no session made by makeSession is).
  std::shared_ptr<URLSessionTransport> sessionOwner =
      testing::loopbackTransport(URLSessionTransport::makeSession(600, 600));
  URLSessionTransport& session = *sessionOwner;
  auto timed = session.data(r, 0.3);
  // Built directly because makeSession(600, 0.3) would raise the second value to 600 and remove
  // the case under test.
  std::shared_ptr<URLSessionTransport> shortWholeOwner =
      testing::loopbackTransport(SessionConfiguration{600, 0.3});
  URLSessionTransport& shortWhole = *shortWholeOwner;
  auto whole = shortWhole.data(r);
  for (const auto& reply : {timed, whole}) {
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().code(), URLErrorCode::timedOut) << reply.error().toString();
    EXPECT_EQ(HTTPClassifier::errorClass(reply.error()), ErrorClass::connection);
  }
}

// A kept-alive connection that dies after the summary request went out is a
// lost connection; the request is not sent a second time.
TEST(URLSessionTransportPeerTest, RequestLostOnAKeptAliveConnectionIsALostConnection) {
  // Declared before the peer, whose handler holds a reference to it, so the counter outlives the
  // handler.
  int posts = 0;
  RawHttpServer peer([&posts](const RawHttpServer::Request& request) {
    if (request.method == "GET") {
      return RawHttpServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"};
    }
    // Only the first POST is dropped without an answer. A resend would get a good reply, so a
    // hidden retry would show up as a success and fail the test.
    return ++posts == 1 ? RawHttpServer::Reply{"", true}
                        : RawHttpServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"};
  });
  std::shared_ptr<URLSessionTransport> transportOwner =
      testing::loopbackTransport(URLSessionTransport::makeSession(30, 30));
  URLSessionTransport& transport = *transportOwner;
  HTTPRequest list;
  list.url = peer.url("/v1/models");
  // This GET has to finish first and on the same transport, so that an open connection is there
  // for the POST to reuse.
  ASSERT_TRUE(transport.data(list).has_value());
  HTTPRequest summary;
  summary.url = peer.url("/v1/chat/completions");
  summary.method = "POST";
  summary.body = "{\"messages\":[]}";
  auto reply = transport.data(summary);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().code(), URLErrorCode::networkConnectionLost) << reply.error().toString();
  EXPECT_EQ(HTTPClassifier::errorClass(reply.error()), ErrorClass::connection);
  const auto requests = peer.requests();
  // Only POSTs are counted, since the peer also recorded the GET that opened the connection.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const RawHttpServer::Request& seen) { return seen.method == "POST"; }),
            1);
}

TEST(URLSessionTransportPeerTest, RefusedConnectionCannotConnect) {
  std::shared_ptr<URLSessionTransport> transportOwner = testing::loopbackTransport();
  URLSessionTransport& transport = *transportOwner;
  HTTPRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(RawHttpServer::closedPort()) + "/";
  auto reply = transport.data(r, 5);
  ASSERT_FALSE(reply.has_value());
  // Nothing accepted the connection, so the code differs from that of a lost connection, though
  // both fall in the same error class.
  EXPECT_EQ(reply.error().code(), URLErrorCode::cannotConnectToHost) << reply.error().toString();
  EXPECT_EQ(HTTPClassifier::errorClass(reply.error()), ErrorClass::connection);
}

TEST(URLSessionTransportPeerTest, PeerThatDoesNotSpeakHTTPIsABadServerResponse) {
  RawHttpServer peer("SSH-2.0-OpenSSH_9.2\r\nnot http at all\r\n");
  std::shared_ptr<URLSessionTransport> transportOwner = testing::loopbackTransport();
  URLSessionTransport& transport = *transportOwner;
  HTTPRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/";
  auto reply = transport.data(r, 5);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().code(), URLErrorCode::badServerResponse) << reply.error().toString();
  // The peer was reached and did answer, so this is not classed as a connection problem, unlike a
  // refused or dropped connection.
  EXPECT_EQ(HTTPClassifier::errorClass(reply.error()), ErrorClass::other);
}

TEST(URLSessionTransportPeerTest, PeerThatClosesWithoutAnswerLostTheConnection) {
  // The peer accepts but sends no bytes. That is a lost connection, as opposed to the bad server
  // response for bytes that are not HTTP.
  RawHttpServer peer("");
  std::shared_ptr<URLSessionTransport> transportOwner = testing::loopbackTransport();
  URLSessionTransport& transport = *transportOwner;
  HTTPRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/";
  auto reply = transport.data(r, 5);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().code(), URLErrorCode::networkConnectionLost) << reply.error().toString();
}

TEST(URLSessionTransportPeerTest, MalformedAndForeignURLsAreRefusedBeforeSending) {
  std::shared_ptr<URLSessionTransport> transportOwner = testing::loopbackTransport();
  URLSessionTransport& transport = *transportOwner;
  // Covers text that is no URL, two schemes other than HTTP, and the empty string. libcurl itself
  // can handle ftp and file, so the transport has to rule them out.
  for (const char* url : {"not a url", "ftp://127.0.0.1/x", "file:///etc/passwd", ""}) {
    HTTPRequest r;
    r.url = url;
    auto reply = transport.data(r, 5);
    ASSERT_FALSE(reply.has_value()) << url;
    EXPECT_EQ(reply.error().code(), URLErrorCode::badURL)
        << url << ": " << reply.error().toString();
  }
}

TEST(URLSessionTransportPeerTest, HeaderValueWithALineBreakIsNeverSentNorEchoed) {
  LoopbackServer server;
  server.server().Get("/x", LoopbackServer::reply(200, "{}"));
  server.start();
  std::shared_ptr<URLSessionTransport> transportOwner = testing::loopbackTransport();
  URLSessionTransport& transport = *transportOwner;
  HTTPRequest r;
  r.url = server.url("/x");
  // Sent as it stands, the line break would end the Authorization field and turn the rest into a
  // header of its own.
  r.setHeader("Authorization", "Bearer sk-secret-123\r\nX-Injected: 1");
  auto reply = transport.data(r, 5);
  ASSERT_FALSE(reply.has_value());
  // A count of zero shows that the request was refused as a whole, not sent with the field dropped
  // or shortened.
  EXPECT_EQ(server.requestCount(), 0u);
  // Error text may end up in logs or on screen, so it must not repeat the rejected header value.
  EXPECT_EQ(reply.error().toString().find("sk-secret-123"), std::string::npos);
}

}  // namespace
}  // namespace klovi::summarize
