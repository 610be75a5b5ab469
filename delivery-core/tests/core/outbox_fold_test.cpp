/*
 * Checks how a flat list of journalled delivery lines folds into the work still owed. Receipts
 * from small factory helpers go in as a vector whose order stands for the order of writing, and
 * the tests read back open intents, the outbox, the newest result per artifact and profile, and
 * the settled artifacts. The cases pull apart three orderings that are easy to mix up: position in
 * the list, attempt number and attempted_at.
 */
#include "klovi/delivery/core/outbox_fold.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/receipt_factory.h"

namespace klovi::delivery {
namespace {

using testing::delivered;
using ::testing::ElementsAre;
using testing::failed;
using testing::intent;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Keeps order and duplicates, so that ElementsAre can check both.
std::vector<std::string> ids(const std::vector<DeliveryReceipt>& receipts) {
  std::vector<std::string> out;
  for (const auto& r : receipts) out.push_back(r.receiptId);
  return out;
}

// "artifact/profile/reason/lastReceiptId" per entry, for compact asserts.
std::vector<std::string> describe(const std::vector<OutboxEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    // A dash stands for an absent profile or last receipt.
    out.push_back(e.artifactId + "/" + e.profileId.value_or("-") + "/" +
                  std::string(rawValue(e.reason)) + "/" +
                  (e.lastReceipt ? e.lastReceipt->receiptId : "-"));
  }
  return out;
}

// The stored ids come out sorted but not deduplicated: {b, a, b} gives a, b, b.
TEST(OutboxFoldTest, EmptyJournalOwesEveryStoredArtifactSortedById) {
  const std::vector<DeliveryReceipt> none;
  EXPECT_THAT(OutboxFold::openIntents(none), IsEmpty());
  EXPECT_THAT(OutboxFold::latestByKey(none), IsEmpty());
  EXPECT_THAT(OutboxFold::chainsWhoseNewestAttemptLanded(none), IsEmpty());
  EXPECT_FALSE(OutboxFold::newestAttemptLanded("a", "p", none));
  EXPECT_THAT(
      describe(OutboxFold::outbox(none, {"b", "a", "b"})),
      ElementsAre("a/-/never_attempted/-", "b/-/never_attempted/-", "b/-/never_attempted/-"));
}

TEST(OutboxFoldTest, IntentIsClosedByATerminalLineWithItsIdWhereverItStands) {
  const std::vector<DeliveryReceipt> closedAfter = {intent("r1", "a", "p"),
                                                    delivered("r1", "a", "p")};
  EXPECT_THAT(OutboxFold::openIntents(closedAfter), IsEmpty());
  EXPECT_THAT(OutboxFold::outbox(closedAfter, {"a"}), IsEmpty());

  // A closing line journalled before its intent still closes it.
  const std::vector<DeliveryReceipt> closedBefore = {failed("r1", "a", "p"),
                                                     intent("r1", "a", "p")};
  // The outbox is not asked here, because the failed line still leaves the chain owed as a
  // failure.
  EXPECT_THAT(OutboxFold::openIntents(closedBefore), IsEmpty());

  // Two intents sharing an id with nothing closing them are both open.
  const std::vector<DeliveryReceipt> twins = {intent("r1", "a", "p"), intent("r1", "a", "p"),
                                              failed("r2", "a", "q")};
  // r2 closes nothing, having another id, so r1 is reported once per line and not once per id.
  EXPECT_THAT(ids(OutboxFold::openIntents(twins)), ElementsAre("r1", "r1"));
  EXPECT_THAT(ids(OutboxFold::terminal(twins)), ElementsAre("r2"));
}

// Both attempts are open, yet the chain yields one entry, and it names r1, the earlier line, not
// r2 with the higher attempt. The empty id list shows that a journalled chain is owed even when
// its artifact is not among the stored ones.
TEST(OutboxFoldTest, OnlyTheFirstOpenIntentOfAChainIsListed) {
  const std::vector<DeliveryReceipt> log = {intent("r1", "a", "p", 1), intent("r2", "a", "p", 2)};
  EXPECT_THAT(describe(OutboxFold::outbox(log, {})), ElementsAre("a/p/interrupted/r1"));
}

// Chain a/p lands at attempt 1 and then has r2 left open. Chain b/p has a failure at time 1200 and
// a landing at the earlier time 1100. Neither is owed, so a landing outweighs both a later open
// intent and a failure with a newer time.
TEST(OutboxFoldTest, ALandedLineAnywhereSettlesTheChain) {
  // Landed first, then a later attempt left open or failed.
  const std::vector<DeliveryReceipt> log = {
      intent("r1", "a", "p", 1),       delivered("r1", "a", "p", 1),
      intent("r2", "a", "p", 2),       intent("r3", "b", "p", 1),
      failed("r3", "b", "p", 1, 1200), delivered("r4", "b", "p", 2, 1100)};
  EXPECT_THAT(OutboxFold::outbox(log, {"a", "b"}), IsEmpty());
  EXPECT_THAT(OutboxFold::deliveredArtifactIds(log), UnorderedElementsAre("a", "b"));
  // The failed line has the larger attempted_at although it was written first.
  EXPECT_EQ(OutboxFold::latestByKey(log).at(DeliveryKey{"b", "p"}).receiptId, "r3");
}

// r1 and r2 share the time 500, so the later line r2 wins. r3 is written after them with a higher
// attempt, but its time 400 loses. r4 has the newest time, 900, yet gives b/p no entry because an
// intent is not a result.
TEST(OutboxFoldTest, LatestByKeyBreaksTiesTowardTheLaterLineAndSkipsIntents) {
  const std::vector<DeliveryReceipt> log = {
      failed("r1", "a", "p", 1, 500), failed("r2", "a", "p", 2, 500),
      failed("r3", "a", "p", 3, 400), intent("r4", "b", "p", 1, 900)};
  const auto latest = OutboxFold::latestByKey(log);
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest.at(DeliveryKey{"a", "p"}).receiptId, "r2");
  // The intent that latestByKey skipped does count here, as an interrupted attempt.
  EXPECT_THAT(describe(OutboxFold::outbox(log, {})),
              ElementsAre("a/p/failed/r2", "b/p/interrupted/r4"));
}

