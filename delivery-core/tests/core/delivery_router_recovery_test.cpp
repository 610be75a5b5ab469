// Recovery of interrupted attempts through a router over an in-memory state
// folder: which intents stay open and why, how each probe answer closes an
// intent, the claim check, and chains with several open intents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/delivery/core/profile_fingerprint.h"
#include "support/receipt_factory.h"
#include "support/router_fixture.h"
#include "support/router_printers.h"

namespace klovi::delivery {

// Seeds a ledger with open intents, scripts what the probe connector will answer, then runs a
// router's recovery and compares the reports, and often the ledger and the recorded probe
// requests, with what is expected. Profiles reach the router through a lookup over the fixture's
// map, so a test can drop or alter one after its intent was built. Faults, lock checks and
// connector callbacks are armed before recovery starts. The printer stands in the namespace of the
// report type, outside the unnamed one, because GoogleTest finds it by argument-dependent lookup
// when a comparison fails.
inline void PrintTo(const DestinationRouter::RecoveryReport& r, std::ostream* os) {
  *os << "{intent " << r.intent.receiptId << ", " << rawValue(r.resolution);
  printReceiptAndError(r.receipt, r.error, os);
  *os << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Report = DestinationRouter::RecoveryReport;
using testing::delivered;
using testing::intent;
using testing::makeArtifact;
using testing::makeProfile;
using testing::ProbeConnector;

// Fills only the "path" entry of the external reference and leaves the rest at defaults, so two
// placements for the same path carry equal references. The claim check test relies on that.
DeliveryPlacement placementAt(const std::string& path) {
  DeliveryPlacement placement;
  placement.externalRef.emplace("path", JSONValue::string(path));
  return placement;
}

// Adds the caller's side of recovery to the router fixture. The base is constructed first, so the
// map's initializer can already copy `profile_`; later edits to the map leave `profile_` itself
// untouched.
class RecoveryTest : public testing::RouterFixture {
 protected:
  // Profiles the caller currently has, by id.
  std::map<std::string, DestinationProfile> profiles_{{"P1", profile_}};

  // For recoveries that are expected to run. If the call as a whole fails, this records a test
  // failure and returns an empty list, so callers need not check for an error. A test that expects
  // failure has to call the router directly.
  std::vector<Report> recover(const DestinationRouter& router) {
    auto reports =
        router.recoverInterrupted([this](std::string_view id) -> std::optional<DestinationProfile> {
          // The map's default comparator takes only std::string keys, hence the copy of the view.
          const auto found = profiles_.find(std::string(id));
          if (found == profiles_.end()) return std::nullopt;
          return found->second;
        });
    // The streamed message is evaluated only when the expectation fails, so error() is not touched
    // on a successful result.
    EXPECT_TRUE(reports) << reports.error().message;
    return reports ? *reports : std::vector<Report>{};
  }

  // An intent of A1 at P1 as the router journals it, fingerprint included.
  DeliveryReceipt openIntent(std::string id = "I1", int64_t attempt = 1) {
    DeliveryReceipt r = intent(std::move(id), "A1", "P1", attempt, kStart - 100);
    // Taken from `profile_`, not from the map entry, so a test that edits `profiles_["P1"]` gives
    // the router a profile that no longer matches the intent.
    r.profileFingerprint = ProfileFingerprint::fingerprint(profile_);
    return r;
  }
};

// Each case must yield a report with a reason but no receipt, and leave the ledger as it was, so
// the intent is still open for a later recovery.
TEST_F(RecoveryTest, UndecidableIntentsStayOpenWithTheirReason) {
  store(artifact_);
  const DeliveryError unavailable(DeliveryErrorClass::network, "vault offline");
  struct Case {
    const char* name;
    std::function<void(DeliveryReceipt&)> setUp;
    DeliveryError error;
  };
  const std::vector<Case> cases = {
      {"profile gone", [this](DeliveryReceipt&) { profiles_.clear(); },
       DeliveryError(DeliveryErrorClass::config, "profile P1 no longer exists; cannot reconcile",
                     false)},
      {"connector type changed",
       [this](DeliveryReceipt&) { profiles_["P1"].connector = ConnectorType::obsidian; },
       DeliveryError(DeliveryErrorClass::config,
                     "profile P1 is now obsidian, but the attempt was made against fake; cannot "
                     "reconcile",
                     false)},
      {"profile re-pointed",
       [this](DeliveryReceipt&) {
         // Id and connector type still match here; the fingerprint stored in the intent is what
         // gives the changed folder away.
         profiles_["P1"].config.insert_or_assign("folder_path", JSONValue::string("/elsewhere"));
       },
       DeliveryError(DeliveryErrorClass::config,
                     "profile P1 was re-pointed after this attempt was journalled; cannot "
                     "reconcile against the new destination",
                     false)},
      {"no connector for the type",
       [this](DeliveryReceipt& r) {
         // Intent and profile change type together, so they agree and the type-changed reason does
         // not apply. The fingerprint was taken from the profile before this change, so it is
         // cleared to keep the re-pointed reason out as well.
         r.connector = ConnectorType::markdownFolder;
         r.profileFingerprint.reset();
         profiles_["P1"].connector = ConnectorType::markdownFolder;
       },
       DeliveryError(DeliveryErrorClass::config, "no connector for markdown_folder", false)},
      {"artifact gone", [](DeliveryReceipt& r) { r.artifactId = "A9"; },
       DeliveryError(DeliveryErrorClass::notFound, "artifact A9 is gone; cannot reconcile", false)},
      {"probe not authoritative here",
       [this](DeliveryReceipt&) { connector_->authoritative = false; },
       DeliveryError(DeliveryErrorClass::permission,
                     "this process cannot reach fake to check whether the attempt landed; "
                     "leaving it open for the Klovi app to reconcile",
                     true)},
      {"destination unavailable",
       [&](DeliveryReceipt&) { connector_->probes = {DeliveryProbe::unavailable(unavailable)}; },
       unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases clear the profiles or change the connector's flags and answers, so both are renewed
    // each time. The router is built further down, after the case's changes, and so works with
    // this connector.
    connector_ = std::make_shared<ProbeConnector>();
    profiles_ = {{"P1", profile_}};
    (void)mem_.unlink(env_.receiptsPath());  // a fresh ledger per case; none the first time
    DeliveryReceipt open = openIntent();
    // Must run before the line is journalled: some cases edit the receipt itself, and the report
    // is later compared with this same object.
    c.setUp(open);
    journalLine(open);
    const auto before = ledgerLines();
    auto router = makeRouter();

    EXPECT_THAT(recover(router), ElementsAre(Report{open, RecoveryResolution::indeterminate,
                                                    std::nullopt, c.error}));
    EXPECT_EQ(ledgerLines(), before);
  }
}

// Here the probe does answer, and every answer, even "cannot tell", adds a closing line. The cases
// check that line as a whole receipt, so a field wrongly kept or dropped also fails the test.
TEST_F(RecoveryTest, ProbeAnswersCloseTheIntentUnderItsOwnReceiptId) {
  store(artifact_);
  connector_->version = 7;
  DeliveryPlacement landed = placementAt("/notes/Standup.md");
  landed.fallback = "inbox";
  landed.reidentified = true;
  struct Case {
    const char* name;
    DeliveryProbe probe;
    RecoveryResolution resolution;
    std::optional<DeliveryError> error;  // absent: closed as delivered
  };
  // An indeterminate resolution does not mean the intent stays open: "cannot tell" closes it as
  // failed with a conflict, whereas an unavailable destination in the test above writes nothing.
  const std::vector<Case> cases = {
      {"not delivered", DeliveryProbe::notDelivered(), RecoveryResolution::probedNotDelivered,
       DeliveryError(DeliveryErrorClass::cancelled,
                     "interrupted before the destination was written; safe to retry", true)},
      {"cannot tell", DeliveryProbe::indeterminate(), RecoveryResolution::indeterminate,
       DeliveryError(DeliveryErrorClass::conflict,
                     "interrupted with an unknown outcome; the note may or may not have landed "
                     "— check the target: `klovi delivery ack` if it landed, re-deliver with "
                     "--force if not",
                     false)},
      {"delivered", DeliveryProbe::delivered(landed), RecoveryResolution::probedDelivered,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)mem_.unlink(env_.receiptsPath());  // a fresh ledger per case; none the first time
    // Attempt 3 with prior receipt F2 gives the closing line values that differ from a first
    // attempt's, so losing them would show. Neither F2 nor the earlier attempts are in the ledger.
    DeliveryReceipt open = openIntent("I1", 3);
    open.operation = DeliveryOperation::append;
    open.targetHint = TargetHint{.notePath = "Daily.md", .anchorMarker = {}, .folder = {}};
    open.priorReceiptId = "F2";
    // This is an append, so the probe must go to the hinted Daily.md. The expected request below
    // would differ if this path leaked into it.
    open.chosenPath = "/unused";
    journalLine(open);
    connector_->probes = {c.probe};
    advance(5);
    auto router = makeRouter();

    const auto reports = recover(router);

    // Starting from a copy states the rule: whatever is not changed below, such as receipt id I1,
    // attempt 3, prior F2, operation and target hint, carries over from the intent.
    DeliveryReceipt line = open;
    // A probed intent is closed with the version of the connector that answered, 7 here, not the
    // one the intent was journalled with.
    line.connectorVersion = 7;
    line.completedAt = now();
    line.recovery = c.resolution;
    // The fingerprint and the chosen path stay on the intent's line and are not repeated on the
    // closing one.
    line.profileFingerprint.reset();
    line.chosenPath.reset();
    if (c.error) {
      line.status = DeliveryStatus::failed;
      line.error = c.error;
    } else {
      line.status = DeliveryStatus::delivered;
      line.externalRef = landed.externalRef;
      line.fallback = landed.fallback;
      line.reidentified = landed.reidentified;
    }
    // The report's own error is empty even when the intent closes as failed; that failure is
    // carried inside the receipt.
    EXPECT_THAT(reports, ElementsAre(Report{open, c.resolution, line, std::nullopt}));
    EXPECT_EQ(journal().back(), line);
    EXPECT_THAT(OutboxFold::openIntents(journal()), IsEmpty());
    // The connector is shared by all three cases, so its requests pile up and only the last
    // belongs to this one. The assertion guards back() against an empty list.
    ASSERT_FALSE(connector_->probeRequests.empty());
    DeliveryRequest expected;
    expected.operation = DeliveryOperation::append;
    expected.targetHint.notePath = "Daily.md";
    EXPECT_EQ(connector_->probeRequests.back(), expected);
  }
}

// D0, a landing of artifact B7, already holds /notes/Standup.md. The probe for A1 finds a landing
// at that same path, which may be B7's, so recovery must not count it as A1's.
TEST_F(RecoveryTest, CreateIsProbedAtItsChosenPathAndAClaimedLandingStaysUndecided) {
  store(artifact_);
  DeliveryReceipt other = delivered("D0", "B7", "P1");
  other.externalRef = placementAt("/notes/Standup.md").externalRef;
  journalLine(other);
  DeliveryReceipt open = openIntent();
  open.chosenPath = "/notes/Standup.md";
  journalLine(open);
  connector_->probes = {DeliveryProbe::delivered(placementAt("/notes/Standup.md"))};
  auto router = makeRouter();

  const auto reports = recover(router);

  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].resolution, RecoveryResolution::indeterminate);
  // Undecided, yet closed: a receipt exists and is marked failed, unlike the intents that are left
  // open without one.
  ASSERT_TRUE(reports[0].receipt);
  EXPECT_EQ(reports[0].receipt->status, DeliveryStatus::failed);
  EXPECT_EQ(reports[0].receipt->error,
            DeliveryError(DeliveryErrorClass::conflict,
                          "a landing at this path is already claimed by an earlier attempt; "
                          "cannot tell whether this one also wrote — check the note: `klovi "
                          "delivery ack` if it landed, re-deliver with --force if not",
                          false));
  ASSERT_EQ(connector_->probeRequests.size(), 1u);
  EXPECT_EQ(connector_->probeRequests[0].operation, DeliveryOperation::create);
  EXPECT_EQ(connector_->probeRequests[0].targetHint.notePath, "/notes/Standup.md");
  EXPECT_FALSE(connector_->probeRequests[0].force);
}

// Same set-up as the path test, with B7 already holding page-1, but the connector now declares
// that its evidence identifies the artifact. The other chain's claim is then ignored and A1 closes
// as delivered.
TEST_F(RecoveryTest, ClaimsOfOtherChainsDoNotCountWhenTheEvidenceIdentifiesTheArtifact) {
  store(artifact_);
  DeliveryReceipt other = delivered("D0", "B7", "P1");
  other.externalRef = JSONValue::Object{{"page", JSONValue::string("page-1")}};
  journalLine(other);
  journalLine(openIntent());
  connector_->claim = "page";
  connector_->evidenceIdentifiesArtifact = true;
  DeliveryPlacement page;
  page.externalRef.emplace("page", JSONValue::string("page-1"));
  connector_->probes = {DeliveryProbe::delivered(page)};
  auto router = makeRouter();

  const auto reports = recover(router);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].resolution, RecoveryResolution::probedDelivered);
  EXPECT_EQ(reports[0].receipt->status, DeliveryStatus::delivered);

  // Within its own chain the same claim does count.
  ASSERT_TRUE(mem_.unlink(env_.receiptsPath()));
  // The ledger was removed, so D0 is gone and only A1's own chain remains. The same router is used
  // again and has to see the new contents.
  DeliveryReceipt earlier = delivered("D1", "A1", "P1");
  earlier.externalRef = page.externalRef;
  journalLine(earlier);
  journalLine(openIntent("I2", 2));
  // Attempt 1's landing does not settle attempt 2 from the journal, so it is
  // probed; the probe finds the very landing attempt 1 already claims.
  EXPECT_THAT(recover(router), ElementsAre(::testing::Field(&Report::resolution,
                                                            RecoveryResolution::indeterminate)));
  // One probe from each of the two recoveries; the connector was not replaced in between.
  EXPECT_EQ(connector_->probeRequests.size(), 2u);
}

