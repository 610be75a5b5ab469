/*
 * Runs single deliveries through a router over an in-memory state folder and checks three things
 * after each: the returned result, the ledger lines and what the connector was asked to do. A
 * delivery first checks the profile and payload, then works under the delivery lock, where it
 * stores the artifact, appends an intent, calls the connector and appends a closing line. The
 * tests break that path at one step at a time. Faults set on fs_ reach the router, while mem_
 * beneath it gives direct access to the same files. A connector that replaces the default has to
 * be in place before the router is built.
 */
#include "klovi/delivery/core/delivery_router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/delivery/core/profile_fingerprint.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "support/delivery_values.h"
#include "support/receipt_factory.h"
#include "support/router_fixture.h"
#include "support/router_printers.h"
#include "support/test_connector.h"

namespace klovi::delivery {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Step = FakeConnector::Step;
using testing::TestConnector;

// A default request is already an unforced create with no payload; the name only makes the calls
// below readable.
DeliveryRequest create() { return DeliveryRequest{}; }

DeliveryRequest withOperation(DeliveryOperation operation) {
  DeliveryRequest r;
  r.operation = operation;
  return r;
}

// Works on its own copy, so the caller's request stays unforced.
DeliveryRequest forced(DeliveryRequest r) {
  r.force = true;
  return r;
}

// Uses the connector whose hooks let a test set a validation error, a planned path, a fallback and
// an action to run in the middle of a delivery.
class DeliveryRouterTest : public testing::RouterFixtureFor<TestConnector> {};

TEST_F(DeliveryRouterTest, RefusesBeforeTheLockWithoutJournallingOrSaving) {
  connector_->invalid = DeliveryError(DeliveryErrorClass::auth, "token revoked");
  DeliveryRequest createWithPayload = create();
  // Set but empty on purpose: the rule looks at whether a payload is present, not at whether it
  // has any text.
  createWithPayload.payloadMarkdown = "";
  struct Case {
    const char* name;
    DestinationProfile profile;
    DeliveryRequest request;
    DeliveryError error;
  };
  // In the first row the connector's validation error is set as well but cannot show up, because
  // no connector is registered for that type. The second row finds its connector and gets the
  // connector's own error unchanged.
  const std::vector<Case> cases = {
      {"no connector", testing::makeProfile("P1", ConnectorType::markdownFolder), create(),
       DeliveryError(DeliveryErrorClass::config, "no connector for markdown_folder", false)},
      {"invalid profile", profile_, create(),
       DeliveryError(DeliveryErrorClass::auth, "token revoked")},
  };
  auto router = makeRouter();
  for (const auto& c : cases) {
    const RouterResult result = router.deliver(artifact_, c.profile, c.request);
    EXPECT_EQ(result, (RouterResult{false, false, std::nullopt, c.error,
                                    DeliveryExitCode::invalidProfile, true}))
        << c.name;
  }
  EXPECT_FALSE(env_.artifactStore(fs_).exists("A1"));

  // The profile must validate again, otherwise its error would hide the payload refusal.
  connector_->invalid.reset();
  const RouterResult misplaced = router.deliver(artifact_, profile_, createWithPayload);
  EXPECT_EQ(misplaced.error,
            DeliveryError(DeliveryErrorClass::config,
                          "a payload applies only to targeted_update; create takes its body from "
                          "the artifact",
                          false));
  EXPECT_EQ(misplaced.exitCode, DeliveryExitCode::invalidProfile);
  EXPECT_FALSE(env_.artifactStore(fs_).exists("A1"));
  EXPECT_THAT(ledgerLines(), IsEmpty());
  EXPECT_THAT(connector_->receivedRequests(), IsEmpty());

  // The same empty payload is where it belongs on a targeted update.
  DeliveryRequest update = withOperation(DeliveryOperation::targetedUpdate);
  update.payloadMarkdown = "";
  EXPECT_TRUE(router.deliver(artifact_, profile_, update).ok);
}

// The intent is the record that survives a crash during the connector call. It holds what recovery
// needs, and the closing line repeats the attempt under the same receipt id.
TEST_F(DeliveryRouterTest, FirstDeliveryJournalsAnIntentAndItsClosingLine) {
  connector_->plannedPath = "/notes/Standup.md";
  // Time passes only inside the connector call, between the two lines. 2500 ms becomes kStart + 2
  // in completedAt because receipts hold whole seconds, while attemptedAt stays at kStart in both.
  connector_->onDeliver = [this] { clock_.advance(std::chrono::milliseconds(2500)); };
  auto router = makeRouter();

  const RouterResult result = router.deliver(artifact_, profile_, create());

  const auto lines = journal();
  ASSERT_EQ(lines.size(), 2u);
  DeliveryReceipt intent;
  intent.receiptId = "R1";
  intent.artifactId = "A1";
  intent.profileId = "P1";
  intent.connector = ConnectorType::fake;
  intent.connectorVersion = 1;
  intent.operation = DeliveryOperation::create;
  intent.status = DeliveryStatus::intent;
  intent.targetHint = TargetHint{};
  intent.attempt = 1;
  intent.attemptedAt = kStart;
  intent.completedAt = kStart;
  // The fingerprint and the planned path are written to the intent only; both are cleared below
  // for the closing line.
  intent.profileFingerprint = ProfileFingerprint::fingerprint(profile_);
  intent.chosenPath = "/notes/Standup.md";
  EXPECT_EQ(lines[0], intent);

  DeliveryReceipt landed = intent;
  landed.status = DeliveryStatus::delivered;
  landed.completedAt = kStart + 2;
  landed.externalRef = JSONValue::Object{{"ref", JSONValue::string("fake:A1")}};
  landed.profileFingerprint.reset();
  landed.chosenPath.reset();
  EXPECT_EQ(lines[1], landed);

  EXPECT_EQ(result, (RouterResult{true, false, landed, std::nullopt, DeliveryExitCode::ok, true}));
  EXPECT_TRUE(env_.artifactStore(fs_).exists("A1"));
  // Without this the comparison with the first line could pass with no fingerprint on either side.
  ASSERT_TRUE(intent.profileFingerprint);
}

// One landed chain is asked for twice. The plain repeat returns the first receipt and neither
// writes nor calls the connector; the forced one runs a full attempt.
TEST_F(DeliveryRouterTest, RepeatIsAnsweredFromTheJournalAndForceStartsTheNextAttempt) {
  auto router = makeRouter();
  const RouterResult first = router.deliver(artifact_, profile_, create());
  ASSERT_TRUE(first.ok);
  const auto before = ledgerLines();

  const RouterResult again = router.deliver(artifact_, profile_, create());
  EXPECT_EQ(again,
            (RouterResult{true, true, first.receipt, std::nullopt, DeliveryExitCode::ok, true}));
  EXPECT_EQ(ledgerLines(), before);
  EXPECT_EQ(connector_->receivedRequests().size(), 1u);

  const RouterResult second = router.deliver(artifact_, profile_, forced(create()));
  ASSERT_TRUE(second.ok);
  EXPECT_FALSE(second.deduped);
  const auto lines = journal();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].status, DeliveryStatus::intent);
  EXPECT_EQ(lines[2].attempt, 2);
  EXPECT_EQ(lines[2].priorReceiptId, "R1");
  // Both lines of the second attempt carry the link to R1 and the number 2, so either one can be
  // placed in the chain on its own.
  EXPECT_EQ(lines[3].receiptId, lines[2].receiptId);
  EXPECT_EQ(lines[3].priorReceiptId, "R1");
  EXPECT_EQ(lines[3].attempt, 2);
}

