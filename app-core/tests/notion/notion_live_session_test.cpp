// The live Notion session over real HTTP against a loopback server: its
// refusals, the budget and the shared rate gate, client rebuilds for count,
// footprint and idleness, draining, release on request, and the gated
// transport the connector uses. Time for the budget, the gate and the idle
// checks is a manual clock.
#include "klovi/app/notion/notion_live_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "klovi/platform/http_client.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/loopback_server.h"

namespace klovi::app {
namespace {

using delivery::DeliveryErrorClass;
using delivery::NotionExchange;
using delivery::NotionHTTPRequest;
using klovi::testing::LoopbackServer;

// The fixed token is the one the Authorization check expects to find behind "Bearer".
NotionHTTPRequest get(std::string path) {
  return NotionHTTPRequest(NotionHTTPRequest::Method::get, std::move(path), std::nullopt,
                           delivery::NotionAccessToken("ntn_secret"));
}

// Collects completions and lets the test wait for them.
class Completions {
 public:
  // The callback captures this and may run on another thread, so the Completions object must
  // outlive every request begun with it. Notifying while the mutex is held keeps a waiter from
  // returning and destroying the condition variable before notify_all was called.
  delivery::NotionRequestSender::Completion add() {
    return [this](NotionExchange exchange) {
      std::lock_guard lock(mutex_);
      exchanges_.push_back(std::move(exchange));
      changed_.notify_all();
    };
  }
  // The first `count` exchanges, once that many arrived (at most 30 s).
  std::vector<NotionExchange> wait(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first sleep, so exchanges that arrived before the call
    // count too. The result is ignored: after a time-out the caller gets fewer exchanges than it
    // asked for, which is why callers check the size or use at(0), which throws on an empty
    // vector.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return exchanges_.size() >= count; });
    return exchanges_;
  }
  // Does not wait, so a test can call it straight after begin() to prove that a completion has
  // already run.
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return exchanges_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<NotionExchange> exchanges_;
};

// The session's functions capture this and it works with the fixture's budget, gate and clock.
// Tests keep the session in a local variable, so it is destroyed before those members.
class NotionLiveSessionTest : public ::testing::Test {
 protected:
  NotionLiveSessionTest() {
    server_.server().Get("/v1/ping", LoopbackServer::reply(200, R"({"object":"user"})"));
    server_.server().Get("/v1/stall", server_.stall());
    // 1048576 is 1024 * 1024, exactly one mebibyte; the next route sends a single byte more.
    server_.server().Get("/v1/exact", LoopbackServer::bulk(1048576));
    server_.server().Get("/v1/over", LoopbackServer::bulk(1048577));
    server_.start();
  }

  std::unique_ptr<NotionLiveSession> session(NotionLiveSession::Policy policy = {}) {
    return std::make_unique<NotionLiveSession>(
        NotionLiveSession::Services{[this] { return enabled_.load(); }, budget_, gate_,
                                    [this] { return footprint_.load(); }, clock_,
                                    [this] {
                                      ++clientsMade_;
                                      // The HTTP client runs on the real clock although the
                                      // session gets clock_. Advancing the manual clock therefore
                                      // moves the budget and the idle checks without touching the
                                      // time-outs of a real exchange.
                                      return platform::makeHttpClient(platform::Clock::real());
                                    }},
        policy, server_.url());
  }

  // Runs one request to its end.
  NotionExchange once(NotionLiveSession& live, std::string path = "/v1/ping") {
    // Declared before the handle, so it is destroyed after it; the handle itself is held until the
    // exchange has arrived.
    Completions done;
    auto handle = live.begin(get(std::move(path)), done.add());
    return done.wait(1).at(0);
  }

  // Waits (at most 30 s) until the session's idle check has run.
  static bool eventually(const std::function<bool()>& condition) {
    // Uses the real steady clock, because clock_ stands still unless a test moves it and a limit
    // measured on it would never pass. The condition is tried first, so one that already holds
    // returns at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }

  LoopbackServer server_;
  // 500,000 hours are 1,800,000,000 seconds after the epoch, a fixed start that keeps the tests
  // independent of the day they run.
  platform::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::hours(500000))};
  NotionRequestBudget budget_;
  delivery::NotionRateGate gate_;
  std::atomic<bool> enabled_{true};
  // 100 MiB, and constant unless a test changes it, so the footprint does not retire sessions in
  // tests about something else.
  std::atomic<std::int64_t> footprint_{100 << 20};
  std::atomic<int> clientsMade_{0};
};

TEST_F(NotionLiveSessionTest, ARequestTravelsWithItsTokenAndTheFirstBuildsASession) {
  auto live = session();
  // Constructing the session makes no HTTP client; the first request does, as the counts at the
  // end confirm.
  EXPECT_FALSE(live->currentStats().hasSession);

  NotionExchange answer = once(*live);
  ASSERT_EQ(answer.kind, NotionExchange::Kind::response) << answer;
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"object":"user"})");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer ntn_secret");
  EXPECT_EQ(requests[0].header("Notion-Version"), delivery::NotionAPI::version);

  NotionLiveSession::Stats stats = live->currentStats();
  EXPECT_EQ(stats.sessionsBuilt, 1);
  EXPECT_EQ(stats.requests, 1);
  // Read right after the completion arrived, so the session has to take a request out of its
  // running count before it calls the completion.
  EXPECT_EQ(stats.inFlight, 0);
  EXPECT_TRUE(stats.hasSession);
  EXPECT_EQ(clientsMade_.load(), 1);
}

