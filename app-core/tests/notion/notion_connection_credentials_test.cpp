// The connection credentials over the real token store and a loopback
// relay: token pick-up, rejection reports, renewals once per workspace,
// marks and renewed pairs the store refused, the 600-second rule on a
// manual clock, and a disconnect cutting in.
#include "klovi/app/notion/notion_connection_credentials.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "notion_credentials_fixture.h"

namespace klovi::app {
namespace {

using delivery::DeliveryError;
using delivery::DeliveryErrorClass;
using delivery::NotionAccessToken;
using testing::connection;
using testing::grantAnswer;
using testing::kWorkspace;
using testing::markedCopy;
using Readiness = NotionConnectionCredentials::Readiness;
using Creds = NotionConnectionCredentials;

class CredentialsTest : public testing::NotionCredentialsTest {};

TEST(NotionCredentialsErrorsTest, SevenFixedErrors) {
  struct Case {
    const DeliveryError& error;
    DeliveryErrorClass errorClass;
    bool retryable;
    std::string message;
  };
  // The retryable flag follows the class in this table: auth rows are final, while io and network
  // rows may be tried again.
  const std::vector<Case> cases = {
      {Creds::notConnected(), DeliveryErrorClass::auth, false,
       "Notion is not connected — connect Notion again in Klovi"},
      {Creds::reconnect(), DeliveryErrorClass::auth, false,
       "Notion access has ended — reconnect Notion in Klovi"},
      {Creds::unreadable(), DeliveryErrorClass::io, true,
       "the Notion connection could not be read from the login keyring"},
      {Creds::unsaved(), DeliveryErrorClass::io, true,
       "renewed Notion access could not be saved to the login keyring yet"},
      {Creds::keyringLocked(), DeliveryErrorClass::io, true,
       "the desktop keyring is locked — unlock it in Passwords and Keys (or log out and back in), "
       "then retry"},
      {Creds::renewalFailed(), DeliveryErrorClass::network, true,
       "Notion access could not be renewed right now"},
      {Creds::renewalUnavailable(), DeliveryErrorClass::network, true,
       "Notion access cannot be renewed in this build"},
      {Creds::renewalRefused(), DeliveryErrorClass::auth, false,
       "the Notion sign-in helper refused the renewal request"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.errorClass, c.errorClass) << c.message;
    EXPECT_EQ(c.error.retryable, c.retryable) << c.message;
    EXPECT_EQ(c.error.message, c.message);
  }
}

// One creds object is used throughout, so each answer has to come from the store as it is at the
// time of the call and not from a copy taken at construction.
TEST_F(CredentialsTest, HandsOutTheStoredTokenOrWhyThereIsNone) {
  auto creds = credentials();
  EXPECT_EQ(creds.accessToken().error(), Creds::notConnected());
  EXPECT_EQ(creds.readiness(), Readiness::notConnected);

  putStored(connection("t1"));
  EXPECT_EQ(creds.accessToken().value(), NotionAccessToken("t1"));
  EXPECT_EQ(creds.readiness(), Readiness::ready);

  putStored(markedCopy(connection("t1")));
  EXPECT_EQ(creds.accessToken().error(), Creds::reconnect());
  EXPECT_EQ(creds.readiness(), Readiness::notConnected);
}

TEST_F(CredentialsTest, NothingPendingTouchesNeitherTheStoreNorTheRelay) {
  putStored(connection("t1"));
  reads_ = 0;
  EXPECT_TRUE(credentials().refreshIfNeeded().has_value());
  EXPECT_EQ(reads_, 0);
  EXPECT_EQ(relayCalls(), 0u);
}

TEST_F(CredentialsTest, AnUnreadableKeychainStillRecordsTheRejection) {
  putStored(connection("t1"));
  auto creds = credentials();
  failReads_ = true;
  EXPECT_EQ(creds.accessToken().error(), Creds::unreadable());
  EXPECT_EQ(creds.readiness(), Readiness::unreadable);
  // True means the delivery may try again after a renewal. With the store unreadable the record
  // cannot be compared, so the report is kept as pending and judged later.
  EXPECT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::unreadable()));
  EXPECT_EQ(coordinator_.state(kWorkspace).pendingRejection, "t1");