// The ack flag does not set the line apart: with status delivered it settles the chain and is
// found as its delivered receipt.
TEST(OutboxFoldTest, AcknowledgementAfterAFailureClosesTheChain) {
  DeliveryReceipt ack = delivered("r2", "a", "p", 2, 2000);
  ack.ack = true;
  const std::vector<DeliveryReceipt> log = {failed("r1", "a", "p", 1), ack};
  EXPECT_THAT(OutboxFold::outbox(log, {"a"}), IsEmpty());
  // Guards the dereference on the next line, which needs a value.
  ASSERT_TRUE(OutboxFold::deliveredReceipt("a", "p", log));
  EXPECT_EQ(OutboxFold::deliveredReceipt("a", "p", log)->receiptId, "r2");
}

// Without a bound the last landed line wins by position: r2, although r1 has the higher attempt.
// The bound is inclusive, so 2 still finds r2, while 3 passes over it and walks back to r1.
// Receipt x never matches, being at profile q.
TEST(OutboxFoldTest, DeliveredReceiptHonoursNotBeforeAndKeepsWalkingBack) {
  const std::vector<DeliveryReceipt> log = {
      delivered("r1", "a", "p", 3), delivered("r2", "a", "p", 2), delivered("x", "a", "q", 9)};
  EXPECT_EQ(OutboxFold::deliveredReceipt("a", "p", log)->receiptId, "r2");
  EXPECT_EQ(OutboxFold::deliveredReceipt("a", "p", 2, log)->receiptId, "r2");
  EXPECT_EQ(OutboxFold::deliveredReceipt("a", "p", 3, log)->receiptId, "r1");
  EXPECT_FALSE(OutboxFold::deliveredReceipt("a", "p", 4, log));
  EXPECT_FALSE(OutboxFold::deliveredReceipt("A", "p", log)) << "ids compare case-sensitively";
}