TEST_F(NotionLiveSessionTest, AnswersAreCappedAtOneMebibyte) {
  auto live = session();
  NotionExchange exact = once(*live, "/v1/exact");
  EXPECT_EQ(exact.kind, NotionExchange::Kind::response);
  EXPECT_EQ(exact.body.size(), 1048576u);
  // The request arrived; what it did is unknown without the whole answer.
  EXPECT_EQ(once(*live, "/v1/over").kind, NotionExchange::Kind::maybeSent);
}

TEST_F(NotionLiveSessionTest, RefusalsCompleteBeforeBeginReturnsAndSendNothing) {
  // A budget of one makes a wrongly charged refusal visible: the good request at the end would
  // then be held back.
  NotionRequestBudget one(1);
  auto live = std::make_unique<NotionLiveSession>(
      NotionLiveSession::Services{[this] { return enabled_.load(); },
                                  one,
                                  gate_,
                                  {},
                                  clock_,
                                  [this] {
                                    ++clientsMade_;
                                    return platform::makeHttpClient(platform::Clock::real());
                                  }},
      NotionLiveSession::Policy{}, server_.url());

  struct Case {
    bool enabled;
    std::string path;
    DeliveryErrorClass errorClass;
    std::string message;
    bool retryable;
  };
  // The first case fails on the switch and may be retried, since opening the app can cure it. The
  // second fails on the space in its path, which no retry would change, so it is not retryable.
  for (const Case& c : std::vector<Case>{
           {false, "/v1/ping", DeliveryErrorClass::permission,
            "Notion delivery runs inside the Klovi app — open Klovi to finish it", true},
           {true, "/v1/a b", DeliveryErrorClass::other,
            "the request to Notion had an unusable path; nothing was sent", false},
       }) {
    SCOPED_TRACE(c.message);
    enabled_ = c.enabled;
    Completions done;
    auto handle = live->begin(get(c.path), done.add());
    // No wait comes before this check: the completion must have run inside begin(). The test would
    // fail if refusals were posted to another thread.
    ASSERT_EQ(done.size(), 1u);
    NotionExchange refused = done.wait(1).at(0);
    EXPECT_EQ(refused.kind, NotionExchange::Kind::notSent);
    EXPECT_EQ(refused.error->errorClass, c.errorClass);
    EXPECT_EQ(refused.error->message, c.message);
    EXPECT_EQ(refused.error->retryable, c.retryable);
    // A refused request still returns a usable handle, and that handle must not claim that
    // anything was sent.
    EXPECT_FALSE(handle->lastByteSent());
  }
  // Neither refusal spent the budget of one.
  enabled_ = true;
  EXPECT_EQ(once(*live).status, 200);
  EXPECT_EQ(server_.requestCount(), 1u);
  // Only the request that passed is counted; the two refusals leave the statistics alone as well
  // as the budget.
  EXPECT_EQ(live->currentStats().requests, 1);
}

TEST_F(NotionLiveSessionTest, BeyondTheBudgetTheRateGateHoldsEverySender) {
  // With two requests allowed per 60 s window, sends at 0 s and 20.5 s fill it, and a third at
  // 20.5 s has to wait until the first stamp is 60 s old: 60 - 20.5 = 39.5 s.
  NotionRequestBudget two(2);
  auto live = std::make_unique<NotionLiveSession>(
      NotionLiveSession::Services{[] { return true; },
                                  two,
                                  gate_,
                                  {},
                                  clock_,
                                  [] { return platform::makeHttpClient(platform::Clock::real()); }},
      NotionLiveSession::Policy{}, server_.url());
  EXPECT_EQ(once(*live).status, 200);
  clock_.advance(std::chrono::milliseconds(20500));
  EXPECT_EQ(once(*live).status, 200);

  Completions done;
  auto handle = live->begin(get("/v1/ping"), done.add());
  ASSERT_EQ(done.size(), 1u);
  NotionExchange paced = done.wait(1).at(0);
  EXPECT_EQ(paced.kind, NotionExchange::Kind::notSent);
  EXPECT_EQ(paced.error->errorClass, DeliveryErrorClass::network);
  EXPECT_TRUE(paced.error->retryable);
  // 39.5 s until the first stamp leaves the window, named rounded up.
  EXPECT_EQ(paced.error->message,
            "Klovi paces its requests to Notion and has used this minute's; next try after 40 s; "
            "nothing reached Notion");
  // The wait is stored in the shared gate and not only named in the message, so other senders that
  // consult the gate are held for the same time. The gate keeps the exact 39.5 s; only the text
  // rounds up to 40.
  EXPECT_DOUBLE_EQ(gate_.remainingWait(clock_.now()), 39.5);
  EXPECT_EQ(server_.requestCount(), 2u);

  // Brings the clock to exactly 60 s after the first send, where both the gate and the budget must
  // let a request through again.
  clock_.advance(std::chrono::milliseconds(39500));
  EXPECT_EQ(once(*live).status, 200);
}