// An open intent means that nobody knows whether the note landed. The router refuses to guess and
// leaves the journal as it was until recovery or force settles it.
TEST_F(DeliveryRouterTest, OpenAttemptRefusesItsChainUntilForcedButNotOtherChains) {
  journalLine(testing::intent("CRASHED", "A1", "P1", 1, kStart - 60));
  auto router = makeRouter();

  const RouterResult refused = router.deliver(artifact_, profile_, create());
  EXPECT_EQ(refused, (RouterResult{false, false, std::nullopt,
                                   DeliveryError(DeliveryErrorClass::conflict,
                                                 "artifact A1 has an unfinalized attempt for this "
                                                 "destination; run `klovi delivery recover` to "
                                                 "reconcile it first (or re-deliver with --force "
                                                 "after checking the target)",
                                                 false),
                                   DeliveryExitCode::invalidProfile, true}));
  EXPECT_EQ(journal().size(), 1u);

  // A chain is one artifact at one destination, so the same note to P2 and another note to P1 are
  // both free to go.
  EXPECT_TRUE(router.deliver(artifact_, testing::makeProfile("P2"), create()).ok);
  EXPECT_TRUE(router.deliver(testing::makeArtifact("A2"), profile_, create()).ok);

  // Force passes over the open attempt without closing it first: the new attempt is 1 + 1 and
  // names CRASHED as its prior receipt.
  const RouterResult forcedThrough = router.deliver(artifact_, profile_, forced(create()));
  ASSERT_TRUE(forcedThrough.ok);
  EXPECT_EQ(forcedThrough.receipt->attempt, 2);
  EXPECT_EQ(forcedThrough.receipt->priorReceiptId, "CRASHED");
}

