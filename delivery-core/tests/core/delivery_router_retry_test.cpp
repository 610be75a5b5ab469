// Retry, acknowledgement, the outbox and journal views, opening a landed note
// and pruning, through a router over an in-memory state folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "support/receipt_factory.h"
#include "support/router_fixture.h"
#include "support/router_printers.h"

namespace klovi::delivery {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Step = FakeConnector::Step;
using testing::delivered;
using testing::failed;
using testing::intent;
using testing::makeArtifact;
using testing::makeProfile;
using testing::ProbeConnector;

// Builds the whole result of a refusal, so a comparison also proves that no receipt came back. The
// last flag stays true although nothing was written: it turns false only when an attempt took
// place and its closing line could not be appended, which a refusal never reaches.
RouterResult refused(DeliveryError error, DeliveryExitCode code) {
  return RouterResult{false, false, std::nullopt, std::move(error), code, true};
}

class RetryTest : public testing::RouterFixture {};

// Every refusal reason is seeded in one journal, each under its own receipt id, so the table below
// can pick a reason by id. Only A1 is stored; that way a refusal about F1's profile cannot be
// mistaken for a missing artifact.
TEST_F(RetryTest, RefusalsWriteNothingAndCarryTheirExitCodes) {
  store(artifact_);
  journalLine(intent("OPEN", "A1", "P1"));
  DeliveryReceipt update = failed("UPD", "A1", "P2");
  update.operation = DeliveryOperation::targetedUpdate;
  journalLine(update);
  // Looks like an ordinary failure except for the recovery mark. The mark alone makes an unforced
  // retry a conflict, because the note may already be at the target.
  DeliveryReceipt unknown = failed("UNK", "A1", "P3");
  unknown.recovery = RecoveryResolution::indeterminate;
  journalLine(unknown);
  journalLine(failed("F1", "A1", "P4"));
  // Points at A9, which is never stored. Its profile matches P4, so the retry passes the profile
  // check and stops only when the artifact is loaded.
  journalLine(failed("GONE", "A9", "P4"));
  const auto before = ledgerLines();

  struct Case {
    const char* name;
    const char* receiptId;
    DestinationProfile profile;
    bool force;
    RouterResult expected;
  };
  // A missing receipt or artifact gives the notFound exit code; the other refusals give
  // invalidProfile, whatever their error class. Two rows pass force on purpose: an open intent and
  // a targeted update stay refused even then, while the unknown outcome is tried unforced because
  // force would let it through.
  const std::vector<Case> cases = {
      {"unknown receipt", "NOPE", makeProfile("P1"), false,
       refused(DeliveryError(DeliveryErrorClass::notFound, "no receipt NOPE", false),
               DeliveryExitCode::notFound)},
      {"open intent", "OPEN", makeProfile("P1"), true,
       refused(DeliveryError(DeliveryErrorClass::conflict,
                             "receipt OPEN is an unfinalized attempt; run `klovi delivery "
                             "recover` to reconcile it before retrying",
                             false),
               DeliveryExitCode::invalidProfile)},
      {"targeted update, even forced", "UPD", makeProfile("P2"), true,
       refused(DeliveryError(DeliveryErrorClass::config,
                             "receipt UPD is a targeted_update; its payload is not stored in "
                             "the receipt, so it cannot be replayed from one — re-run "
                             "`klovi-retry-summary` (or `klovi deliver … --operation "
                             "targeted_update --payload <file>`)",
                             false),
               DeliveryExitCode::invalidProfile)},
      {"unknown outcome, unforced", "UNK", makeProfile("P3"), false,
       refused(DeliveryError(DeliveryErrorClass::conflict,
                             "receipt UNK was interrupted with an unknown outcome; the note may "
                             "already have landed — check the target, then retry with --force "
                             "(or `klovi delivery ack UNK` if it DID land)",
                             false),
               DeliveryExitCode::invalidProfile)},
      {"another profile id", "F1", makeProfile("P9"), false,
       refused(DeliveryError(DeliveryErrorClass::config, "receipt F1 belongs to profile P4 on fake",
                             false),
               DeliveryExitCode::invalidProfile)},
      {"same id, another connector", "F1", makeProfile("P4", ConnectorType::notion), false,
       refused(DeliveryError(DeliveryErrorClass::config, "receipt F1 belongs to profile P4 on fake",
                             false),
               DeliveryExitCode::invalidProfile)},
      {"artifact gone", "GONE", makeProfile("P4"), false,
       refused(DeliveryError(DeliveryErrorClass::notFound, "no artifact A9", false),
               DeliveryExitCode::notFound)},
  };
  auto router = makeRouter();
  for (const Case& c : cases) {
    EXPECT_EQ(router.retry(c.receiptId, c.profile, c.force), c.expected) << c.name;
  }
  // One comparison after the loop covers all the rows: had a single retry appended a line, the
  // ledger would differ from the snapshot taken before the router existed.
  EXPECT_EQ(ledgerLines(), before);
  EXPECT_THAT(connector_->receivedRequests(), IsEmpty());
}

// A retry gets only a receipt id, a profile and the force flag. The operation and target must
// therefore come from the journalled receipt, and the note's body from the artifact that the first
// delivery stored.
TEST_F(RetryTest, FailedAttemptIsDeliveredAgainWithItsOperationAndTarget) {
  // The replacement has to happen before makeRouter, which hands the connector to the router. The
  // script answers the first call with a failure and the second with a landing; the forced retry
  // at the end makes a third call, beyond the script, and is expected to land too.
  connector_ = std::make_shared<ProbeConnector>(
      ConnectorType::fake,
      std::vector<Step>{Step::failure(DeliveryErrorClass::network, "down"), Step::delivered()});
  auto router = makeRouter();
  DeliveryRequest append;
  append.operation = DeliveryOperation::append;
  append.targetHint.notePath = "Daily/2026-12-17.md";
  const RouterResult first = router.deliver(artifact_, profile_, append);
  ASSERT_FALSE(first.ok);
  ASSERT_EQ(first.receipt->receiptId, "R1");

  const RouterResult again = router.retry("R1", profile_, false);

  ASSERT_TRUE(again.ok) << ::testing::PrintToString(again);
  EXPECT_EQ(again.exitCode, DeliveryExitCode::ok);
  ASSERT_EQ(connector_->receivedRequests().size(), 2u);
  // Compares the whole request, so the append operation and the note path survived the journal,
  // and force is still false as in the original.
  EXPECT_EQ(connector_->receivedRequests()[1], append);
  const auto lines = journal();
  // Two lines per attempt: R1's intent and failure, then the retry's intent and landing. The retry
  // gets a receipt id of its own and points back to R1, and its closing line repeats the id of the
  // intent it closes.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].status, DeliveryStatus::intent);
  EXPECT_EQ(lines[2].attempt, 2);
  EXPECT_EQ(lines[2].priorReceiptId, "R1");
  EXPECT_EQ(lines[3].receiptId, lines[2].receiptId);

  // The chain has landed: an unforced retry of the old failure is answered
  // from the journal, a forced one starts attempt 3.
  const RouterResult deduped = router.retry("R1", profile_, false);
  EXPECT_TRUE(deduped.deduped);
  EXPECT_EQ(deduped.receipt, lines[3]);
  EXPECT_EQ(journal().size(), 4u);
  EXPECT_TRUE(router.retry("R1", profile_, true).ok);
  // The number follows the highest attempt in the chain, not the receipt named in the call: R1 was
  // attempt 1, but attempt 2 already exists, so the next is 3.
  EXPECT_EQ(journal().back().attempt, 3);
}

// Shows the way out of the open-intent refusal: recovery asks the connector whether the note
// landed, writes a closing line for OPEN, and only then does a retry go through.
TEST_F(RetryTest, OpenAttemptIsRetriedOnceRecoveryClosesIt) {
  store(artifact_);
  journalLine(intent("OPEN", "A1", "P1", 4));
  // The scripted answer to the one probe that recovery makes. A clear "not delivered" leaves the
  // chain failed rather than indeterminate, so the retry below needs no force.
  connector_->probes = {DeliveryProbe::notDelivered()};
  auto router = makeRouter();
  ASSERT_EQ(router.retry("OPEN", profile_, false).exitCode, DeliveryExitCode::invalidProfile);

  // Recovery knows only the profile id from the journal and asks this callback for the profile
  // itself. The id is ignored here because the journal holds a single destination.
  auto reports = router.recoverInterrupted(
      [&](std::string_view) -> std::optional<DestinationProfile> { return profile_; });
  ASSERT_TRUE(reports);
  ASSERT_EQ(reports->size(), 1u);
  EXPECT_EQ((*reports)[0].resolution, RecoveryResolution::probedNotDelivered);

  const RouterResult result = router.retry("OPEN", profile_, false);
  ASSERT_TRUE(result.ok) << ::testing::PrintToString(result);
  const auto lines = journal();
  // The four lines are the seeded intent, recovery's closing line, and the retry's intent and
  // landing. The seeded attempt was 4, so the retry is 5, with OPEN as its prior receipt.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].status, DeliveryStatus::intent);
  EXPECT_EQ(lines[2].priorReceiptId, "OPEN");
  EXPECT_EQ(lines[2].attempt, 5);
}

// After recovery gave up on the outcome, sending again could create a second copy, so the caller
// has to accept that risk with force.
TEST_F(RetryTest, IndeterminateRecoveryIsRetriedOnlyWhenForced) {
  store(artifact_);
  DeliveryReceipt unknown = failed("UNK", "A1", "P1");
  unknown.recovery = RecoveryResolution::indeterminate;
  journalLine(unknown);
  auto router = makeRouter();
  EXPECT_EQ(router.retry("UNK", profile_, false).error->errorClass, DeliveryErrorClass::conflict);
  const RouterResult forced = router.retry("UNK", profile_, true);
  EXPECT_TRUE(forced.ok);
  ASSERT_EQ(connector_->receivedRequests().size(), 1u);
  // The flag is passed on to the connector as well as being used for the router's own check.
  EXPECT_TRUE(connector_->receivedRequests()[0].force);
}

// A connector that hands off cannot deliver in this process, so the router returns the handoff
// error instead of calling it. An unforced retry still looks at the journal first, because the
// chain may have landed elsewhere and then there is nothing left to hand off.
TEST_F(RetryTest, HandedOffRetryAnswersFromTheJournalOrWithTheHandoff) {
  store(artifact_);
  const DeliveryError handoff(DeliveryErrorClass::permission,
                              "only the Klovi app can deliver to apple_notes", true);
  connector_->handoff = handoff;
  journalLine(failed("F1", "A1", "P1"));
  auto router = makeRouter();

  EXPECT_EQ(router.retry("F1", profile_, false),
            refused(handoff, DeliveryExitCode::invalidProfile));

  // The app delivered the chain meanwhile.
  const DeliveryReceipt landed = delivered("D2", "A1", "P1", 2);
  journalLine(landed);
  const RouterResult deduped = router.retry("F1", profile_, false);
  EXPECT_EQ(deduped, (RouterResult{true, true, landed, std::nullopt, DeliveryExitCode::ok, true}));
  // Force skips the answer from the journal, so even a landed chain ends at the handoff again.
  EXPECT_EQ(router.retry("F1", profile_, true), refused(handoff, DeliveryExitCode::invalidProfile));
  EXPECT_THAT(connector_->receivedRequests(), IsEmpty());
  // Both lines were written by the test itself; neither the refusals nor the deduplicated answer
  // added one.
  EXPECT_EQ(journal().size(), 2u);
}

class AckTest : public testing::RouterFixture {};

// An acknowledgement appends a delivered line without calling the connector to deliver. The
// receipt named in the call supplies the operation, target hint and connector version, while the
// chain's latest receipt supplies the number and the link: naming F1 (attempt 1) with F2 (attempt
// 2) on record gives attempt 3 after F2.
TEST_F(AckTest, AcknowledgementClosesAFailedChainAsItsNextAttempt) {
  DeliveryReceipt first = failed("F1", "A1", "P1", 1);
  first.connectorVersion = 3;
  first.operation = DeliveryOperation::append;
  first.targetHint = TargetHint{.notePath = "Inbox.md", .anchorMarker = {}, .folder = {}};
  first.error = DeliveryError(DeliveryErrorClass::network, "down");
  journalLine(first);
  journalLine(failed("F2", "A1", "P1", 2));
  // Moves the clock off kStart so the acknowledgement's timestamps can be told from the ones
  // seeded before it.
  advance(60);
  connector_->askAbout = {{"A1", "P1"}};
  // The connector is told about landed chains while the delivery lock is still held, so the ledger
  // it is asked to compare with cannot change under it through another router.
  connector_->onRelease = [this] { EXPECT_FALSE(lockIsFree()) << "released inside the lock"; };
  auto router = makeRouter();

  const RouterResult result = router.ack("F1", "  superseded_by_later_landing\n");

  DeliveryReceipt expected;
  expected.receiptId = "R1";
  expected.artifactId = "A1";
  expected.profileId = "P1";
  expected.connector = ConnectorType::fake;
  expected.connectorVersion = 3;
  expected.operation = DeliveryOperation::append;
  expected.targetHint = first.targetHint;
  expected.status = DeliveryStatus::delivered;
  expected.attempt = 3;
  expected.priorReceiptId = "F2";
  // No delivery takes place between two clock readings, so both timestamps are the moment of the
  // acknowledgement.
  expected.attemptedAt = expected.completedAt = kStart + 60;
  expected.ack = true;
  expected.ackReason = "superseded_by_later_landing";
  EXPECT_EQ(result,
            (RouterResult{true, false, expected, std::nullopt, DeliveryExitCode::ok, true}));
  EXPECT_EQ(journal().back(), expected);
  // One release took place, and it already saw A1 at P1 as landed. The line must therefore be
  // appended before the connector is told; the other order would answer false.
  EXPECT_THAT(connector_->releaseAnswers, ElementsAre(ElementsAre(true)));
  EXPECT_TRUE(lockIsFree());

  // Landed now: deliveries and a second acknowledgement are answered from it.
  const RouterResult again = router.ack("A1", "twice");
  EXPECT_EQ(again, (RouterResult{true, true, expected, std::nullopt, DeliveryExitCode::ok, true}));
  EXPECT_TRUE(router.deliver(artifact_, profile_, DeliveryRequest{}).deduped);
  EXPECT_EQ(journal().size(), 3u);
}

TEST_F(AckTest, ArtifactIdTargetsItsOnlyChainAndBlankReasonsAreDropped) {
  journalLine(intent("I1", "A1", "P1", 1));
  journalLine(failed("F0", "A2", "P1", 1));
  auto router = makeRouter();

  for (const std::optional<std::string>& reason :
       {std::optional<std::string>{}, std::optional<std::string>{" \t\n "}}) {
    SCOPED_TRACE(reason ? "blank reason" : "no reason");
    // Each pass starts with a fresh ledger, otherwise the second would be answered from the first
    // one's acknowledgement. The lines seeded above make sure there is a file to delete in the
    // first pass.
    ASSERT_TRUE(mem_.unlink(env_.receiptsPath()));
    journalLine(intent("I1", "A1", "P1", 1));
    const RouterResult result = router.ack("A1", reason);
    ASSERT_TRUE(result.ok) << ::testing::PrintToString(result);
    // An open intent can be acknowledged directly, without recovery first: I1 was attempt 1, so
    // the closing line is attempt 2 and names I1 as its prior receipt.
    EXPECT_EQ(result.receipt->priorReceiptId, "I1");
    EXPECT_EQ(result.receipt->attempt, 2);
    EXPECT_EQ(result.receipt->ackReason, std::nullopt);
    // Checks the raw text because a parsed receipt would not show the difference: a blank reason
    // leaves the key out of the line altogether instead of writing it empty.
    EXPECT_NE(ledgerLines().back().find(R"("ack":true)"), std::string::npos);
    EXPECT_EQ(ledgerLines().back().find("ack_reason"), std::string::npos);
  }
}

// An acknowledgement closes exactly one chain, and a chain is one artifact at one destination. A1
// has two of them here, so its artifact id alone does not decide which is meant.
TEST_F(AckTest, UnknownOrAmbiguousTargetsAreRefused) {
  journalLine(failed("X1", "A1", "P2"));
  journalLine(failed("X2", "A1", "P1"));
  journalLine(failed("X3", "A1", "P2", 2));
  auto router = makeRouter();
  const auto before = ledgerLines();

  EXPECT_EQ(router.ack("A7"),
            refused(DeliveryError(DeliveryErrorClass::notFound,
                                  "no receipt or artifact A7 — pass the receipt id from the "
                                  "failure notice or the recording's artifact id (`klovi "
                                  "deliveries list --failed` shows both)",
                                  false),
                    DeliveryExitCode::notFound));
  // Each destination is named by its latest receipt. X3 stands for P2 because it follows X1 there,
  // so X1 is absent from the list although it could still be used as a target.
  EXPECT_EQ(router.ack("A1"),
            refused(DeliveryError(DeliveryErrorClass::config,
                                  "artifact A1 has deliveries to 2 destinations; an attestation "
                                  "closes exactly one, so ack the receipt id of the one you "
                                  "checked: X2, X3",
                                  false),
                    DeliveryExitCode::invalidProfile));
  EXPECT_EQ(ledgerLines(), before);
  // A receipt id picks its chain.
  EXPECT_EQ(router.ack("X1").receipt->attempt, 3);
}

TEST_F(AckTest, FailuresToReadOrAppendWriteNothing) {
  // The largest int64 leaves no room for a next attempt number. The acknowledgement has to be
  // refused instead of wrapping round to a negative number.
  journalLine(failed("F1", "A1", "P1", std::numeric_limits<int64_t>::max()));
  journalLine(failed("F2", "A2", "P1"));
  auto router = makeRouter();
  const auto before = ledgerLines();

  // Compares just the first 38 characters, which is the exact length of the expected text; the
  // wording after it is left open here.
  EXPECT_EQ(router.ack("F1").error->message.substr(0, 38),
            "the attempt counter for artifact A1 is");
  // The fault hits the append itself. Unlike a delivery whose closing line is lost, nothing
  // happened at a destination, so no receipt is returned and the exit code is that of a refusal.
  fs_.failAlways(platform::FaultInjectingFileSystem::Op::write, ENOSPC);
  const RouterResult unwritten = router.ack("F2");
  fs_.clear();
  EXPECT_FALSE(unwritten.ok);
  EXPECT_FALSE(unwritten.receipt);
  EXPECT_EQ(unwritten.exitCode, DeliveryExitCode::invalidProfile);
  EXPECT_EQ(unwritten.error->errorClass, DeliveryErrorClass::io);
  EXPECT_EQ(ledgerLines(), before);

  // A record with a newer version number might belong to the chain being closed. The router cannot
  // tell, so it refuses with a conflict even though F2 itself is readable.
  ASSERT_TRUE(env_.receiptStore(mem_).appendLine(
      R"({"artifact_id":"X","receipt_id":"Z","status":"intent","v":3})"));
  const RouterResult newer = router.ack("F2");
  EXPECT_EQ(newer.error->errorClass, DeliveryErrorClass::conflict);
  EXPECT_EQ(newer.exitCode, DeliveryExitCode::invalidProfile);
  // The one extra line is the newer record appended by the test.
  EXPECT_EQ(ledgerLines().size(), before.size() + 1);
}

// A stored note with no journal line is in the outbox but has no receipt that an acknowledgement
// could name, so the caller supplies the destination.
TEST_F(AckTest, ANeverAttemptedNoteIsClosedAtTheGivenDestination) {
  store(artifact_);
  advance(30);
  auto router = makeRouter();
  ASSERT_EQ(router.outbox()->size(), 1u);

  const RouterResult result = router.ackUnattempted("A1", profile_, " kept elsewhere ");
  DeliveryReceipt expected;
  expected.receiptId = "R1";
  expected.artifactId = "A1";
  expected.profileId = "P1";
  expected.connector = ConnectorType::fake;
  // With no earlier receipt to copy from, the version comes from the registered connector, the
  // operation is create, the attempt is 1 and there is no prior receipt.
  expected.connectorVersion = connector_->connectorVersion();
  expected.operation = DeliveryOperation::create;
  expected.status = DeliveryStatus::delivered;
  expected.attempt = 1;
  expected.attemptedAt = expected.completedAt = kStart + 30;
  expected.ack = true;
  expected.ackReason = "kept elsewhere";
  EXPECT_EQ(result,
            (RouterResult{true, false, expected, std::nullopt, DeliveryExitCode::ok, true}));
  EXPECT_TRUE(router.outbox()->empty());
  EXPECT_TRUE(lockIsFree());

  // Attempted by now (here: the acknowledgement itself): the ordinary rule.
  EXPECT_EQ(router.ackUnattempted("A1", makeProfile("P2")),
            (RouterResult{true, true, expected, std::nullopt, DeliveryExitCode::ok, true}));
  // Not stored at all: nothing to close.
  const auto before = ledgerLines();
  EXPECT_EQ(router.ackUnattempted("A9", profile_),
            refused(DeliveryError(DeliveryErrorClass::notFound, "no receipt or artifact A9", false),
                    DeliveryExitCode::notFound));
  EXPECT_EQ(ledgerLines(), before);
}

class JournalViewTest : public testing::RouterFixture {};

// What is owed depends on the last state of each chain: A1 failed, A2's intent was closed by a
// line with the same receipt id, and A3's intent was never closed and so counts as interrupted.
TEST_F(JournalViewTest, OutboxListsWhatIsOwedAndRefusesAPartialView) {
  store(makeArtifact("A1"));
  store(makeArtifact("A2"));
  store(makeArtifact("A3"));
  journalLine(failed("F1", "A1", "P1"));
  journalLine(intent("I2", "A2", "P1"));
  journalLine(delivered("I2", "A2", "P1"));
  journalLine(intent("I3", "A3", "P1"));
  auto router = makeRouter();

  auto owed = router.outbox();
  ASSERT_TRUE(owed);
  ASSERT_EQ(owed->size(), 2u);
  EXPECT_EQ((*owed)[0].artifactId, "A1");
  EXPECT_EQ((*owed)[0].reason, OutboxReason::failed);
  EXPECT_EQ((*owed)[1].artifactId, "A3");
  EXPECT_EQ((*owed)[1].reason, OutboxReason::interrupted);
  EXPECT_EQ(router.allJournalLines().size(), 4u);
  std::vector<std::string> terminalIds;
  for (const auto& r : router.allReceipts()) terminalIds.push_back(r.receiptId);
  // Intents are left out of the receipts view. I2 appears through its delivered line, while I3 has
  // only its intent and is missing.
  EXPECT_THAT(terminalIds, ElementsAre("F1", "I2"));

  ASSERT_TRUE(env_.receiptStore(mem_).appendLine(
      R"({"artifact_id":"X","receipt_id":"Z","status":"intent","v":3})"));
  auto refusedOutbox = router.outbox();
  ASSERT_FALSE(refusedOutbox);
  EXPECT_EQ(refusedOutbox.error().errorClass, DeliveryErrorClass::conflict);
  // The plain journal view keeps working beside a newer record and leaves that line out, so it
  // still gives 4. The outbox refuses because what it leaves out could change what is owed.
  EXPECT_EQ(router.allJournalLines().size(), 4u);
}

TEST_F(JournalViewTest, OpenTargetChecksTheReceiptBeforeAskingTheConnector) {
  auto router = makeRouter();
  ASSERT_TRUE(router.deliver(artifact_, profile_, DeliveryRequest{}).ok);
  // Journalled by hand because the router has no connector of this type. The receipt matches its
  // profile, so this case gets past the receipt check and fails at the connector lookup.
  DeliveryReceipt markdown = delivered("M1", "A1", "P2");
  markdown.connector = ConnectorType::markdownFolder;
  journalLine(markdown);

  auto opened = router.openTarget("R1", profile_);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->url, "fake://open?ref=fake:A1");

