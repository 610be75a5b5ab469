// The warm engine slot over real job servers (the stub engine's serve
// form) and a clock moved by hand: arming, lending, retiring, back-off,
// phases and the diagnostic note; the recycle limits; the idle setting.
#include "klovi/voice/engines/warm_engine_slot.h"

#include <gtest/gtest.h>

#include <thread>

#include "klovi/platform/manual_clock.h"
#include "klovi/voice/engines/warm_engine_config.h"
#include "voice_engine_fixture.h"

namespace klovi::voice {
namespace {

using SessionPtr = WarmEngineSlot::SessionPtr;
using Kind = WarmEngineSlot::Borrow::Kind;

// Each test gets its own slot, so back-off, epochs and held servers never carry over. Time moves
// only when a test advances the clock, while the servers are real stub processes whose end has to
// be waited for.
class WarmEngineSlotTest : public testing::VoiceEngineFixture {
 protected:
  SessionPtr server() {
    auto started = app::EngineServeSession::start(seams(), KLOVI_STUB_ENGINE, {}, 300, 200, 60);
    EXPECT_TRUE(started);
    // EXPECT_TRUE only records a failed start and lets the test run on, so null is returned rather
    // than reading an empty result.
    return started ? *started : nullptr;
  }
  // Arms and publishes `session` as the held server; its epoch.
  std::int64_t hold(const SessionPtr& session, const app::EngineEnv& env = {}) {
    // The epoch from beginArm ties the later steps to this arm: publish, giveBack, noteServed and
    // noteExit all take it.
    std::optional<std::int64_t> epoch = slot_.beginArm();
    EXPECT_TRUE(epoch);
    EXPECT_TRUE(slot_.publish(session, *epoch, env));
    return *epoch;
  }
  // True marks the failure as a crash, which starts or doubles the back-off; the busy-lock test
  // passes false and gets none.
  void crash(std::int64_t epoch) { slot_.failArm(epoch, true); }

  // Declared before slot_, because members are initialised in declaration order and slot_ is built
  // from the clock.
  platform::ManualClock clock_;
  WarmEngineSlot slot_{WarmEngineLimits::standard(), clock_};
};

TEST(WarmEngineLimitsTest, RecyclesPastACeilingTheJobCapOrWithoutFigures) {
  struct Case {
    std::optional<app::EngineMemoryReport> memory;
    std::int64_t jobs;
    bool recycle;
  };
  const WarmEngineLimits limits = WarmEngineLimits::standard();
  // Both memory ceilings are inclusive: 2097152 KB (2 GiB) and 393216 KB (384 MiB) pass at 199
  // jobs, and one KB more on either recycles. The 200th job recycles whatever the memory. A
  // missing report, or a figure of zero or below, recycles after a single job.
  for (const Case& c : std::vector<Case>{
           {app::EngineMemoryReport{2097152, 393216}, 199, false},
           {app::EngineMemoryReport{2097153, 393216}, 199, true},
           {app::EngineMemoryReport{2097152, 393217}, 199, true},
           {app::EngineMemoryReport{2097152, 393216}, 200, true},
           {std::nullopt, 1, true},
           {app::EngineMemoryReport{0, 10}, 1, true},
           {app::EngineMemoryReport{10, 0}, 1, true},
           {app::EngineMemoryReport{-1, 10}, 1, true},
       }) {
    EXPECT_EQ(limits.wantsRecycle(c.memory, c.jobs), c.recycle)
        << (c.memory ? c.memory->rssKB : -1) << " " << (c.memory ? c.memory->footprintKB : -1)
        << " " << c.jobs;
  }
}

TEST_F(WarmEngineSlotTest, CrashesBackOffTwoFourEightUpToSixtyAndAServedJobResetsIt) {
  // The wait doubles per crash until 32 would become 64, which is cut to 60 and stays there.
  for (double wait : {2.0, 4.0, 8.0, 16.0, 32.0, 60.0, 60.0}) {
    std::optional<std::int64_t> epoch = slot_.beginArm();
    ASSERT_TRUE(epoch) << wait;
    crash(*epoch);
    EXPECT_EQ(slot_.backoff(), wait);
    EXPECT_EQ(slot_.diagnosticNote(), "backing off after an earlier failed arm");
    // One millisecond short of the wait the arm is still refused. The last millisecond then makes
    // it due exactly, so the beginArm of the next round, or of hold() after the loop, must
    // succeed. The refused try must not restart the wait.
    clock_.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(wait - 0.001)));
    EXPECT_FALSE(slot_.beginArm()) << wait;
    clock_.advance(std::chrono::milliseconds(1));
  }
  SessionPtr session = server();
  const std::int64_t epoch = hold(session);
  slot_.noteServed(epoch);
  EXPECT_EQ(slot_.backoff(), 0);
  session->close();
}