TEST_F(DeliveryRouterTest, AttemptNumbersGrowFromTheHighestInTheChain) {
  // A negative number counts as no attempts. Adding one to -7 would give -6, but the expected next
  // attempt is 1; the link to OLD is kept all the same.
  journalLine(testing::failed("OLD", "A1", "P1", -7));
  auto router = makeRouter();
  const RouterResult negative = router.deliver(artifact_, profile_, create());
  ASSERT_TRUE(negative.ok);
  EXPECT_EQ(negative.receipt->attempt, 1);
  EXPECT_EQ(negative.receipt->priorReceiptId, "OLD");

  // Adding one to the largest int64 would overflow. The check comes before the intent is written,
  // and force does not get round it.
  journalLine(testing::failed("MAX", "A2", "P1", std::numeric_limits<int64_t>::max()));
  const auto before = ledgerLines();
  const RouterResult exhausted =
      router.deliver(testing::makeArtifact("A2"), profile_, forced(create()));
  EXPECT_EQ(exhausted.error,
            DeliveryError(DeliveryErrorClass::conflict,
                          "the attempt counter for artifact A2 is exhausted — no real chain "
                          "reaches this value, so the receipts ledger is corrupt; nothing was "
                          "written",
                          false));
  EXPECT_EQ(exhausted.exitCode, DeliveryExitCode::invalidProfile);
  EXPECT_FALSE(exhausted.receipt);
  EXPECT_EQ(ledgerLines(), before);
}

// The router compares the operation with the connector's capabilities itself. There is no outside
// call that a crash could interrupt, so a single failed line is enough and no intent precedes it.
TEST_F(DeliveryRouterTest, UnsupportedOperationJournalsOneFailedLineWithoutCallingTheConnector) {
  auto narrow = std::make_shared<TestConnector>(ConnectorType::fake, std::vector<Step>{},
                                                CapabilitySet{DeliveryCapability::create});
  // Echoes the error class, so the fallback text in the journal proves that the router consulted
  // the connector's hook with this very error.
  narrow->fallback = [](const DeliveryError& e) -> std::optional<std::string> {
    return std::string(rawValue(e.errorClass));
  };
  auto router = makeRouter({narrow});
  DeliveryRequest update = withOperation(DeliveryOperation::targetedUpdate);
  update.payloadMarkdown = "## Summary";

  const RouterResult result = router.deliver(artifact_, profile_, update);

  const DeliveryError expected(DeliveryErrorClass::unsupportedOperation,
                               "fake does not support targeted_update", false);
  const auto lines = journal();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, DeliveryStatus::failed);
  EXPECT_EQ(lines[0].error, expected);
  EXPECT_EQ(lines[0].fallback, "unsupported_operation");
  // The same moment stands for start and end because nothing ran between them, and the line has no
  // fingerprint since that belongs to intents.
  EXPECT_EQ(lines[0].attemptedAt, lines[0].completedAt);
  EXPECT_FALSE(lines[0].profileFingerprint);
  // The exit code is deliveryFailed, not invalidProfile: the attempt is on record with a receipt,
  // unlike the refusals made before anything is journalled.
  EXPECT_EQ(result, (RouterResult{false, false, lines[0], expected,
                                  DeliveryExitCode::deliveryFailed, true}));
  EXPECT_THAT(narrow->receivedRequests(), IsEmpty());
}