  struct Case {
    const char* receiptId;
    DestinationProfile profile;
    DeliveryError error;
  };
  // A receipt belongs to a profile id together with a connector type. The third row has the right
  // id and the wrong type, and gets the same error as a wrong id.
  const std::vector<Case> cases = {
      {"NOPE", profile_, DeliveryError(DeliveryErrorClass::notFound, "no receipt NOPE", false)},
      {"R1", makeProfile("P2"),
       DeliveryError(DeliveryErrorClass::config, "receipt R1 belongs to profile P1", false)},
      {"R1", makeProfile("P1", ConnectorType::obsidian),
       DeliveryError(DeliveryErrorClass::config, "receipt R1 belongs to profile P1", false)},
      {"M1", makeProfile("P2", ConnectorType::markdownFolder),
       DeliveryError(DeliveryErrorClass::config, "no connector for markdown_folder", false)},
  };
  for (const Case& c : cases) {
    auto refusedOpen = router.openTarget(c.receiptId, c.profile);
    ASSERT_FALSE(refusedOpen) << c.receiptId;
    EXPECT_EQ(refusedOpen.error(), c.error) << c.receiptId;
  }
}

TEST_F(JournalViewTest, PruneDeletesOnlyArtifactsDeliveredEverywhereBeyondKeep) {
  for (const char* id : {"A1", "A2", "A3", "A4"}) {
    store(makeArtifact(id));
    advance(10);  // distinct modification times: A4 is the newest
  }
  // Only A1 and A4 count as delivered everywhere: A2 still has a failure at P2, and A3 has no
  // journal line at all.
  journalLine(delivered("D1", "A1", "P1"));
  journalLine(delivered("D2", "A2", "P1"));
  journalLine(failed("F2", "A2", "P2"));  // still owed at P2
  journalLine(delivered("D4", "A4", "P1"));
  auto router = makeRouter();

  // The number to keep counts fully delivered artifacts only. With 2, both A1 and A4 are kept and
  // nothing goes; were A3 counted too, the two newest would be A3 and A4, and A1 would be deleted.
  auto none = router.pruneDeliveredArtifacts(2);
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
  // With 1, the newer A4 is kept and A1 is the one beyond the limit.
  auto pruned = router.pruneDeliveredArtifacts(1);
  ASSERT_TRUE(pruned);
  EXPECT_THAT(*pruned, ElementsAre("A1"));
  EXPECT_EQ(env_.artifactStore(mem_).listIds(), (std::vector<std::string>{"A2", "A3", "A4"}));

  ASSERT_TRUE(env_.receiptStore(mem_).appendLine(
      R"({"artifact_id":"X","receipt_id":"Z","status":"intent","v":3})"));
  // Keeping 0 would otherwise make A4 a candidate. Deletion cannot be undone, and the unreadable
  // record might say that something is still owed, so the whole prune is refused.
  auto refusedPrune = router.pruneDeliveredArtifacts(0);
  ASSERT_FALSE(refusedPrune);
  EXPECT_EQ(refusedPrune.error().errorClass, DeliveryErrorClass::conflict);
  EXPECT_EQ(env_.artifactStore(mem_).listIds()->size(), 3u);
}

}  // namespace
}  // namespace klovi::delivery
