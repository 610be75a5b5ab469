// The pre-spawn slot over real pre-started transcribers (the stub engine's
// await-input form): epochs, publishing, claiming, phases and clean-up.
#include "klovi/voice/engines/pre_spawn_slot.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "klovi/platform/manual_clock.h"
#include "voice_engine_fixture.h"

namespace klovi::voice {
namespace {

using Outcome = PreSpawnSlot::PublishOutcome;
using SessionPtr = PreSpawnSlot::SessionPtr;

class PreSpawnSlotTest : public testing::VoiceEngineFixture {
 protected:
  // Drains the start tasks while the slot, the clock and the base fixture still exist, since
  // members and base are destroyed after this body has run.
  ~PreSpawnSlotTest() override { tasks_->waitIdle(); }

  // A transcriber waiting for its audio path.
  SessionPtr session() {
    // Gives every session its own output name, out-1.json, out-2.json and so on, so two in one
    // test do not share a file.
    auto started = app::EngineTranscribeSession::start(
        seams(), KLOVI_STUB_ENGINE, path("out-" + std::to_string(++sessions_) + ".json"), {}, 60);
    // EXPECT, because a gtest ASSERT cannot be used in a function that returns a value; a failed
    // start comes back as null.
    EXPECT_TRUE(started);
    return started ? *started : nullptr;
  }
  PreSpawnSlot::StartTask ready(SessionPtr session) {
    return PreSpawnSlot::StartTask::start(*tasks_, [session] { return session; });
  }
  // A task that answers once `gate` is set.
  PreSpawnSlot::StartTask gated(std::shared_future<SessionPtr> gate) {
    // A shared_future, since the closure's call operator is const and std::future::get() is not.
    return PreSpawnSlot::StartTask::start(*tasks_, [gate] { return gate.get(); });
  }