TEST_F(DeliveryRouterTest, ConnectorFailureIsJournalledWithItsFallback) {
  // The last argument is the connector's version; 4 differs from the default connector's 1, so the
  // receipt must have taken it from this connector.
  auto notes = std::make_shared<TestConnector>(
      ConnectorType::appleNotes,
      std::vector<Step>{Step::failure(DeliveryErrorClass::permission,
                                      "Apple Notes delivery runs inside the Klovi app — open "
                                      "Klovi to finish it")},
      FakeConnector::allOperations(), 4);
  // Gives a fallback for permission errors only. The hook may return nothing, and then the receipt
  // has no fallback.
  notes->fallback = [](const DeliveryError& e) -> std::optional<std::string> {
    if (e.errorClass == DeliveryErrorClass::permission) return "klovi_app";
    return std::nullopt;
  };
  auto router = makeRouter({notes});
  const RouterResult result =
      router.deliver(artifact_, testing::makeProfile("notes", ConnectorType::appleNotes), create());

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.exitCode, DeliveryExitCode::deliveryFailed);
  ASSERT_TRUE(result.receipt);
  EXPECT_EQ(result.receipt->fallback, "klovi_app");
  EXPECT_EQ(result.receipt->connector, ConnectorType::appleNotes);
  EXPECT_EQ(result.receipt->connectorVersion, 4);
  // The error is returned twice, on the result and inside the receipt, and the returned receipt
  // equals the journalled line.
  EXPECT_EQ(result.error, result.receipt->error);
  EXPECT_EQ(journal().back(), *result.receipt);
  // A failed chain is owed, not open.
  EXPECT_THAT(OutboxFold::openIntents(journal()), IsEmpty());
}

// The newer record concerns an unrelated artifact, yet it blocks this delivery as well. Its
// content cannot be relied on, so the router cannot know which chains it affects.
TEST_F(DeliveryRouterTest, LedgerWithANewerRecordRefusesEveryDelivery) {
  ASSERT_TRUE(env_.receiptStore(fs_).appendLine(
      R"({"artifact_id":"X","receipt_id":"Z","status":"intent","v":3})"));
  auto router = makeRouter();
  const RouterResult result = router.deliver(artifact_, profile_, create());
  EXPECT_EQ(result, (RouterResult{false, false, std::nullopt,
                                  DeliveryError(DeliveryErrorClass::conflict,
                                                "receipts: 1 record(s) written by a newer Klovi; "
                                                "refusing to act on a partial view",
                                                false),
                                  DeliveryExitCode::invalidProfile, true}));
  // Only the record the test appended; the refusal came before any intent.
  EXPECT_EQ(ledgerLines().size(), 1u);
  EXPECT_THAT(connector_->receivedRequests(), IsEmpty());
}

// A crash in the middle of an append leaves text with no line end. Appending straight after it
// would join the new intent to the torn text and make both unreadable, so the fragment has to go
// first.
TEST_F(DeliveryRouterTest, TornLastLineFromACrashIsCutNeitherGluedNorKept) {
  ASSERT_TRUE(mem_.createDirectories(env_.deliveryDir(), 0700));
  const std::string torn = R"({"artifact_id":"A9","receipt_id":"TORN","sta)";
  {
    // Written past the receipt store, whose own append would finish the line.
    auto file = mem_.open(env_.receiptsPath(), {.write = true, .create = true});
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->write(torn));
  }
  auto router = makeRouter();
  ASSERT_TRUE(router.deliver(artifact_, profile_, create()).ok);

  const auto lines = ledgerLines();
  // Just the intent and the landing. The second check also rules out that the fragment was given a
  // line end and kept as a line of its own.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(torn)));
  const auto journalled = journal();
  ASSERT_EQ(journalled.size(), 2u);
  EXPECT_EQ(journalled[0].status, DeliveryStatus::intent);
  EXPECT_EQ(journalled[1].status, DeliveryStatus::delivered);
}