// The answer hangs on the highest attempt number and not on the last line. In the recovery case
// the last line lands attempt 1, but attempt 2 is still open, so the answer is false.
TEST(OutboxFoldTest, NewestAttemptLandedFollowsTheHighestAttemptNumber) {
  struct Case {
    const char* name;
    std::vector<DeliveryReceipt> log;
    bool landed;
  };
  const std::vector<Case> cases = {
      {"single landing", {intent("r1", "a", "p", 1), delivered("r1", "a", "p", 1)}, true},
      {"later failed update", {delivered("r1", "a", "p", 1), failed("r2", "a", "p", 2)}, false},
      {"later open attempt", {delivered("r1", "a", "p", 1), intent("r2", "a", "p", 2)}, false},
      {"landing at the top after a failure",
       {failed("r1", "a", "p", 1), delivered("r2", "a", "p", 2)},
       true},
      {"recovery closing an older attempt",
       {intent("r1", "a", "p", 1), intent("r2", "a", "p", 2), delivered("r1", "a", "p", 1)},
       false},
      {"only failures", {failed("r1", "a", "p", 1)}, false},
      {"other chain landed", {delivered("r1", "a", "q", 1)}, false},
  };
  for (const auto& c : cases) {
    // Each log is asked through both the single chain query and the set of chains, which must
    // agree.
    EXPECT_EQ(OutboxFold::newestAttemptLanded("a", "p", c.log), c.landed) << c.name;
    EXPECT_EQ(OutboxFold::chainsWhoseNewestAttemptLanded(c.log).contains(DeliveryKey{"a", "p"}),
              c.landed)
        << c.name;
  }
}

// An artifact that has landed at A is still withheld from the delivered ids while its chain at B
// is owed.
TEST(OutboxFoldTest, ArtifactOwedAtOneProfileIsNotDeliveredAlthoughItLandedAtAnother) {
  std::vector<DeliveryReceipt> log = {delivered("r1", "a", "A"), failed("r2", "a", "B")};
  EXPECT_THAT(describe(OutboxFold::outbox(log, {"a"})), ElementsAre("a/B/failed/r2"));
  EXPECT_THAT(OutboxFold::deliveredArtifactIds(log), IsEmpty());

  // The retry at B has an id of its own; it settles the chain by artifact and profile, not by
  // matching r2.
  log.push_back(delivered("r3", "a", "B", 2, 3000));
  EXPECT_THAT(OutboxFold::deliveredArtifactIds(log), UnorderedElementsAre("a"));
}

// Journalled chains and never attempted artifacts are merged into one order instead of two groups,
// so a1x falls between a1 and a2. Within a1, p1 precedes p2 although p2 was written first.
TEST(OutboxFoldTest, OutboxSortsByArtifactThenProfileWithAbsentProfileFirst) {
  const std::vector<DeliveryReceipt> log = {failed("r1", "a2", "p1"), failed("r2", "a1", "p2"),
                                            intent("r3", "a1", "p1")};
  EXPECT_THAT(describe(OutboxFold::outbox(log, {"a3", "a1x"})),
              ElementsAre("a1/p1/interrupted/r3", "a1/p2/failed/r2", "a1x/-/never_attempted/-",
                          "a2/p1/failed/r1", "a3/-/never_attempted/-"));
}

// Lines are not merged by id: r1 appears as its intent and again as its failure. r2 is left out
// for its profile q.
TEST(OutboxFoldTest, AttemptsKeepsEveryLineOfTheChainInOrder) {
  const std::vector<DeliveryReceipt> log = {intent("r1", "a", "p"), intent("r2", "a", "q"),
                                            failed("r1", "a", "p"), intent("r3", "a", "p", 2)};
  EXPECT_THAT(ids(OutboxFold::attempts("a", "p", log)), ElementsAre("r1", "r1", "r3"));
}

TEST(OutboxFoldTest, OutboxReasonParsesExactlyItsRawValues) {
  for (auto reason :
       {OutboxReason::failed, OutboxReason::neverAttempted, OutboxReason::interrupted}) {
    EXPECT_EQ(parseOutboxReason(rawValue(reason)), reason);
  }
  // The enumerator's spelling neverAttempted is refused, since the raw text is never_attempted. A
  // change of case or a trailing space is refused as well.
  for (const char* bad : {"", "Failed", "neverAttempted", "interrupted "}) {
    EXPECT_FALSE(parseOutboxReason(bad)) << bad;
  }
}

}  // namespace
}  // namespace klovi::delivery
