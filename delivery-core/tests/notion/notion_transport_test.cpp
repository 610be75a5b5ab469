/*
 * Checks the request value type and the transport that puts a deadline on a sender's asynchronous
 * answer. A staged sender stands in for the network and a manual clock for time, so a test decides
 * whether the answer arrives inside begin(), from another thread, too late or never. Where send()
 * has to wait, it runs on a second thread while the test moves the clock or answers. The outcome
 * is the answer itself, or an exchange saying the request was not sent or may have been.
 */
#include "klovi/delivery/notion/notion_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "klovi/delivery/notion/notion_request.h"
#include "klovi/platform/manual_clock.h"

namespace klovi::delivery {
namespace {

using namespace std::chrono_literals;
using Method = NotionHTTPRequest::Method;

constexpr char kSecret[] = "ntn_secret_4711";

NotionHTTPRequest request(Method method = Method::post,
                          std::optional<std::string> body = std::string("{}")) {
  return NotionHTTPRequest(method, "/v1/pages", std::move(body), NotionAccessToken(kSecret));
}

// A sender whose behaviour each test sets: it may answer inside begin(),
// answer twice, or keep the completion for the test to call later.
class StagedSender final : public NotionRequestSender {
 public:
  // Each call is logged in the sender's own event list, so tests can check the order of calls as
  // well as their number. The handle only borrows that list, and the sender must therefore outlive
  // it.
  struct Handle final : NotionInFlightRequest {
    void cancel() override { events->push_back("cancel"); }
    bool lastByteSent() const override {
      events->push_back("lastByteSent");
      return sent;
    }
    std::vector<std::string>* events;
    bool sent = false;
  };

  bool isAuthoritative() const override { return true; }
  std::shared_ptr<NotionInFlightRequest> begin(const NotionHTTPRequest& request,
                                               Completion completion) override {
    begun.push_back(request);
    // These answers arrive before the caller has a handle, so the transport must be able to accept
    // one while begin() is still running. The loop has to come before the move below, which
    // empties the completion.
    for (const NotionExchange& exchange : answersInBegin) completion(exchange);
    kept = std::move(completion);
    auto handle = std::make_shared<Handle>();
    handle->events = &events;
    // The flag is copied when the request begins, so a test must set it before calling send().
    handle->sent = lastByteSent;
    return handle;
  }