  failReads_ = false;
  // No second report is made: the rejection kept through the failed attempt is what brings this
  // renewal about.
  relayAnswers(200, grantAnswer("t2", "r2"));
  EXPECT_TRUE(creds.refreshIfNeeded().has_value());
  EXPECT_EQ(creds.accessToken().value(), NotionAccessToken("t2"));
}

// A keyring left locked says so, and what to do, wherever the store is
// read or a renewed pair is saved.
TEST_F(CredentialsTest, ALockedKeyringIsReportedAsLocked) {
  putStored(connection("t1", "r1"));
  auto creds = credentials();
  // The status that failing store calls return. It also holds for the failed write further down,
  // so both paths have to tell a locked keyring from one that cannot be read.
  failure_ = platform::kSecInteractionNotAllowed;
  failReads_ = true;
  EXPECT_EQ(creds.accessToken().error(), Creds::keyringLocked());
  EXPECT_EQ(creds.readiness(), Readiness::unreadable);
  EXPECT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::keyringLocked()));

  failReads_ = false;
  failWrites_ = true;
  relayAnswers(200, grantAnswer("t2", "r2"));
  EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::keyringLocked()));
  // The relay has already handed over t2, so t1 is no longer given out, and t2 is withheld until
  // it is saved.
  EXPECT_EQ(creds.accessToken().error(), Creds::unsaved());

  failWrites_ = false;
  EXPECT_TRUE(creds.refreshIfNeeded().has_value());
  EXPECT_EQ(creds.accessToken().value(), NotionAccessToken("t2"));
}

TEST_F(CredentialsTest, ARejectedTokenIsRenewedThroughTheRelayAndStored) {
  putStored(connection("t1", "r1"));
  relayAnswers(200, grantAnswer("t2", "r2"));
  auto creds = credentials();
  EXPECT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  EXPECT_TRUE(creds.refreshIfNeeded().has_value());
  ASSERT_EQ(relayCalls(), 1u);
  EXPECT_EQ(relay_.requests()[0].body, R"({"refresh_token":"r1"})");
  EXPECT_EQ(stored(), connection("t2", "r2"));
  EXPECT_EQ(creds.accessToken().value(), NotionAccessToken("t2"));
  // t2 is noted as the outcome of a rejection while the pending slot is emptied, so the next
  // refresh has nothing to act on.
  EXPECT_EQ(coordinator_.state(kWorkspace).renewedAfterRejection, "t2");
  EXPECT_EQ(coordinator_.state(kWorkspace).pendingRejection, std::nullopt);

  // Nothing pending any more: no second exchange.
  EXPECT_TRUE(creds.refreshIfNeeded().has_value());
  EXPECT_EQ(relayCalls(), 1u);
}

TEST_F(CredentialsTest, TwoDeliveriesRejectedAtOnceAskTheRelayOnce) {
  putStored(connection("t1", "r1"));
  relayAnswers(200, grantAnswer("t2", "r2"));
  // Holds both threads until each has reported t1. Without it one could finish its renewal before
  // the other reports, and the test would no longer cover two renewals wanted at once.
  std::latch reported(2);
  // A default-constructed expected with a void value counts as success, so the slots start as
  // errors and a thread that stored nothing would show.
  std::vector<std::expected<void, DeliveryError>> results(2,
                                                          std::unexpected(Creds::notConnected()));
  std::vector<bool> retryable(2);
  std::vector<std::thread> deliveries;
  for (int i = 0; i < 2; ++i) {
    deliveries.emplace_back([&, i] {
      auto creds = credentials();
      retryable[static_cast<std::size_t>(i)] = creds.reportRejected(NotionAccessToken("t1"));
      reported.arrive_and_wait();
      results[static_cast<std::size_t>(i)] = creds.refreshIfNeeded();
    });
  }
  for (auto& delivery : deliveries) delivery.join();
  EXPECT_TRUE(retryable[0] && retryable[1]);
  EXPECT_TRUE(results[0].has_value());
  EXPECT_TRUE(results[1].has_value());
  // Each thread has its own credentials object, so the single call comes from state they share:
  // the one that comes second finds t1 already replaced and returns success.
  EXPECT_EQ(relayCalls(), 1u);
  EXPECT_EQ(stored(), connection("t2", "r2"));
}

