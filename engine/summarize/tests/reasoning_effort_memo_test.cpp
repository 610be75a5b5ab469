#include "klovi/summarize/reasoning_effort_memo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "klovi/platform/manual_clock.h"

namespace klovi::summarize {
namespace {

using Memo = ReasoningEffortMemo;
using Kind = Memo::Claim::Kind;

std::string keyOf(const char* model) { return Memo::key("http://127.0.0.1/v1", model); }

TEST(ReasoningEffortMemoTest, RefusalTests) {
  EXPECT_FALSE(Memo::bodyRefusesReasoningEffort(401, "reasoning"));
  EXPECT_TRUE(Memo::bodyRefusesReasoningEffort(400, R"({"error":"Reasoning is not supported"})"));
  EXPECT_FALSE(Memo::bodyRefusesReasoningEffort(400, "unsupported parameter"));
  EXPECT_TRUE(Memo::bodyRefusesReasoningEffort(400, "\xff\xfeREASONING"));

  const std::pair<const char*, bool> mentions[] = {
      {"unknown parameter reasoning_effort", true},
      {"Reasoning Effort is not allowed", true},
      {"bad reasoningeffort", true},
      {"model does not support thinking", true},
      {"invalid think value", true},
      {"no REASONING here", true},
      {"rethinking the answer", false},
      {"thinkingly", false},
      {"unsupported parameter: temperature", false},
      {"\xc3\x28 thinking", true},
  };
  for (const auto& [body, expected] : mentions) {
    EXPECT_EQ(Memo::mentionsReasoningParameter(body), expected) << body;
  }
}

TEST(ReasoningEffortMemoTest, MaxTokensRefusalIsReadFromTheErrorFields) {
  const std::pair<const char*, bool> bodies[] = {
      {R"({"error":{"code":"unsupported_parameter","param":"max_tokens"}})", true},
      {R"({"error":{"param":"max_tokens","type":"invalid_request_error",)"
       R"("code":"unsupported_parameter","message":"anything"},"id":7})",
       true},
      {R"({"error":{"code":"unsupported_parameter","param":"max_completion_tokens"}})", false},
      {R"({"error":{"code":"unsupported_parameter","param":null}})", false},
      {R"({"error":{"code":"Unsupported_Parameter","param":"max_tokens"}})", false},
      {R"({"error":{"param":"max_tokens"}})", false},
      {R"({"error":{"code":["unsupported_parameter"],"param":"max_tokens"}})", false},
      {R"({"error":"unsupported_parameter","param":"max_tokens"})", false},
      {R"({"code":"unsupported_parameter","param":"max_tokens"})", false},
      {R"([{"error":{"code":"unsupported_parameter","param":"max_tokens"}}])", false},
      {R"({"error":{"code":"unsupported_parameter","param":"max_tokens")", false},
      {"", false},
  };
  for (const auto& [body, expected] : bodies) {
    EXPECT_EQ(Memo::refusesMaxTokens(400, body), expected) << body;
  }
  for (int status : {200, 401, 404, 422, 500}) {
    EXPECT_FALSE(Memo::refusesMaxTokens(
        status, R"({"error":{"code":"unsupported_parameter","param":"max_tokens"}})"))
        << status;
  }
}

TEST(ReasoningEffortMemoTest, CompletionTokensAreRememberedPerKey) {
  platform::ManualClock clock;
  Memo memo(clock);
  EXPECT_FALSE(memo.usesCompletionTokens(keyOf("deployment-a")));
  memo.recordCompletionTokens(keyOf("deployment-a"));
  EXPECT_TRUE(memo.usesCompletionTokens(keyOf("deployment-a")));
  EXPECT_FALSE(memo.usesCompletionTokens(keyOf("deployment-b")));
  // A separate memory from the refusals of "none".
  auto claim = memo.claim(keyOf("deployment-a"));
  EXPECT_EQ(claim.kind, Kind::probe);
  claim.probe->finish();
}

// A memo on a clock the tests move by hand.
class ReasoningEffortMemoWaitTest : public ::testing::Test {
 protected:
  // Runs acquire() on another thread and returns once it is blocked on the
  // clock (an acquire that does not wait has answered by then too).
  std::future<Memo::Claim> waitingAcquire(const std::string& key, double timeout) {
    const std::size_t before = clock_.waiters();
    auto result = std::async(std::launch::async,
                             [this, key, timeout] { return memo_.acquire(key, nullptr, timeout); });
    clock_.awaitWaiters(before + 1);
    return result;
  }

