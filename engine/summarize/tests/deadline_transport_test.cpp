/*
 * Checks how a fixed expiry on the transport's clock becomes a time-out for each request. The
 * wrapper works out the time left when data() is called, lowers it to the caller's time-out if
 * that is shorter and passes it to the base, which records it. Wrappers can be nested and share
 * the base's clock. The last test covers the timed send of the base class, which works through the
 * request's interval instead.
 */
#include "deadline_transport.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/recording_transport.h"

namespace klovi::summarize {
namespace {

using testing::RecordingTransport;

// The recording transport's clock stands still unless a test moves it, so
// every time-out is exact.
double now(const Transport& transport) { return platform::monotonicSeconds(transport.clock()); }

HTTPRequest request(double interval = 60) {
  HTTPRequest r;
  r.url = "http://127.0.0.1:1/x";
  r.timeoutInterval = interval;
  return r;
}

TEST(DeadlineTransportTest, TimeoutIsTheTimeLeftBoundedByTheCallerAndTheFloor) {
  struct Case {
    double expiryFromNow;
    std::optional<double> callerTimeout;
    double expected;
  };
  // Expected is min(caller, max(time left, 0.1)). With 5 left and a caller's 9 that is 5; 10 past
  // the expiry it is 0.1. The floor lifts only the time left, so a caller's 0.05 stays 0.05.
  const Case cases[] = {
      {5, std::nullopt, 5},      {5, 2.0, 2},     {5, 9.0, 5},
      {-10, std::nullopt, 0.1},  {-10, 2.0, 0.1}, {-10, 0.05, 0.05},
      {0.05, std::nullopt, 0.1},
  };
  for (const Case& c : cases) {
    auto base = std::make_shared<RecordingTransport>();
    DeadlineTransport deadline(base, now(*base) + c.expiryFromNow);
    auto result =
        c.callerTimeout ? deadline.data(request(), *c.callerTimeout) : deadline.data(request());
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(base->calls().size(), 1u);
    ASSERT_TRUE(base->calls()[0].timeout.has_value()) << "sent without a time-out";
    EXPECT_DOUBLE_EQ(*base->calls()[0].timeout, c.expected) << c.expiryFromNow;
  }
}

TEST(DeadlineTransportTest, NestedDeadlinesTakeTheTighter) {
  auto base = std::make_shared<RecordingTransport>();
  auto outer = std::make_shared<DeadlineTransport>(base, now(*base) + 3);
  // The inner time-out reaches the outer wrapper as its caller's: min(8, 3) = 3 here and min(1, 3)
  // = 1 for the tighter one.
  DeadlineTransport inner(outer, now(*base) + 8);
  ASSERT_TRUE(inner.data(request()).has_value());
  DeadlineTransport tighterInner(outer, now(*base) + 1);
  ASSERT_TRUE(tighterInner.data(request()).has_value());
  auto calls = base->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_DOUBLE_EQ(*calls[0].timeout, 3);
  EXPECT_DOUBLE_EQ(*calls[1].timeout, 1);
}

TEST(DeadlineTransportTest, TimeLeftShrinksAsTheBaseClockMoves) {
  auto base = std::make_shared<RecordingTransport>();
  DeadlineTransport deadline(base, now(*base) + 5);
  EXPECT_EQ(&deadline.clock(), &base->clock());
  base->clock().advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(deadline.data(request()).has_value());
  base->clock().advance(std::chrono::seconds(10));
  // 11.5 seconds have passed against an expiry of 5, and the caller's 30 cannot lift the result
  // above the floor.
  ASSERT_TRUE(deadline.data(request(), 30).has_value());
  auto calls = base->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_DOUBLE_EQ(*calls[0].timeout, 3.5);
  EXPECT_DOUBLE_EQ(*calls[1].timeout, 0.1) << "past the deadline: the floor";
}

TEST(TransportTest, ReadyMadeTimedSendLowersButNeverRaisesTheInterval) {
  // The timed send kept by this flag folds the time-out into the interval and then sends without
  // one: min(60, 30) = 30, min(60, 90) = 60.
  auto base = std::make_shared<RecordingTransport>(/*keepReadyMadeTimedSend=*/true);
  ASSERT_TRUE(base->data(request(60), 30).has_value());
  ASSERT_TRUE(base->data(request(60), 90).has_value());
  auto calls = base->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].timeout.has_value());
  EXPECT_DOUBLE_EQ(calls[0].request.timeoutInterval, 30);
  EXPECT_DOUBLE_EQ(calls[1].request.timeoutInterval, 60);
}

}  // namespace
}  // namespace klovi::summarize