TEST_F(CredentialsTest, ARenewalInProgressBlocksNeitherPickUpNorReports) {
  putStored(connection("t1", "r1"));
  klovi::testing::Gate exchangeStarted;
  klovi::testing::Gate release;
  // The relay's callback runs before the answer goes out, so the exchange stays open between the
  // two gates and the checks below run in the middle of it.
  relayAnswers(200, grantAnswer("t2", "r2"), [&] {
    exchangeStarted.open();
    release.wait();
  });
  auto creds = credentials();
  ASSERT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  std::expected<void, DeliveryError> renewal = std::unexpected(Creds::notConnected());
  std::thread first([&] { renewal = credentials().refreshIfNeeded(); });
  // From here to the join the checks are EXPECTs: a failed ASSERT would return while the thread is
  // still joinable, and destroying it then ends the program.
  exchangeStarted.wait();

  // While the relay holds the renewal: the old token is handed out, and a
  // second delivery's report of it is taken and kept.
  EXPECT_EQ(creds.accessToken().value(), NotionAccessToken("t1"));
  EXPECT_EQ(creds.readiness(), Readiness::ready);
  EXPECT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  // Must come before the join, since the thread waits for the relay and the relay waits for this
  // gate.
  release.open();
  first.join();
  EXPECT_TRUE(renewal.has_value());
  // The renewal that just ended does not wipe the report that came in meanwhile, although both
  // name t1.
  EXPECT_EQ(coordinator_.state(kWorkspace).pendingRejection, "t1");

  // The second delivery's renewal step finds the token already replaced.
  EXPECT_TRUE(creds.refreshIfNeeded().has_value());
  EXPECT_EQ(relayCalls(), 1u);
  EXPECT_EQ(creds.accessToken().value(), NotionAccessToken("t2"));
}

TEST_F(CredentialsTest, APendingTokenNoLongerStoredIsDroppedWithoutAsking) {
  putStored(connection("t1", "r1"));
  auto creds = credentials();
  ASSERT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  putStored(connection("t9", "r9"));  // a new sign-in meanwhile
  // Pending t1 is compared with the stored t9; as they differ, the rejection says nothing about
  // the new sign-in and r9 is not spent.
  EXPECT_TRUE(creds.refreshIfNeeded().has_value());
  EXPECT_EQ(relayCalls(), 0u);
  EXPECT_EQ(coordinator_.state(kWorkspace).pendingRejection, std::nullopt);
}

TEST_F(CredentialsTest, AConnectionWithoutRefreshTokenIsMarkedAtOnce) {
  putStored(connection("t1", std::nullopt));
  auto creds = credentials();
  // A report about a token that is not the stored one must not mark the record: it may be a late
  // answer for a connection since replaced.
  EXPECT_FALSE(creds.reportRejected(NotionAccessToken("other")));
  EXPECT_EQ(stored(), connection("t1", std::nullopt));
  // False because no renewal can follow without a refresh token; the mark is written inside this
  // call, with no refreshIfNeeded in between.
  EXPECT_FALSE(creds.reportRejected(NotionAccessToken("t1")));
  EXPECT_EQ(stored(), markedCopy(connection("t1", std::nullopt)));
  EXPECT_EQ(creds.accessToken().error(), Creds::reconnect());
  EXPECT_FALSE(creds.reportRejected(NotionAccessToken("t1")));
}

