// The refresh coordinator's bookkeeping: rejections and the renewal
// window on a manual clock, the merge of a serialized body with reports
// made meanwhile, installs, resets and disconnect counts.
#include "klovi/app/notion/notion_refresh_coordinator.h"

#include <gtest/gtest.h>

#include <thread>

#include "klovi/app/notion/in_memory_notion_token_store.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/loopback_server.h"
#include "notion_test_records.h"

namespace klovi::app {
namespace {

using delivery::NotionAccessToken;
using testing::kWorkspace;
using Rejection = NotionRefreshCoordinator::Rejection;
using State = NotionRefreshCoordinator::State;

class NotionRefreshCoordinatorTest : public ::testing::Test {
 protected:
  // The state after a renewal stored `token` now.
  void renewed(const std::string& token) {
    // Writes the state through a serialized body, as a renewal would. Both fields are needed: a
    // later rejection is judged by whether it names this token and by how long ago the token was
    // stored.
    coordinator_.serialized(kWorkspace, [&](State& state) {
      state.renewedAfterRejection = token;
      state.renewedAt = clock_.now();
    });
  }

  platform::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::hours(500000))};
  // Takes clock_ at construction, so clock_ has to be declared first; members are initialized in
  // the order of their declaration.
  NotionRefreshCoordinator coordinator_{clock_};
};

TEST_F(NotionRefreshCoordinatorTest, RepeatedReportsOfOneTokenLeaveItPending) {
  EXPECT_EQ(coordinator_.recordRejection(NotionAccessToken("t"), kWorkspace),
            Rejection::renewalPending);
  EXPECT_EQ(coordinator_.recordRejection(NotionAccessToken("t"), kWorkspace),
            Rejection::renewalPending);
  State state = coordinator_.state(kWorkspace);
  EXPECT_EQ(state.pendingRejection, "t");
  // The generation counts reports, not distinct tokens: the second report changes nothing else but
  // still raises it to 2.
  EXPECT_EQ(state.rejectionGeneration, 2);
}

TEST_F(NotionRefreshCoordinatorTest, ATokenRenewedWithinTheWindowIsNotRenewedAgain) {
  renewed("fresh");
  // 599.9 s after the renewal, just inside the window. The 100 ms added further down make it
  // exactly 600 s, where the window has ended and the same token may be renewed again.
  clock_.advance(std::chrono::milliseconds(599900));
  EXPECT_EQ(coordinator_.recordRejection(NotionAccessToken("fresh"), kWorkspace),
            Rejection::renewalRejected);
  State state = coordinator_.state(kWorkspace);
  EXPECT_EQ(state.awaitingReconnectMark, "fresh");
  EXPECT_EQ(state.markGeneration, 1);
  // A token refused so soon after its renewal is marked for reconnecting and is not left pending,
  // so no further renewal is asked for.
  EXPECT_EQ(state.pendingRejection, std::nullopt);

  clock_.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(coordinator_.recordRejection(NotionAccessToken("fresh"), kWorkspace),
            Rejection::renewalPending);
  EXPECT_EQ(coordinator_.state(kWorkspace).pendingRejection, "fresh");

  // Another token is never the renewed one.
  renewed("fresh");
  // The clock has not moved since the renewal, so only the different token can make this report
  // pending.
  EXPECT_EQ(coordinator_.recordRejection(NotionAccessToken("older"), kWorkspace),
            Rejection::renewalPending);
  // A clock set back counts as within the window.
  clock_.setNow(clock_.now() - std::chrono::hours(1));
  EXPECT_EQ(coordinator_.recordRejection(NotionAccessToken("fresh"), kWorkspace),
            Rejection::renewalRejected);
}

TEST_F(NotionRefreshCoordinatorTest, ARejectionReportedDuringABodyIsKept) {
  coordinator_.recordRejection(NotionAccessToken("old"), kWorkspace);
  coordinator_.serialized(kWorkspace, [&](State& state) {
    state.pendingRejection.reset();
    state.unrenewable = "old";
    // Reports from a second thread while the body is still running. The join inside the body would
    // never return if recordRejection had to wait for the lock that serialized() holds.
    std::thread reporter(
        [&] { coordinator_.recordRejection(NotionAccessToken("new"), kWorkspace); });
    reporter.join();
  });
  State state = coordinator_.state(kWorkspace);
  // The merge goes field by field: the new report outlives the body's reset of pendingRejection,
  // while the body's own change to unrenewable is kept as well.
  EXPECT_EQ(state.pendingRejection, "new");
  EXPECT_EQ(state.rejectionGeneration, 2);
  EXPECT_EQ(state.unrenewable, "old");

  // Without a report meanwhile, the body's change stands.
  coordinator_.serialized(kWorkspace, [](State& state) { state.pendingRejection.reset(); });
  EXPECT_EQ(coordinator_.state(kWorkspace).pendingRejection, std::nullopt);
}