// I1 is probed and landed. I2 carries the same attempt number, 1, so that landing settles it too.
// I3 is attempt 2, which the landing does not cover, so it gets a probe of its own.
TEST_F(RecoveryTest, LaterIntentsOfALandedChainCloseFromTheJournal) {
  store(artifact_);
  journalLine(openIntent("I1", 1));
  journalLine(openIntent("I2", 1));  // a duplicate attempt number
  journalLine(openIntent("I3", 2));
  // Answers are used in order: the first goes to I1 and the second to I3, because I2 asks for
  // none.
  connector_->probes = {DeliveryProbe::delivered(placementAt("/notes/a.md")),
                        DeliveryProbe::notDelivered()};
  connector_->askAbout = {{"A1", "P1"}};
  auto router = makeRouter();

  const auto reports = recover(router);

  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].resolution, RecoveryResolution::probedDelivered);
  EXPECT_EQ(reports[1].resolution, RecoveryResolution::probedDelivered);
  ASSERT_TRUE(reports[1].receipt);
  EXPECT_EQ(reports[1].receipt->receiptId, "I2");
  // I2 takes over the reference of I1's landing, having no probe result to draw on.
  EXPECT_EQ(reports[1].receipt->externalRef, placementAt("/notes/a.md").externalRef);
  EXPECT_EQ(reports[1].receipt->connectorVersion, 1) << "closed from the journal: intent's version";
  EXPECT_EQ(reports[2].resolution, RecoveryResolution::probedNotDelivered);
  EXPECT_EQ(connector_->probeRequests.size(), 2u) << "I2 was settled without a probe";
  // Released once at the end, over the journal with every recovery line:
  // the newest attempt (I3) did not land.
  EXPECT_THAT(connector_->releaseAnswers, ElementsAre(ElementsAre(false)));
  EXPECT_THAT(OutboxFold::openIntents(journal()), IsEmpty());
}