  platform::ManualClock clock_;
  Memo memo_{clock_};
};

TEST_F(ReasoningEffortMemoWaitTest, ClaimBusyFinishAndRefusal) {
  const std::string key = keyOf("claim");
  Memo::Claim first = memo_.claim(key);
  ASSERT_EQ(first.kind, Kind::probe);
  EXPECT_EQ(memo_.claim(key).kind, Kind::busy);
  first.probe->finish();
  first.probe->finish();  // harmless
  Memo::Claim second = memo_.claim(key);
  ASSERT_EQ(second.kind, Kind::probe);
  first.probe->finish();  // a stale probe leaves the new one alone
  EXPECT_EQ(memo_.claim(key).kind, Kind::busy);
  memo_.recordRefusal(key);
  second.probe->finish();
  EXPECT_EQ(memo_.claim(key).kind, Kind::refused);
  EXPECT_EQ(memo_.acquire(key, nullptr, 10).kind, Kind::refused);
  EXPECT_EQ(memo_.claim(keyOf("claim-other-model")).kind, Kind::probe);
  // Another memo (another engine run) knows nothing of this one's keys.
  Memo other(clock_);
  EXPECT_EQ(other.claim(key).kind, Kind::probe);
}

TEST_F(ReasoningEffortMemoWaitTest, WaiterSeesTheProbesRefusal) {
  const std::string key = keyOf("waiter-refused");
  Memo::Claim holder = memo_.claim(key);
  ASSERT_EQ(holder.kind, Kind::probe);
  auto waiter = waitingAcquire(key, 30);
  memo_.recordRefusal(key);
  EXPECT_EQ(waiter.get().kind, Kind::refused);
  holder.probe->finish();
}

TEST_F(ReasoningEffortMemoWaitTest, WaiterGoesUnprobedWhenTheProbeWasAccepted) {
  const std::string key = keyOf("waiter-accepted");
  Memo::Claim holder = memo_.claim(key);
  auto waiter = waitingAcquire(key, 30);
  holder.probe->finish();
  EXPECT_EQ(waiter.get().kind, Kind::unprobed);
  // Nothing was remembered and nothing stays in flight.
  EXPECT_EQ(memo_.claim(key).kind, Kind::probe);
}

TEST_F(ReasoningEffortMemoWaitTest, WaitEndsAfterFiveSecondsOrTheCallersTimeout) {
  const std::string key = keyOf("waiter-slow");
  Memo::Claim holder = memo_.claim(key);
  ASSERT_EQ(holder.kind, Kind::probe);
  using std::chrono::milliseconds;
  struct Case {
    double timeout;
    milliseconds ends;  // when the wait ends
    Kind expected;
  };
  const Case cases[] = {
      {100, milliseconds(5000), Kind::unprobed},  // no call waits longer than five seconds
      {2, milliseconds(2000), Kind::timedOut},    // the caller's own limit comes first
      {5, milliseconds(5000), Kind::timedOut},    // both at once: the caller's limit counts
      {0.05, milliseconds(50), Kind::timedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    auto waiter = waitingAcquire(key, c.timeout);
    // Just short of the limit the call still waits: only a clock that
    // reaches the deadline ends it.
    clock_.advance(c.ends - milliseconds(1));
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock_.advance(milliseconds(1));
    EXPECT_EQ(waiter.get().kind, c.expected);
  }
  // A limit already spent ends the wait at once.
  EXPECT_EQ(memo_.acquire(key, nullptr, 0).kind, Kind::timedOut);
  holder.probe->finish();
}

}  // namespace
}  // namespace klovi::summarize