TEST_F(NotionRefreshCoordinatorTest, AMarkSetDuringABodyIsKept) {
  coordinator_.setAwaitingReconnectMark("t1", kWorkspace);
  coordinator_.serialized(kWorkspace, [&](State& state) {
    // The body clears the mark it started with, "t1"; this must not wipe out "t2", which is set
    // before the body ends.
    state.awaitingReconnectMark.reset();
    std::thread reporter([&] { coordinator_.setAwaitingReconnectMark("t2", kWorkspace); });
    reporter.join();
  });
  EXPECT_EQ(coordinator_.state(kWorkspace).awaitingReconnectMark, "t2");
  EXPECT_EQ(coordinator_.state(kWorkspace).markGeneration, 2);

  // Clearing names the token it means, so a caller with an outdated token cannot remove a newer
  // mark.
  coordinator_.clearAwaitingReconnectMark("other", kWorkspace);
  EXPECT_EQ(coordinator_.state(kWorkspace).awaitingReconnectMark, "t2");
  coordinator_.clearAwaitingReconnectMark("t2", kWorkspace);
  EXPECT_EQ(coordinator_.state(kWorkspace).awaitingReconnectMark, std::nullopt);
  // Only the matching clear raised the generation from 2 to 3; the one for "other" left it alone.
  EXPECT_EQ(coordinator_.state(kWorkspace).markGeneration, 3);
}

TEST_F(NotionRefreshCoordinatorTest, InstallResetsTheStateOnlyWhenTheWriteSucceeds) {
  InMemoryNotionTokenStore store;
  coordinator_.recordRejection(NotionAccessToken("t"), kWorkspace);
  // Sets further fields so that the state clearly differs from an empty one, which lets the
  // comparisons below tell a reset from no change.
  coordinator_.serialized(kWorkspace, [](State& state) {
    state.unrenewable = "u";
    state.disconnected = true;
  });
  State before = coordinator_.state(kWorkspace);

  store.setFailure(NotionTokenStoreError{"boom"});
  EXPECT_EQ(coordinator_.install(testing::connection(), store).error().detail, "boom");
  // The write comes first and the reset depends on it: after a failed write the state must be
  // exactly what it was.
  EXPECT_EQ(coordinator_.state(kWorkspace), before);

  store.setFailure(std::nullopt);
  EXPECT_TRUE(coordinator_.install(testing::connection(), store));
  // The whole state is compared, so the disconnected flag and the generation counters are back at
  // their defaults too.
  EXPECT_EQ(coordinator_.state(kWorkspace), State{});
  EXPECT_EQ(store[kWorkspace], testing::connection());
}

TEST_F(NotionRefreshCoordinatorTest, ForgetResetsOnlyNotionIds) {
  coordinator_.recordRejection(NotionAccessToken("t"), kWorkspace);
  coordinator_.forget("not an id");
  EXPECT_EQ(coordinator_.state(kWorkspace).pendingRejection, "t");
  // Upper case and without dashes, yet it resets the state kept under kWorkspace, so IDs are
  // brought to one form before the lookup.
  coordinator_.forget("0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(coordinator_.state(kWorkspace), State{});
}

TEST_F(NotionRefreshCoordinatorTest, DisconnectsCountInAndOutPerWorkspace) {
  EXPECT_FALSE(coordinator_.isDisconnecting(kWorkspace));
  coordinator_.beginDisconnect(kWorkspace);
  // Two overlapping disconnects: the first end below must leave the workspace disconnecting, since
  // the second is still running.
  coordinator_.beginDisconnect(kWorkspace);
  EXPECT_TRUE(coordinator_.isDisconnecting(kWorkspace));
  EXPECT_FALSE(coordinator_.isDisconnecting(testing::kOtherWorkspace));
  EXPECT_TRUE(coordinator_.throughSendGate(
      kWorkspace,
      [](const NotionRefreshCoordinator::SendGate& gate) { return gate.disconnecting; }));
  coordinator_.endDisconnect(kWorkspace);
  EXPECT_TRUE(coordinator_.isDisconnecting(kWorkspace));
  coordinator_.endDisconnect(kWorkspace);
  // One end more than there were begins. The count must stop at zero: at -1 the next begin would
  // only bring it back to 0, and the last check would fail.
  coordinator_.endDisconnect(kWorkspace);
  EXPECT_FALSE(coordinator_.isDisconnecting(kWorkspace));
  coordinator_.beginDisconnect(kWorkspace);
  EXPECT_TRUE(coordinator_.isDisconnecting(kWorkspace));
}

TEST_F(NotionRefreshCoordinatorTest, TheSendGateIsFreeWhileABodyHoldsTheRefreshLock) {
  klovi::testing::Gate bodyRunning;
  klovi::testing::Gate release;
  std::thread renewal([&] {
    coordinator_.serialized(kWorkspace, [&](State&) {
      bodyRunning.open();
      release.wait();
    });
  });
  // Makes sure the body is running, and so holds the refresh lock, before the send gate is tried.
  bodyRunning.wait();
  // The body ends only once release is opened further down, so this call would hang if the send
  // gate needed the refresh lock.
  int seen = coordinator_.throughSendGate(
      kWorkspace, [](const NotionRefreshCoordinator::SendGate&) { return 7; });
  EXPECT_EQ(seen, 7);
  release.open();
  renewal.join();
}

}  // namespace
}  // namespace klovi::app