TEST_F(RecoveryTest, UnwrittenRecoveryLineLeavesTheIntentOpenAndTheRestGoOn) {
  store(artifact_);
  store(makeArtifact("A2"));
  journalLine(openIntent("I1"));
  // Another artifact means another chain, so nothing about I1 can settle or block this intent.
  // Both lines are written before the fault is armed, which leaves the failure to hit the router's
  // own write.
  DeliveryReceipt second = intent("I2", "A2", "P1");
  journalLine(second);
  connector_->probes = {DeliveryProbe::notDelivered()};
  // The first recovery line fails to write; the second goes through.
  fs_.failNth(platform::FaultInjectingFileSystem::Op::write, ENOSPC);
  auto router = makeRouter();

  const auto reports = recover(router);

  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FALSE(reports[0].receipt);
  EXPECT_EQ(reports[0].resolution, RecoveryResolution::indeterminate)
      << "an unwritten recovery line settles nothing";
  // The write failure is reported beside the intent, not in a receipt, and the probe's "not
  // delivered" answer is not passed on as the resolution.
  ASSERT_TRUE(reports[0].error);
  EXPECT_EQ(reports[0].error->errorClass, DeliveryErrorClass::io);
  EXPECT_TRUE(reports[1].receipt);
  const auto open = OutboxFold::openIntents(journal());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].receiptId, "I1");
}