TEST(NotionRequestBudgetTest, AdmitsTheLimitInAnyWindow) {
  NotionRequestBudget budget;  // 170 in 60 s
  // The stamps run from 100.0 to 116.9 in steps of 0.1 s, so at 120 all 170 are still inside the
  // window.
  for (int i = 0; i < 170; ++i) ASSERT_EQ(budget.admit(100 + i * 0.1), std::nullopt) << i;
  auto wait = budget.admit(120);
  ASSERT_TRUE(wait.has_value());
  EXPECT_DOUBLE_EQ(*wait, 40);  // the oldest stamp (100) leaves at 160
  EXPECT_EQ(budget.admit(159.999).has_value(), true);
  // At exactly 160 the stamp from 100 has left, so the window excludes a stamp that is a full 60 s
  // old. It also shows that the refusals at 120 and 159.999 left no stamps; had they been counted,
  // 171 would remain and this call would be refused.
  EXPECT_EQ(budget.admit(160), std::nullopt);

  NotionRequestBudget tight(1, 60);
  ASSERT_EQ(tight.admit(0), std::nullopt);
  // The true remainder is 0.00001 s; the floor of 0.001 s keeps a caller from being told to wait
  // practically nothing.
  EXPECT_DOUBLE_EQ(*tight.admit(59.99999), 0.001);  // never less than a millisecond
}

TEST_F(NotionLiveSessionTest, TheHundredthRequestRetiresTheSession) {
  NotionLiveSession::Policy policy;
  // Lowered to 3 so that three requests are enough to reach the limit.
  policy.rebuildEvery = 3;
  auto live = session(policy);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(once(*live).status, 200);
  NotionLiveSession::Stats stats = live->currentStats();
  EXPECT_EQ(stats.retiredForCount, 1);
  EXPECT_EQ(stats.sessionsRetired, 1);
  // Reaching the count retires the session but builds no successor; that waits for the next
  // request, which is why sessionsBuilt becomes 2 only below.
  EXPECT_FALSE(stats.hasSession);

  ASSERT_EQ(once(*live).status, 200);
  EXPECT_EQ(live->currentStats().sessionsBuilt, 2);
  EXPECT_EQ(clientsMade_.load(), 2);
}

TEST_F(NotionLiveSessionTest, ARetiredSessionServesItsRunningRequestsToTheEnd) {
  NotionLiveSession::Policy policy;
  policy.rebuildEvery = 2;
  auto live = session(policy);
  Completions done;
  auto first = live->begin(get("/v1/stall"), done.add());
  auto second = live->begin(get("/v1/stall"), done.add());
  // Both requests must have reached the server before the third begins, so that the first session
  // is full and still busy when it is replaced.
  ASSERT_TRUE(eventually([&] { return server_.requestCount() == 2; }));
  // A third while the first session is full goes to a new one.
  auto third = live->begin(get("/v1/ping"), done.add());
  NotionLiveSession::Stats stats = live->currentStats();
  EXPECT_EQ(stats.sessionsBuilt, 2);
  // The full session already counts as retired while its two requests are still stalled; retiring
  // it only keeps new requests away.
  EXPECT_EQ(stats.retiredForCount, 1);

  server_.gate().open();
  auto exchanges = done.wait(3);
  ASSERT_EQ(exchanges.size(), 3u);
  // A status of 200 for the stalled requests shows that retirement did not cancel them.
  for (const auto& exchange : exchanges) EXPECT_EQ(exchange.status, 200) << exchange;
  stats = live->currentStats();
  EXPECT_EQ(stats.inFlight, 0);
  EXPECT_EQ(stats.requests, 3);
  // This is the second session, which has served one request of its two and so stays in place.
  EXPECT_TRUE(stats.hasSession);
}