  // Declared ahead of slot_, which is built from tasks_ and clock_ and so has to be destroyed
  // before them.
  std::shared_ptr<TaskGroup> tasks_ = TaskGroup::make();
  platform::ManualClock clock_;
  PreSpawnSlot slot_{tasks_, clock_};
  int sessions_ = 0;
};

TEST_F(PreSpawnSlotTest, AnOlderCaptureNeverTakesTheSlotFromANewerOne) {
  // Construction order decides age: five is made first and so counts as the older capture.
  QuickNoteCaptureID five;
  QuickNoteCaptureID seven;
  auto first = slot_.beginEpoch(seven);
  ASSERT_TRUE(first);
  SessionPtr engine = session();
  ASSERT_TRUE(slot_.park(ready(engine), first->first));
  EXPECT_EQ(slot_.publish(engine, first->first), Outcome::published);

  EXPECT_FALSE(slot_.beginEpoch(five));
  EXPECT_EQ(slot_.epoch(), first->first);
  EXPECT_EQ(slot_.owner(), seven);

  auto again = slot_.beginEpoch(seven);
  ASSERT_TRUE(again);
  // One more than the first epoch, so the refused begin used up no number. The displaced engine is
  // handed to the caller, and it is reap() that ends it.
  EXPECT_EQ(again->first, first->first + 1);
  EXPECT_EQ(again->second.live, engine);
  again->second.reap();
  EXPECT_FALSE(engine->isAlive());

  // A begin without a capture is not held to the age order, and it leaves the slot with no owner.
  EXPECT_TRUE(slot_.beginEpoch(std::nullopt));
  EXPECT_EQ(slot_.owner(), std::nullopt);
}

TEST_F(PreSpawnSlotTest, LateStepsOfAnOldEpochNeverTouchTheNewOne) {
  auto old = slot_.beginEpoch(QuickNoteCaptureID());
  auto current = slot_.beginEpoch(std::nullopt);
  SessionPtr engine = session();
  EXPECT_EQ(slot_.publish(engine, old->first), Outcome::stale);
  EXPECT_FALSE(slot_.park(ready(engine), old->first));
  // The current epoch has no owner either, so a mismatch of owners cannot be what makes this claim
  // come back empty.
  EXPECT_FALSE(slot_.claim(std::nullopt)) << "the old park must not have landed";

  std::vector<ASRModelPhase> seen;
  slot_.notePhase(ASRModelPhase::downloading, old->first);
  slot_.notePhase(ASRModelPhase::preparing, current->first);
  // A new observer is told the current phase at once: preparing was noted before it registered and
  // still arrives, while downloading carried the old epoch and was dropped.
  slot_.observePhases([&](ASRModelPhase phase) { seen.push_back(phase); }, std::nullopt);
  slot_.notePhase(ASRModelPhase::ready, old->first);
  slot_.notePhase(ASRModelPhase::ready, current->first);
  EXPECT_EQ(seen, (std::vector<ASRModelPhase>{ASRModelPhase::preparing, ASRModelPhase::ready}));
  engine->abandon();
}

TEST_F(PreSpawnSlotTest, APublishWhileAClaimWaitsOnThatEpochIsLeftToTheClaimer) {
  QuickNoteCaptureID capture;
  auto begun = slot_.beginEpoch(capture);
  std::promise<SessionPtr> gate;
  ASSERT_TRUE(slot_.park(gated(gate.get_future().share()), begun->first));
  // The claim takes the parked task out of the slot before it waits for the answer, so
  // hasParkedTask() turning false shows that the claim is under way.
  auto claimed = std::async(std::launch::async, [&] { return slot_.claim(capture); });
  while (slot_.hasParkedTask()) std::this_thread::yield();
  auto newer = slot_.beginEpoch(std::nullopt);
  ASSERT_TRUE(newer);
  SessionPtr engine = session();
  // The epoch has been superseded, yet the answer is not stale while a claim waits on it: the
  // claimer gets this engine from the task, so the publisher has to leave it running.
  EXPECT_EQ(slot_.publish(engine, begun->first), Outcome::claimPending);
  gate.set_value(engine);
  EXPECT_EQ(claimed.get(), engine);
  EXPECT_EQ(slot_.publish(engine, begun->first), Outcome::stale);
  engine->abandon();
}

TEST_F(PreSpawnSlotTest, AClaimWithAnotherOwnerOrNothingParkedAnswersNoneAtOnce) {
  QuickNoteCaptureID mine;
  QuickNoteCaptureID other;
  auto begun = slot_.beginEpoch(mine);
  EXPECT_EQ(slot_.claim(mine), nullptr);
  SessionPtr engine = session();
  ASSERT_TRUE(slot_.park(ready(engine), begun->first));
  // A claim by the wrong owner leaves the parked task in place, as the next claim shows.
  EXPECT_EQ(slot_.claim(other), nullptr);
  EXPECT_EQ(slot_.claim(mine), engine);
  engine->abandon();
}

TEST_F(PreSpawnSlotTest, AClaimedEngineThatHasDiedIsAbandonedNotReturned) {
  auto begun = slot_.beginEpoch(std::nullopt);
  SessionPtr engine = session();
  engine->abandonNow();
  while (engine->isAlive()) std::this_thread::yield();
  // Parked after the process is seen to be gone, so the claim meets a dead engine on every run.
  ASSERT_TRUE(slot_.park(ready(engine), begun->first));
  EXPECT_EQ(slot_.claim(std::nullopt), nullptr);
}

TEST_F(PreSpawnSlotTest, ReapLeavesAClaimedEngineAndBoundsItsWaitForOneStillStarting) {
  SessionPtr engine = session();
  PreSpawnSlot::Displaced claimed;
  claimed.live = engine;
  claimed.claimed = true;
  claimed.reap();
  EXPECT_TRUE(engine->isAlive());

  std::promise<SessionPtr> gate;
  auto begun = slot_.beginEpoch(std::nullopt);
  ASSERT_TRUE(slot_.park(gated(gate.get_future().share()), begun->first));
  auto displaced = slot_.beginEpoch(std::nullopt);
  auto reaped = std::async(std::launch::async, [&] { displaced->second.reap(); });
  // The wait has to be registered first: were the clock advanced before it, reap() would count its
  // bound from the later time and not return.
  clock_.awaitWaiters(1);
  clock_.advance(std::chrono::seconds(2));
  reaped.get();
  EXPECT_TRUE(engine->isAlive()) << "still starting: not abandoned yet";
  gate.set_value(engine);
  // The late engine is abandoned from within the task group, so that has happened once the group
  // is idle.
  tasks_->waitIdle();
  EXPECT_FALSE(engine->isAlive()) << "abandoned once it had started";
}

TEST_F(PreSpawnSlotTest, AbandonNowKillsTheLiveEngineAndFreesTheSlot) {
  QuickNoteCaptureID newer;
  QuickNoteCaptureID newest;
  auto begun = slot_.beginEpoch(newest);
  SessionPtr engine = session();
  EXPECT_EQ(slot_.publish(engine, begun->first), Outcome::published);
  // The process may outlive this call by a moment, hence the loop before the slot is checked.
  slot_.abandonNow();
  while (engine->isAlive()) std::this_thread::yield();
  EXPECT_EQ(slot_.owner(), std::nullopt);
  EXPECT_TRUE(slot_.beginEpoch(newer)) << "an older capture may take a slot with no owner";
}

TEST_F(PreSpawnSlotTest, AbandonExistingEndsTheOwnersEngineOnly) {
  QuickNoteCaptureID mine;
  QuickNoteCaptureID other;
  auto begun = slot_.beginEpoch(mine);
  SessionPtr engine = session();
  ASSERT_TRUE(slot_.park(ready(engine), begun->first));
  EXPECT_EQ(slot_.publish(engine, begun->first), Outcome::published);
  slot_.abandonExisting(other);
  EXPECT_TRUE(engine->isAlive());
  slot_.abandonExisting(mine);
  EXPECT_FALSE(engine->isAlive());
  EXPECT_EQ(slot_.owner(), mine);
  // One step for the owner's call and none for the other capture's. The owner stays, but late
  // steps that carry the old epoch no longer count.
  EXPECT_EQ(slot_.epoch(), begun->first + 1);
}

}  // namespace
}  // namespace klovi::voice