  std::vector<NotionExchange> answersInBegin;
  bool lastByteSent = false;
  std::vector<NotionHTTPRequest> begun;
  std::vector<std::string> events;
  Completion kept;
};

NotionExchange okAnswer(std::string body) { return NotionExchange::response(200, {}, body); }

TEST(NotionRequest, HeadersAndTextFormsNeverCarryTheSecret) {
  // A missing body and an empty one differ: the first sends no Content-Type, the second does.
  const NotionHTTPRequest get = request(Method::get, std::nullopt);
  const NotionHTTPRequest empty = request(Method::patch, std::string());
  const NotionHTTPRequest post = request(Method::post, std::string("{\"a\":1}"));
  EXPECT_EQ(get.headers(), (NotionHeaders{{"Notion-Version", "2026-03-11"}}));
  EXPECT_EQ(empty.headers(), (NotionHeaders{{"Content-Type", "application/json"},
                                            {"Notion-Version", "2026-03-11"}}));
  EXPECT_EQ(get.description(), "GET /v1/pages (0 body bytes)");
  EXPECT_EQ(post.description(), "POST /v1/pages (7 body bytes)");
  EXPECT_EQ(post.authorizationHeader(), std::string("Bearer ") + kSecret);

  std::ostringstream printed;
  // GoogleTest prints values through PrintToString when a comparison fails, so the token must stay
  // out of that form as well as the stream output.
  printed << post << ' ' << post.token() << ' ' << ::testing::PrintToString(post) << ' '
          << ::testing::PrintToString(post.token());
  EXPECT_EQ(printed.str().find(kSecret), std::string::npos) << printed.str();
  EXPECT_NE(printed.str().find("NotionAccessToken(redacted)"), std::string::npos);
}

TEST(NotionRequest, EqualityCoversEveryFieldAndMethodsParseExactly) {
  EXPECT_EQ(request(), request());
  EXPECT_NE(request(Method::post, std::nullopt), request(Method::post, std::string()));
  EXPECT_NE(request(), NotionHTTPRequest(Method::post, "/v1/pages", std::string("{}"),
                                         NotionAccessToken("x")));
  EXPECT_EQ(NotionHTTPRequest::parseMethod("DELETE"), Method::del);
  EXPECT_EQ(NotionHTTPRequest::parseMethod("PATCH"), Method::patch);
  EXPECT_EQ(NotionHTTPRequest::parseMethod("get"), std::nullopt);
  EXPECT_EQ(NotionHTTPRequest::parseMethod("PUT"), std::nullopt);
}

TEST(DeadlineEnforcedNotionTransport, FormatsSeconds) {
  // Whole numbers print without decimals and others with two. Huge, infinite and NaN values become
  // "many" instead of a long or meaningless number.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{60.0, "60"},
               {0.5, "0.50"},
               {2.5, "2.50"},
               {7, "7"},
               {-3, "-3"},
               {1e9, "many"},
               {-1e9, "many"},
               {std::numeric_limits<double>::infinity(), "many"},
               {std::nan(""), "many"}};
  for (const auto& c : cases) {
    EXPECT_EQ(DeadlineEnforcedNotionTransport::formatted(c.seconds), c.text) << c.seconds;
  }
}

TEST(DeadlineEnforcedNotionTransport, NoTimeLeftNeverReachesTheSender) {
  platform::ManualClock clock;
  StagedSender sender;
  DeadlineEnforcedNotionTransport transport(sender, clock);
  // NaN is listed because every ordered comparison with it is false, so a bare "deadline <= 0"
  // test would let it through. The clock never moves here, so send() has to return without
  // waiting.
  for (double deadline : {std::nan(""), 0.0, -3.0}) {
    EXPECT_EQ(transport.send(request(), deadline),
              NotionExchange::notSent(DeliveryError(
                  DeliveryErrorClass::timeout,
                  "no time was left to send the request to Notion; nothing reached Notion", true)))
        << deadline;
  }
  EXPECT_TRUE(sender.begun.empty());
}

TEST(DeadlineEnforcedNotionTransport, TheFirstExchangeGivenInsideBeginWins) {
  platform::ManualClock clock;
  StagedSender sender;
  sender.answersInBegin = {okAnswer("first"), okAnswer("second")};
  DeadlineEnforcedNotionTransport transport(sender, clock);
  EXPECT_EQ(transport.send(request(), 5), okAnswer("first"));
  EXPECT_EQ(sender.begun, std::vector<NotionHTTPRequest>{request()});
  // An answered request is neither cancelled nor asked whether its last byte went out.
  EXPECT_TRUE(sender.events.empty());
}

// The waiting thread blocks on the manual clock; the test moves time once it
// is in place.
NotionExchange sendAndLapse(DeadlineEnforcedNotionTransport& transport,
                            platform::ManualClock& clock, double deadline,
                            std::chrono::nanoseconds lapse) {
  NotionExchange result;
  std::thread waiter([&] { result = transport.send(request(), deadline); });
  // Time may move only once send() is waiting. Advanced earlier, the clock could pass before the
  // deadline is set, and nothing would then end the wait.
  clock.awaitWaiters(1);
  clock.advance(lapse);
  waiter.join();
  return result;
}

TEST(DeadlineEnforcedNotionTransport, SilenceAfterTheLastByteIsMaybeSent) {
  platform::ManualClock clock;
  StagedSender sender;
  sender.lastByteSent = true;
  DeadlineEnforcedNotionTransport transport(sender, clock);
  EXPECT_EQ(sendAndLapse(transport, clock, 0.5, 500ms),
            NotionExchange::maybeSent(DeliveryError(
                DeliveryErrorClass::timeout,
                "Notion did not answer within 0.50 s of the request being sent; it may still "
                "have landed",
                true)));
  // The order matters: if the question came before the cancel, the last byte could go out between
  // the two and the request would be wrongly reported as not sent.
  EXPECT_EQ(sender.events, (std::vector<std::string>{"cancel", "lastByteSent"}));
}

TEST(DeadlineEnforcedNotionTransport, LongDeadlinesAreCutToSixtySeconds) {
  // Moving the clock by exactly 60 s must end both waits. With the longer deadline left uncut, the
  // waiting thread would never finish and the join would hang.
  for (double deadline : {600.0, std::numeric_limits<double>::infinity()}) {
    platform::ManualClock clock;
    StagedSender sender;
    DeadlineEnforcedNotionTransport transport(sender, clock);
    EXPECT_EQ(
        sendAndLapse(transport, clock, deadline, 60s),
        NotionExchange::notSent(DeliveryError(
            DeliveryErrorClass::timeout,
            "the request to Notion could not be sent within 60 s; nothing reached Notion", true)))
        << deadline;
  }
}

TEST(DeadlineEnforcedNotionTransport, AnAnswerAfterTheDeadlineIsDropped) {
  platform::ManualClock clock;
  StagedSender sender;
  DeadlineEnforcedNotionTransport transport(sender, clock);
  const NotionExchange result = sendAndLapse(transport, clock, 5, 5s);
  // The sender can still call the completion after send() has returned, so whatever state it
  // writes to must outlive that call.
  sender.kept(okAnswer("late"));
  EXPECT_EQ(result.kind, NotionExchange::Kind::notSent);
  EXPECT_EQ(result.error->message,
            "the request to Notion could not be sent within 5 s; nothing reached Notion");
}

TEST(DeadlineEnforcedNotionTransport, AnAnswerFromAnotherThreadInTimeIsReturned) {
  platform::ManualClock clock;
  StagedSender sender;
  DeadlineEnforcedNotionTransport transport(sender, clock);
  NotionExchange result;
  std::thread waiter([&] { result = transport.send(request(), 5); });
  clock.awaitWaiters(1);
  // The clock stands still, so only the completion can wake the waiting thread. Waiting for it to
  // block first also ensures that begin() has stored the completion.
  sender.kept(okAnswer("in time"));
  waiter.join();
  EXPECT_EQ(result, okAnswer("in time"));
  EXPECT_TRUE(sender.events.empty());
}

}  // namespace
}  // namespace klovi::delivery
