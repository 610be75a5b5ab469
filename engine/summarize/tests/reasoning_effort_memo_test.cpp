#include "klovi/summarize/reasoning_effort_memo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace klovi::summarize {
namespace {

namespace Memo = ReasoningEffortMemo;
using Kind = Memo::Claim::Kind;

// The memo lives for the process: every test uses keys of its own.
std::string uniqueKey(const char* name) { return Memo::key("http://127.0.0.1/v1", name); }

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

TEST(ReasoningEffortMemoTest, ClaimBusyFinishAndRefusal) {
  const std::string key = uniqueKey("claim");
  Memo::Claim first = Memo::claim(key);
  ASSERT_EQ(first.kind, Kind::probe);
  EXPECT_EQ(Memo::claim(key).kind, Kind::busy);
  first.probe->finish();
  first.probe->finish();  // harmless
  Memo::Claim second = Memo::claim(key);
  ASSERT_EQ(second.kind, Kind::probe);
  first.probe->finish();  // a stale probe leaves the new one alone
  EXPECT_EQ(Memo::claim(key).kind, Kind::busy);
  Memo::recordRefusal(key);
  second.probe->finish();
  EXPECT_EQ(Memo::claim(key).kind, Kind::refused);
  EXPECT_EQ(Memo::acquire(key, nullptr, 10).kind, Kind::refused);
  EXPECT_EQ(Memo::claim(uniqueKey("claim-other-model")).kind, Kind::probe);
}

// Runs acquire() on another thread and returns once it reported waiting.
std::future<Memo::Claim> waitingAcquire(const std::string& key, double timeout) {
  auto waiting = std::make_shared<std::promise<void>>();
  auto started = waiting->get_future();
  auto result = std::async(std::launch::async, [key, timeout, waiting] {
    return Memo::acquire(key, [waiting] { waiting->set_value(); }, timeout);
  });
  started.wait();
  return result;
}

TEST(ReasoningEffortMemoTest, WaiterSeesTheProbesRefusal) {
  const std::string key = uniqueKey("waiter-refused");
  Memo::Claim holder = Memo::claim(key);
  ASSERT_EQ(holder.kind, Kind::probe);
  auto waiter = waitingAcquire(key, 30);
  Memo::recordRefusal(key);
  holder.probe->finish();
  EXPECT_EQ(waiter.get().kind, Kind::refused);
}

TEST(ReasoningEffortMemoTest, WaiterGoesUnprobedWhenTheProbeWasAccepted) {
  const std::string key = uniqueKey("waiter-accepted");
  Memo::Claim holder = Memo::claim(key);
  auto waiter = waitingAcquire(key, 30);
  holder.probe->finish();
  EXPECT_EQ(waiter.get().kind, Kind::unprobed);
  // Nothing was remembered and nothing stays in flight.
  EXPECT_EQ(Memo::claim(key).kind, Kind::probe);
}

TEST(ReasoningEffortMemoTest, WaitEndsAfterFiveSecondsOrTheCallersTimeout) {
  const std::string key = uniqueKey("waiter-slow");
  Memo::Claim holder = Memo::claim(key);
  ASSERT_EQ(holder.kind, Kind::probe);
  // A clock that moves one second per reading: the limits arrive after a
  // few polls, without waiting for them.
  auto ticking = [] {
    auto t = std::make_shared<std::atomic<int>>(0);
    return [t] { return static_cast<double>(t->fetch_add(1)); };
  };
  EXPECT_EQ(Memo::acquire(key, nullptr, 100, ticking()).kind, Kind::unprobed);
  EXPECT_EQ(Memo::acquire(key, nullptr, 2, ticking()).kind, Kind::timedOut);
  EXPECT_EQ(Memo::acquire(key, nullptr, 0.05).kind, Kind::timedOut);
  holder.probe->finish();
}

}  // namespace
}  // namespace klovi::summarize