TEST_F(NotionLiveSessionTest, FootprintGrowthRetiresTheSession) {
  // Each reading is 3 MiB above the last, so every request grows the
  // footprint beyond the 2 MiB budget.
  auto live = std::make_unique<NotionLiveSession>(
      NotionLiveSession::Services{[] { return true; }, budget_, gate_,
                                  [this] { return footprint_.fetch_add(3 << 20) + (3 << 20); },
                                  clock_,
                                  [] { return platform::makeHttpClient(platform::Clock::real()); }},
      NotionLiveSession::Policy{}, server_.url());
  // fetch_add returns the old value, so the function adds the step again to report the new one:
  // 103 MiB on the first reading, 106 MiB on the second. Any two readings differ by at least 3
  // MiB, more than the budget allows.
  ASSERT_EQ(once(*live).status, 200);
  NotionLiveSession::Stats stats = live->currentStats();
  EXPECT_EQ(stats.retiredForFootprint, 1);
  // The default policy's count is not reached by one request, so the footprint alone must have
  // caused the retirement.
  EXPECT_EQ(stats.retiredForCount, 0);
  EXPECT_FALSE(stats.hasSession);
}

TEST_F(NotionLiveSessionTest, AnIdleSessionIsRetiredUnlessARequestCame) {
  auto live = session();
  ASSERT_EQ(once(*live).status, 200);
  clock_.advance(std::chrono::seconds(30));
  // A request within the minute renews the idle time.
  ASSERT_EQ(once(*live).status, 200);
  // The first request's check comes due and finds the session in use since.
  clock_.advance(std::chrono::seconds(30));
  // It is now 60 s after the first request but only 30 s after the second, so the check that falls
  // due must leave the session alone. This third request starts the idle minute again.
  ASSERT_EQ(once(*live).status, 200);
  EXPECT_EQ(live->currentStats().sessionsBuilt, 1);
  EXPECT_EQ(live->currentStats().retiredIdle, 0);

  // A full minute after the last request.
  clock_.advance(std::chrono::seconds(60));
  // Polled because the idle check may finish only after advance() has returned.
  ASSERT_TRUE(eventually([&] { return live->currentStats().retiredIdle == 1; }));
  NotionLiveSession::Stats stats = live->currentStats();
  EXPECT_FALSE(stats.hasSession);
  EXPECT_EQ(stats.sessionsRetired, 1);

  ASSERT_EQ(once(*live).status, 200);
  EXPECT_EQ(live->currentStats().sessionsBuilt, 2);
}

TEST_F(NotionLiveSessionTest, ReleaseNowEndsRunningRequestsAndTheNextBuildsAfresh) {
  auto live = session();
  Completions done;
  auto stalled = live->begin(get("/v1/stall"), done.add());
  // Without this wait the release could come before the request reached the server, and the test
  // would not cover a request in progress.
  ASSERT_TRUE(eventually([&] { return server_.requestCount() == 1; }));

  live->releaseNow();
  auto ended = done.wait(1);
  ASSERT_EQ(ended.size(), 1u);
  // Either of the other kinds is accepted; what matters is that the completion runs and does not
  // report an answer.
  EXPECT_NE(ended[0].kind, NotionExchange::Kind::response) << ended[0];
  NotionLiveSession::Stats stats = live->currentStats();
  EXPECT_EQ(stats.retiredOnRequest, 1);
  EXPECT_FALSE(stats.hasSession);

  // Frees the stalled handler on the server, whose client has already gone.
  server_.gate().open();
  ASSERT_EQ(once(*live).status, 200);
  EXPECT_EQ(live->currentStats().sessionsBuilt, 2);
}

TEST_F(NotionLiveSessionTest, TheGatedTransportRefusesOnceSwitchedOff) {
  // Switched off before the transport is made: make() then returns null instead of a transport
  // that would refuse everything.
  enabled_ = false;
  auto live = session();
  EXPECT_EQ(
      NotionLiveTransport::make([this] { return enabled_.load(); }, *live, platform::Clock::real()),
      nullptr);

  enabled_ = true;
  auto transport =
      NotionLiveTransport::make([this] { return enabled_.load(); }, *live, platform::Clock::real());
  ASSERT_NE(transport, nullptr);
  EXPECT_TRUE(transport->isAuthoritative());
  EXPECT_EQ(transport->send(get("/v1/ping"), 30).status, 200);

  enabled_ = false;
  // The transport was made while the switch was on, so this refusal shows that send() asks the
  // switch again. The request count below proves that nothing reached the server.
  EXPECT_EQ(transport->send(get("/v1/ping"), 30), NotionLiveTransport::switchedOff());
  EXPECT_EQ(server_.requestCount(), 1u);
}

}  // namespace
}  // namespace klovi::app