TEST_F(CredentialsTest, AMarkTheKeychainRefusedIsKeptAndWrittenLater) {
  putStored(connection("t1", std::nullopt));
  auto creds = credentials();
  failWrites_ = true;
  // The mark cannot be written, yet the answers are the same as if it had been: state in memory
  // withholds t1 while the store still holds it unmarked.
  EXPECT_FALSE(creds.reportRejected(NotionAccessToken("t1")));
  EXPECT_EQ(creds.accessToken().error(), Creds::reconnect());
  EXPECT_EQ(creds.readiness(), Readiness::notConnected);
  EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::reconnect()));
  EXPECT_EQ(coordinator_.state(kWorkspace).reconnectUnrecorded, connection("t1", std::nullopt));

  failWrites_ = false;
  // The attempt that gets the mark written still reports reconnect, because no usable token came
  // of it. The one after finds nothing left to do and returns success, which does not mean that a
  // token can be had.
  EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::reconnect()));
  EXPECT_EQ(stored(), markedCopy(connection("t1", std::nullopt)));
  EXPECT_EQ(coordinator_.state(kWorkspace).reconnectUnrecorded, std::nullopt);
  EXPECT_TRUE(creds.refreshIfNeeded().has_value());
}

TEST_F(CredentialsTest, WithoutARelayClientTheRejectionStaysPending) {
  putStored(connection("t1", "r1"));
  auto creds = credentials(/*withHelper=*/false);
  EXPECT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::renewalUnavailable()));
  EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::renewalUnavailable()));
  EXPECT_EQ(coordinator_.state(kWorkspace).pendingRejection, "t1");
}

TEST_F(CredentialsTest, ARefusedRenewalMakesTheTokenUnrenewableUntilANewSignIn) {
  putStored(connection("t1", "r1"));
  relayAnswers(400, R"({"error":"invalid_grant"})");
  auto creds = credentials();
  ASSERT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::renewalRefused()));
  EXPECT_EQ(creds.accessToken().error(), Creds::renewalRefused());
  EXPECT_EQ(creds.readiness(), Readiness::notConnected);
  // The refused rejection is no longer pending, so this succeeds without a second relay call,
  // though t1 stays withheld.
  EXPECT_TRUE(creds.refreshIfNeeded().has_value());
  EXPECT_EQ(relayCalls(), 1u);

  // The install goes through the coordinator, so the refusal remembered for t1 does not carry over
  // to t5.
  ASSERT_TRUE(coordinator_.install(connection("t5", "r5"), *store_));
  EXPECT_EQ(creds.accessToken().value(), NotionAccessToken("t5"));
}

TEST_F(CredentialsTest, PassingRelayFailuresAreRetriedAtTheNextAttempt) {
  struct Case {
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {429, R"({"error":"rate_limited"})"},
      {502, R"({"error":"notion_unavailable","detail":"unexpected_response"})"},
      {503, R"({"error":"not_configured"})"},
      {500, "not json"},
  };
  putStored(connection("t1", "r1"));
  auto creds = credentials();
  // Reported once for the whole table: each failed round has to leave t1 pending, or the next one
  // would make no relay call.
  ASSERT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  std::size_t calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    relayAnswers(c.status, c.body);
    EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::renewalFailed()));
    EXPECT_EQ(relayCalls(), ++calls);
    EXPECT_EQ(creds.accessToken().value(), NotionAccessToken("t1"));
  }
}

TEST_F(CredentialsTest, AnUnreachableRelayIsAPassingFailure) {
  putStored(connection("t1", "r1"));
  int closedPort;
  {
    // The port is read while the server runs and used after the block has destroyed it, so the
    // client gets a valid port number at which this server no longer answers.
    klovi::testing::LoopbackServer gone;
    gone.start();
    closedPort = gone.port();
  }
  auto transport = NotionHelperClient::Transport::live(
      [] { return true; }, NotionHelperClient::maxAnswerBytes,
      [] { return platform::makeHttpClient(platform::Clock::real()); });
  NotionConnectionCredentials creds(
      std::string(kWorkspace), store_,
      NotionHelperClient("http://127.0.0.1:" + std::to_string(closedPort), "test", transport),
      coordinator_);
  ASSERT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::renewalFailed()));
  EXPECT_EQ(coordinator_.state(kWorkspace).pendingRejection, "t1");
}