// The worst moment for a write to fail: the note has landed, but the ledger cannot say so. The
// intent stays as the only trace and blocks the chain until recovery.
TEST_F(DeliveryRouterTest, UnappendedClosingLineLeavesTheIntentOpen) {
  // The fault is switched on inside the connector call, after the intent was written, so it can
  // hit only the closing line.
  connector_->onDeliver = [this] {
    fs_.failAlways(platform::FaultInjectingFileSystem::Op::write, ENOSPC);
  };
  auto router = makeRouter();

  const RouterResult result = router.deliver(artifact_, profile_, create());

  // The result is not ok although its receipt says delivered. Callers tell this case by
  // receiptPersisted being false, and the error is that of the failed append, not the connector's.
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.receiptPersisted);
  EXPECT_EQ(result.exitCode, DeliveryExitCode::deliveryFailed);
  ASSERT_TRUE(result.receipt);
  EXPECT_EQ(result.receipt->status, DeliveryStatus::delivered);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->errorClass, DeliveryErrorClass::io);
  EXPECT_THAT(result.error->message,
              ::testing::StartsWith("receipts: /state/delivery/receipts.jsonl"));

  // The fault would otherwise stay on for the rest of the test, including the delivery at the end.
  fs_.clear();
  const auto lines = journal();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, DeliveryStatus::intent);
  EXPECT_EQ(lines[0].receiptId, result.receipt->receiptId);
  // The chain now waits for recovery.
  EXPECT_EQ(router.deliver(artifact_, profile_, create()).error->errorClass,
            DeliveryErrorClass::conflict);
}

// The intent must be on disk before the connector runs; otherwise a crash could leave a delivered
// note that the ledger knows nothing about.
TEST_F(DeliveryRouterTest, UnjournalledIntentNeverReachesTheConnector) {
  // The artifact's file is already there, so the first write is the intent.
  ASSERT_TRUE(env_.artifactStore(fs_).save(artifact_));
  fs_.failNth(platform::FaultInjectingFileSystem::Op::write, EIO);
  auto router = makeRouter();
  const RouterResult result = router.deliver(artifact_, profile_, create());
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.receipt);
  // Stays true because no attempt was made, so there is no outcome that went unrecorded.
  EXPECT_TRUE(result.receiptPersisted);
  EXPECT_EQ(result.exitCode, DeliveryExitCode::invalidProfile);
  EXPECT_EQ(result.error->errorClass, DeliveryErrorClass::io);
  EXPECT_THAT(connector_->receivedRequests(), IsEmpty());
  EXPECT_THAT(ledgerLines(), IsEmpty());
}

TEST_F(DeliveryRouterTest, ArtifactStoreRefusalsCarryTheirExitCodes) {
  auto router = makeRouter();
  // Dots are within the allowed set, so the slash is what makes this id invalid. A bad id is a
  // usage error, unlike the content conflict below.
  const RouterResult badId = router.deliver(testing::makeArtifact("../etc"), profile_, create());
  EXPECT_EQ(badId.exitCode, DeliveryExitCode::usage);
  ASSERT_TRUE(badId.error);
  EXPECT_EQ(badId.error->errorClass, DeliveryErrorClass::config);
  EXPECT_EQ(badId.error->message,
            "invalid artifact id: contains characters outside [A-Za-z0-9._-]");

  ASSERT_TRUE(router.deliver(artifact_, profile_, create()).ok);
  // Different content under an id that exists is the store's conflict.
  const RouterResult changed = router.deliver(testing::makeArtifact("A1", "# Other\n"),
                                              testing::makeProfile("P2"), create());
  EXPECT_EQ(changed.exitCode, DeliveryExitCode::invalidProfile);
  EXPECT_EQ(changed.error,
            DeliveryError(DeliveryErrorClass::conflict,
                          "artifact A1 already exists with different content", false));
  // Both lines belong to the one good delivery; the two refusals added none.
  EXPECT_EQ(journal().size(), 2u);
}

TEST_F(DeliveryRouterTest, LaterConnectorOfATypeReplacesTheEarlier) {
  auto first = std::make_shared<TestConnector>(ConnectorType::fake, std::vector<Step>{},
                                               CapabilitySet{DeliveryCapability::create});
  auto second = std::make_shared<TestConnector>(ConnectorType::fake, std::vector<Step>{},
                                                CapabilitySet{DeliveryCapability::append});
  // The null entry checks that the router skips it instead of calling through it. The capabilities
  // of the two real ones do not overlap, so the answer shows which one was kept.
  auto router = makeRouter({first, nullptr, second});
  EXPECT_EQ(router.capabilities(profile_), CapabilitySet{DeliveryCapability::append});
  // No connector for the type gives no value, which differs from a connector with an empty set of
  // capabilities.
  EXPECT_EQ(router.capabilities(testing::makeProfile("x", ConnectorType::notion)), std::nullopt);

  // The earlier connector supports create only and would have failed this with an unsupported
  // operation.
  EXPECT_TRUE(router.deliver(artifact_, profile_, withOperation(DeliveryOperation::append)).ok);
  EXPECT_THAT(first->receivedRequests(), IsEmpty());
  EXPECT_EQ(second->receivedRequests().size(), 1u);
}