TEST_F(RecoveryTest, ProbesAndReleasesRunWhileTheDeliveryLockIsHeld) {
  store(artifact_);
  journalLine(openIntent());
  connector_->probes = {DeliveryProbe::delivered(placementAt("/notes/a.md"))};
  // One probe and one release each add an entry, so the two false values expected below show both
  // that the lock was held and that each callback ran once.
  std::vector<bool> freeInside;
  connector_->onProbe = [&] { freeInside.push_back(lockIsFree()); };
  connector_->onRelease = [&] { freeInside.push_back(lockIsFree()); };
  auto router = makeRouter();

  ASSERT_EQ(recover(router).size(), 1u);
  EXPECT_THAT(freeInside, ElementsAre(false, false));
  EXPECT_TRUE(lockIsFree()) << "released afterwards";
}

TEST_F(RecoveryTest, UnreadableJournalFailsTheWholeRecovery) {
  journalLine(openIntent());
  ASSERT_TRUE(env_.receiptStore(mem_).appendLine(
      R"({"artifact_id":"X","receipt_id":"Z","status":"intent","v":3})"));
  const auto before = ledgerLines();
  auto router = makeRouter();
  // Called directly because the helper would count the expected failure against the test. The
  // lookup finds a profile for any id, so a missing profile cannot be the cause.
  auto reports = router.recoverInterrupted(
      [this](std::string_view) -> std::optional<DestinationProfile> { return profile_; });
  ASSERT_FALSE(reports);
  EXPECT_EQ(reports.error().errorClass, DeliveryErrorClass::conflict);
  // The readable intent I1 is neither probed nor closed: one bad line stops recovery before it
  // acts on anything.
  EXPECT_EQ(ledgerLines(), before);
  EXPECT_THAT(connector_->probeRequests, IsEmpty());
}

}  // namespace
}  // namespace klovi::delivery