TEST_F(CredentialsTest, ARelayThatWantsANewSignInOrNamesAnotherBotMarksTheConnection) {
  const std::vector<std::pair<int, std::string>> answers = {
      {400, R"({"error":"reconnect_required"})"},
      {200, grantAnswer("t2", "r2", testing::kOtherWorkspace)},
  };
  // The second row is a 200 whose grant names the other workspace; a well-formed answer for the
  // wrong one is treated like a demand for a new sign-in.
  for (const auto& [status, body] : answers) {
    SCOPED_TRACE(body);
    ASSERT_TRUE(coordinator_.install(connection("t1", "r1"), *store_));
    relayAnswers(status, body);
    auto creds = credentials();
    ASSERT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
    EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::reconnect()));
    EXPECT_EQ(stored(), markedCopy(connection("t1", "r1")));
    EXPECT_EQ(creds.accessToken().error(), Creds::reconnect());
  }
}

TEST_F(CredentialsTest, ARenewedPairTheKeychainRefusedIsSavedByTheNextAttempt) {
  putStored(connection("t1", "r1"));
  // The failure is switched on during the exchange, so the write that fails is the one that saves
  // t2 and r2.
  relayAnswers(200, grantAnswer("t2", "r2"), [&] { failWrites_ = true; });
  auto creds = credentials();
  ASSERT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::unsaved()));
  EXPECT_EQ(creds.accessToken().error(), Creds::unsaved());
  // The new pair exists and just its saving is outstanding, so readiness stays ready even while
  // accessToken returns an error.
  EXPECT_EQ(creds.readiness(), Readiness::ready);
  EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::unsaved()));
  EXPECT_EQ(stored(), connection("t1", "r1"));

  failWrites_ = false;
  EXPECT_TRUE(creds.refreshIfNeeded().has_value());
  EXPECT_EQ(stored(), connection("t2", "r2"));
  EXPECT_EQ(creds.accessToken().value(), NotionAccessToken("t2"));
  EXPECT_EQ(coordinator_.state(kWorkspace).renewedAfterRejection, "t2");
  // The later attempts worked from the pair held in memory; another exchange would have sent r1,
  // which the relay has already answered.
  EXPECT_EQ(relayCalls(), 1u);
}

TEST_F(CredentialsTest, ARecordReplacedDuringTheExchangeWins) {
  putStored(connection("t1", "r1"));
  // The store changes between the read of r1 and the saving of t2, so the renewed pair must not
  // overwrite t7.
  relayAnswers(200, grantAnswer("t2", "r2"), [&] { putStored(connection("t7", "r7")); });
  auto creds = credentials();
  ASSERT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  EXPECT_TRUE(creds.refreshIfNeeded().has_value());
  EXPECT_EQ(stored(), connection("t7", "r7"));
  EXPECT_EQ(coordinator_.state(kWorkspace).renewedAfterRejection, std::nullopt);
}

TEST_F(CredentialsTest, ATokenRenewedLessThan600SecondsAgoIsNotRenewedAgain) {
  putStored(connection("t1", "r1"));
  relayAnswers(200, grantAnswer("t2", "r2"));
  auto creds = credentials();
  ASSERT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  ASSERT_TRUE(creds.refreshIfNeeded().has_value());

  // t2 is 599 seconds old here, one short of the limit, so its rejection marks the connection at
  // once though r2 is at hand.
  clock_.advance(std::chrono::seconds(599));
  EXPECT_FALSE(creds.reportRejected(NotionAccessToken("t2")));
  EXPECT_EQ(stored(), markedCopy(connection("t2", "r2")));
  EXPECT_EQ(creds.accessToken().error(), Creds::reconnect());
  EXPECT_TRUE(creds.refreshIfNeeded().has_value());
  EXPECT_EQ(relayCalls(), 1u);
}