// The connector can ask which chains have landed, so that it can let go of what it holds for them.
// It gets the chance before the decision on each delivery and once more after a landing.
TEST_F(DeliveryRouterTest, TellsTheConnectorWhichChainsLandedBeforeAndAfter) {
  journalLine(testing::delivered("OLD", "A0", "P1"));
  // Asked on each release in this order: a chain landed long ago, the one being delivered, and one
  // that never lands.
  connector_->askAbout = {{"A0", "P1"}, {"A1", "P1"}, {"A1", "P2"}};
  auto router = makeRouter();

  ASSERT_TRUE(router.deliver(artifact_, profile_, create()).ok);
  // Deduplicated: released once more before the decision, nothing after.
  ASSERT_TRUE(router.deliver(artifact_, profile_, create()).deduped);

  // The first delivery gives two entries, and A1 at P1 turns from false to true between them. The
  // deduplicated one adds a single entry in which it is true from the start.
  EXPECT_THAT(connector_->releaseAnswers,
              ElementsAre(ElementsAre(true, false, false), ElementsAre(true, true, false),
                          ElementsAre(true, true, false)));
}

// The one release is the one before the decision. A failure lands nothing, so there is no news to
// pass on afterwards.
TEST_F(DeliveryRouterTest, FailedDeliveryIsNotFollowedByARelease) {
  connector_ = std::make_shared<TestConnector>(
      ConnectorType::fake, std::vector<Step>{Step::failure(DeliveryErrorClass::io, "disk")});
  auto router = makeRouter();
  EXPECT_FALSE(router.deliver(artifact_, profile_, create()).ok);
  EXPECT_EQ(connector_->releaseAnswers.size(), 1u);
}

// The lock has to cover the connector call as well; otherwise a second process could see the same
// chain as undelivered and send the note again.
TEST_F(DeliveryRouterTest, ConnectorRunsWhileTheDeliveryLockIsHeld) {
  std::optional<platform::Error> probeError;
  // A failed assertion in here leaves only the lambda, not the test. The check that probeError is
  // set catches that case, as well as a hook that never ran.
  connector_->onDeliver = [&] {
    auto other = mem_.open(env_.lockPath(), {.read = true, .noFollow = true});
    ASSERT_TRUE(other);
    auto taken = (*other)->tryLock();
    ASSERT_FALSE(taken);
    probeError = taken.error();
  };
  auto router = makeRouter();
  ASSERT_TRUE(router.deliver(artifact_, profile_, create()).ok);
  ASSERT_TRUE(probeError);
  // Tells a lock held by someone else from a lock that failed for another reason.
  EXPECT_TRUE(probeError->isWouldBlock());

  // Released afterwards.
  auto after = mem_.open(env_.lockPath(), {.read = true, .noFollow = true});
  ASSERT_TRUE(after);
  EXPECT_TRUE((*after)->tryLock());
}

// Each path is occupied by something that is not a regular file. The router has to report which of
// the two it could not use instead of going on without it.
TEST_F(DeliveryRouterTest, UnusableLockOrLedgerRefusesWithTheirErrors) {
  ASSERT_TRUE(mem_.createDirectories(env_.deliveryDir(), 0755));
  ASSERT_TRUE(mem_.createFifo(env_.lockPath(), 0600));
  auto router = makeRouter();
  const RouterResult lockRefused = router.deliver(artifact_, profile_, create());
  EXPECT_EQ(lockRefused, (RouterResult{false, false, std::nullopt,
                                       DeliveryError(DeliveryErrorClass::io,
                                                     "delivery lock: /state/delivery/"
                                                     ".delivery.lock is not a regular file"),
                                       DeliveryExitCode::invalidProfile, true}));

  // The lock path is cleared first, since a bad lock would stop the delivery before the ledger is
  // looked at.
  ASSERT_TRUE(mem_.unlink(env_.lockPath()));
  ASSERT_TRUE(mem_.createDirectories(env_.receiptsPath(), 0755));
  const RouterResult ledgerRefused = router.deliver(artifact_, profile_, create());
  EXPECT_EQ(ledgerRefused.error,
            DeliveryError(DeliveryErrorClass::io,
                          "receipts: /state/delivery/receipts.jsonl is not a regular file"));
  EXPECT_EQ(ledgerRefused.exitCode, DeliveryExitCode::invalidProfile);
  EXPECT_THAT(connector_->receivedRequests(), IsEmpty());
}