TEST_F(WarmEngineSlotTest, ABusyLockIsNoCrashAndStartsNoBackOff) {
  std::optional<std::int64_t> epoch = slot_.beginArm();
  slot_.noteArmFailure("not armed: another klovi-engine holds the model lock", epoch);
  slot_.failArm(*epoch, false);
  EXPECT_EQ(slot_.backoff(), 0);
  EXPECT_EQ(slot_.diagnosticNote(), "not armed: another klovi-engine holds the model lock");
  // The clock has not moved since the failure, so this arm succeeds only if no wait was set.
  EXPECT_TRUE(slot_.beginArm());
}

TEST_F(WarmEngineSlotTest, ARetiredServerStillAliveBlocksTheNextArm) {
  SessionPtr session = server();
  const std::int64_t epoch = hold(session);
  auto borrowed = slot_.borrow({});
  ASSERT_TRUE(borrowed);
  // True retires the server although it is alive, and the caller gets the session back to close
  // it. Until that process is gone, the slot refuses a new arm.
  EXPECT_EQ(slot_.giveBack(epoch, true), session);
  EXPECT_FALSE(slot_.beginArm());
  session->close();
  EXPECT_TRUE(slot_.beginArm());
}

TEST_F(WarmEngineSlotTest, BorrowTellsAStaleEnvironmentAndLendsOnce) {
  SessionPtr session = server();
  const std::int64_t epoch = hold(session, {{"SONDREL_MODEL", "tiny"}});
  // A stale server is still lent, so it must be given back: even a borrow with the matching
  // environment is refused meanwhile.
  auto stale = slot_.borrow({{"SONDREL_MODEL", "base"}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->kind, Kind::stale);
  EXPECT_FALSE(slot_.borrow({{"SONDREL_MODEL", "tiny"}})) << "already lent";
  EXPECT_EQ(slot_.diagnosticNote(), "a server is held but this press did not use it");
  EXPECT_EQ(slot_.giveBack(epoch, false), nullptr) << "a live server stays held";
  auto current = slot_.borrow({{"SONDREL_MODEL", "tiny"}});
  ASSERT_TRUE(current);
  EXPECT_EQ(current->kind, Kind::current);
  EXPECT_EQ(current->session, session);
  // closeNow may return before the process has ended, so the test waits for its death before
  // giving it back.
  session->closeNow();
  while (session->isAlive()) std::this_thread::yield();
  EXPECT_EQ(slot_.giveBack(epoch, false), session) << "a dead server is retired";
  EXPECT_FALSE(slot_.holdsServer());
}

TEST_F(WarmEngineSlotTest, ALateObserverGetsTheLastPhaseAtOnce) {
  std::optional<std::int64_t> epoch = slot_.beginArm();
  slot_.notePhase(ASRModelPhase::downloading, *epoch);
  // A phase from another epoch is dropped, so the observer below sees downloading and not ready.
  slot_.notePhase(ASRModelPhase::ready, *epoch - 1);
  std::vector<ASRModelPhase> seen;
  slot_.observePhases([&](ASRModelPhase phase) { seen.push_back(phase); });
  EXPECT_EQ(seen, std::vector<ASRModelPhase>{ASRModelPhase::downloading});
  EXPECT_EQ(slot_.diagnosticNote(), "a server was still arming when this press finished");
}

TEST_F(WarmEngineSlotTest, StepsOfAnAbandonedEpochAreRefusedAndASpawnedSessionKilled) {
  std::optional<std::int64_t> epoch = slot_.beginArm();
  slot_.abandon();
  SessionPtr session = server();
  EXPECT_FALSE(slot_.publish(session, *epoch, {}));
  EXPECT_FALSE(slot_.holdsServer());
  EXPECT_FALSE(slot_.armInFlight());
  // The test never closes this session itself; the wait below ends only because a refused step
  // killed it.
  EXPECT_FALSE(slot_.registerInFlight(session, *epoch));
  while (session->isAlive()) std::this_thread::yield();
}

TEST_F(WarmEngineSlotTest, TheExitedEpochSetStaysBounded) {
  SessionPtr session = server();
  // The same live session serves all 65 epochs. Each exit is orderly, so no back-off blocks the
  // next hold even though the clock stands still.
  for (int i = 0; i < 65; ++i) {
    const std::int64_t epoch = hold(session);
    slot_.noteExit(epoch, {std::string("idle"), 0});
    EXPECT_FALSE(slot_.holdsServer());
  }
  // After 65 exits a single epoch is left, so old entries are dropped instead of piling up with
  // each arm.
  EXPECT_EQ(slot_.exitedEpochCount(), 1u);
  EXPECT_EQ(slot_.backoff(), 0) << "an orderly exit is no crash";
  session->close();
}

TEST_F(WarmEngineSlotTest, TheNoteOfAFreshSlotAndOfAnAbandonedOne) {
  EXPECT_EQ(slot_.diagnosticNote(), "no server has been armed");
  SessionPtr session = server();
  hold(session);
  slot_.abandonNow();
  while (session->isAlive()) std::this_thread::yield();
  EXPECT_EQ(slot_.diagnosticNote(),
            "arms are suppressed (the app is quitting or dictation is unmounted)");
  // Suppression outlasts the server's death and ends only when it is lifted.
  EXPECT_FALSE(slot_.beginArm());
  slot_.liftArmSuppression();
  EXPECT_TRUE(slot_.beginArm());
}

TEST(WarmEngineConfigTest, ParseGivesSecondsOffOrTheDefault) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::int64_t> seconds;
  };
  // Unusable text, including negative and fractional numbers, gives the default of 300. Any
  // spelling of zero turns the feature off, which is nullopt. Other whole numbers are clamped to
  // 30 through 86400, so 5 becomes 30 and 86401 becomes 86400. Spaces, tabs and no-break spaces
  // around the digits are ignored.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, 300},
           {"", 300},
           {" \t ", 300},
           {"abc", 300},
           {"-5", 300},
           {"1.5", 300},
           {"\uff19\uff10", 300},  // full-width digits
           {"90\n", 300},          // a line break is no blank
           {"0", std::nullopt},
           {"000", std::nullopt},
           {" 0\u00a0", std::nullopt},
           {"5", 30},
           {"0090", 90},
           {"86401", 86400},
           {"1234567890", 86400},
           {"\t600 ", 600},
       }) {
    EXPECT_EQ(WarmEngineConfig::parse(c.text), c.seconds) << c.text.value_or("<absent>");
  }
}

class WarmEngineConfigResolveTest : public testing::VoiceEngineFixture {};

TEST_F(WarmEngineConfigResolveTest, TheProcessEnvironmentWinsUnlessEmpty) {
  writeSettings("export KLOVI_WARM_ENGINE_IDLE_SECONDS=\"120\"\n");
  auto resolve = [&](std::map<std::string, std::string> processEnv) {
    return WarmEngineConfig::resolve(processEnv, configEnvPath(), platform::FileSystem::posix(),
                                     system_, refusals_);
  };
  EXPECT_EQ(resolve({}), 120);
  // An empty process value counts as unset and falls through to the file's 120, whereas "0" is a
  // real value and overrides the file.
  EXPECT_EQ(resolve({{"KLOVI_WARM_ENGINE_IDLE_SECONDS", ""}}), 120);
  EXPECT_EQ(resolve({{"KLOVI_WARM_ENGINE_IDLE_SECONDS", "0"}}), std::nullopt);
  writeSettings("");
  EXPECT_EQ(resolve({}), 300);
}

}  // namespace
}  // namespace klovi::voice