TEST_F(CredentialsTest, ATokenRenewedMoreThan600SecondsAgoIsRenewedAgain) {
  putStored(connection("t1", "r1"));
  relayAnswers(200, grantAnswer("t2", "r2"));
  auto creds = credentials();
  ASSERT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  ASSERT_TRUE(creds.refreshIfNeeded().has_value());

  // At 601 seconds t2 is past the limit, and its rejection starts a normal renewal. The two tests
  // leave the case of exactly 600 seconds open.
  clock_.advance(std::chrono::seconds(601));
  relayAnswers(200, grantAnswer("t3", "r3"));
  EXPECT_TRUE(creds.reportRejected(NotionAccessToken("t2")));
  EXPECT_TRUE(creds.refreshIfNeeded().has_value());
  EXPECT_EQ(relayCalls(), 2u);
  EXPECT_EQ(stored(), connection("t3", "r3"));
}

TEST_F(CredentialsTest, AQuickSecondRejectionWhoseMarkFailsStillEndsInAMark) {
  putStored(connection("t1", "r1"));
  relayAnswers(200, grantAnswer("t2", "r2"));
  auto creds = credentials();
  ASSERT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  ASSERT_TRUE(creds.refreshIfNeeded().has_value());

  failWrites_ = true;
  EXPECT_FALSE(creds.reportRejected(NotionAccessToken("t2")));
  EXPECT_EQ(stored(), connection("t2", "r2"));
  EXPECT_EQ(creds.accessToken().error(), Creds::reconnect());
  EXPECT_EQ(creds.readiness(), Readiness::notConnected);

  failWrites_ = false;
  // Writes the overdue mark and does not turn to the relay: the count below is still the 1 from
  // the renewal of t1.
  EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::reconnect()));
  EXPECT_EQ(stored(), markedCopy(connection("t2", "r2")));
  EXPECT_EQ(coordinator_.state(kWorkspace).awaitingReconnectMark, std::nullopt);
  EXPECT_EQ(relayCalls(), 1u);
}

TEST_F(CredentialsTest, ADisconnectInFlightStopsEveryCall) {
  putStored(connection("t1", "r1"));
  auto creds = credentials();
  ASSERT_TRUE(creds.reportRejected(NotionAccessToken("t1")));
  coordinator_.beginDisconnect(kWorkspace);
  EXPECT_EQ(creds.accessToken().error(), Creds::notConnected());
  EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::notConnected()));
  EXPECT_FALSE(creds.reportRejected(NotionAccessToken("t1")));
  EXPECT_EQ(creds.readiness(), Readiness::notConnected);
  EXPECT_EQ(relayCalls(), 0u);

  // Another workspace is not affected.
  NotionConnectionCredentials other(std::string(testing::kOtherWorkspace), store_, std::nullopt,
                                    coordinator_);
  // Both workspaces share one store, while the disconnect is kept per workspace. Handing out a
  // stored token needs no helper, so other is built without one.
  putStored(connection("o1", "r", testing::kOtherWorkspace));
  EXPECT_EQ(other.accessToken().value(), NotionAccessToken("o1"));

  // A disconnect that could not delete the item leaves it disconnected.
  coordinator_.serialized(
      kWorkspace, [](NotionRefreshCoordinator::State& state) { state.disconnected = true; });
  // Ends the disconnect in progress; the disconnected flag set above is what still holds the calls
  // back, and the install below has to clear it.
  coordinator_.endDisconnect(kWorkspace);
  EXPECT_EQ(creds.accessToken().error(), Creds::notConnected());
  EXPECT_EQ(creds.refreshIfNeeded(), std::unexpected(Creds::notConnected()));
  ASSERT_TRUE(coordinator_.install(connection("t2", "r2"), *store_));
  EXPECT_EQ(creds.accessToken().value(), NotionAccessToken("t2"));
}

}  // namespace
}  // namespace klovi::app