TEST_F(DeliveryRouterTest, ContextCarriesTheRouterClockZoneAndTokens) {
  struct Seen {
    std::chrono::system_clock::time_point now;
    std::string zone;
    std::string token;
  };
  // Declared before the router and its connector because the spy keeps a reference to it and
  // writes into it during the delivery.
  std::optional<Seen> seen;
  // A connector of its own because the context is visible only inside the deliver call. It copies
  // the values out and reports a landing with an empty reference.
  class ContextSpy final : public DestinationConnector {
   public:
    explicit ContextSpy(std::optional<Seen>& seen) : seen_(seen) {}
    ConnectorType type() const override { return ConnectorType::fake; }
    int64_t connectorVersion() const override { return 1; }
    CapabilitySet capabilities() const override { return FakeConnector::allOperations(); }
    ProfileValidation validate(const DestinationProfile&) const override {
      return ProfileValidation::valid();
    }
    DeliveryOutcome deliver(const DeliveryRequest&, const NoteArtifact&, const DestinationProfile&,
                            const DeliveryContext& context) override {
      seen_ = Seen{context.now, context.timeZone.id(), context.randomToken()};
      return DeliveryOutcome::delivered({});
    }
    [[nodiscard]] std::expected<OpenAction, DeliveryError> openTarget(
        const DeliveryReceipt&, const DestinationProfile&) const override {
      return std::unexpected(DeliveryError(DeliveryErrorClass::notFound, "none"));
    }

   private:
    std::optional<Seen>& seen_;
  };
  // The fraction shows two precisions side by side: the connector's context keeps the 750 ms,
  // while the receipt's attemptedAt is cut to kStart.
  clock_.setNow(platform::fromUnixSeconds(kStart) + std::chrono::milliseconds(750));
  // The values are fixed and recognisable, so finding them in the context proves they came from
  // these options and not from defaults. A constant receipt id is enough for a single delivery.
  RouterOptions options;
  options.receiptIdFactory = [] { return std::string("ID"); };
  options.timeZone = *platform::TimeZone::named("Europe/Berlin");
  options.tokenFactory = [] { return std::string("Zz9Zz9"); };
  DestinationRouter router(env_.artifactStore(fs_), env_.receiptStore(fs_),
                           {std::make_shared<ContextSpy>(seen)}, services(), options);
  const RouterResult result = router.deliver(artifact_, profile_, create());
  ASSERT_TRUE(result.ok);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->now, clock_.now());
  EXPECT_EQ(seen->zone, "Europe/Berlin");
  EXPECT_EQ(seen->token, "Zz9Zz9");
  // Whole seconds, the fraction dropped.
  EXPECT_EQ(result.receipt->attemptedAt, kStart);
}

TEST_F(DeliveryRouterTest, DefaultReceiptIdsAreCanonicalUpperCaseUuids) {
  // Built without options, so the router falls back to its own receipt ids and lock path, which is
  // what this test is about.
  DestinationRouter router(env_.artifactStore(fs_), env_.receiptStore(fs_), {connector_},
                           services());
  const RouterResult result = router.deliver(artifact_, profile_, create());
  ASSERT_TRUE(result.ok);
  // The second argument asks for the upper-case form; a lower-case id would fail here.
  EXPECT_TRUE(platform::isCanonicalUuid(result.receipt->receiptId, true))
      << result.receipt->receiptId;
  EXPECT_TRUE(mem_.stat(env_.lockPath())) << "default lock sits beside the ledger";
}

}  // namespace
}  // namespace klovi::delivery
