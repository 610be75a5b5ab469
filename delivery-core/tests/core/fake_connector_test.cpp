/*
 * Checks how FakeConnector turns a script into delivery outcomes. Steps are parsed from words or
 * built by factories, handed to the constructor and played one per deliver() call, while the
 * connector also records the request it was given. Because the cursor and the recorded requests
 * live in the connector, tests that deliver several times from one instance depend on call order.
 * Validation, capabilities, target opening and the contract defaults are asked for directly and do
 * not follow the script.
 */
#include "support/fake_connector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "klovi/platform/time_zone.h"
#include "support/delivery_values.h"

namespace klovi::delivery {
namespace {

using Step = FakeConnector::Step;

// Epoch time, UTC and a constant token leave nothing in the context that varies between runs or
// machines.
DeliveryContext context() {
  return DeliveryContext{std::chrono::system_clock::time_point{}, platform::TimeZone::utc(),
                         [] { return std::string("tok123"); }};
}

// An empty notePath leaves the hint at its default instead of storing an empty string as a path.
DeliveryRequest request(DeliveryOperation operation, std::string notePath = {}) {
  DeliveryRequest r;
  r.operation = operation;
  if (!notePath.empty()) r.targetHint.notePath = std::move(notePath);
  return r;
}

TEST(FakeConnectorStepTest, ParsesScriptWords) {
  struct Case {
    const char* word;
    Step step;
  };
  // Only the first two colons split a failure: "failure:io:disk:full" gives class io and message
  // "disk:full". Without a second colon the message is built from the class word, as in "scripted
  // network failure"; with one and nothing after it, the message stays empty. Text after the part
  // that a delivered or stall step needs is dropped, so "stall:12:ignored" is stall(12).
  const std::vector<Case> good = {
      {"delivered", Step::delivered()},
      {"delivered:extra", Step::delivered()},
      {"delivered::x:y", Step::delivered()},
      {"failure:network", Step::failure(DeliveryErrorClass::network, "scripted network failure")},
      {"failure:not_found",
       Step::failure(DeliveryErrorClass::notFound, "scripted not_found failure")},
      {"failure:io:disk:full", Step::failure(DeliveryErrorClass::io, "disk:full")},
      {"failure:io:", Step::failure(DeliveryErrorClass::io, "")},
      {"stall:30", Step::stall(30)},
      {"stall:-5", Step::stall(-5)},
      {"stall:+7", Step::stall(7)},
      {"stall:9223372036854775807", Step::stall(9223372036854775807)},
      {"stall:12:ignored", Step::stall(12)},
  };
  for (const auto& c : good) {
    const auto parsed = Step::parse(c.word);
    ASSERT_TRUE(parsed) << c.word;
    EXPECT_EQ(*parsed, c.step) << c.word;
  }
  // Matching is exact in case and spacing, and a stall takes a whole number with at most one sign.
  // 9223372036854775808 is one past the int64 maximum accepted above, and is refused rather than
  // clamped.
  for (const char* bad : {"", "Delivered", "failure", "failure:", "failure:bogus", "failure:IO",
                          "stall", "stall:", "stall:x", "stall:1.5", "stall: 3", "stall:+-3",
                          "stall:9223372036854775808", "land", ":delivered"}) {
    EXPECT_FALSE(Step::parse(bad)) << '"' << bad << '"';
  }
}

TEST(FakeConnectorStepTest, EqualityComparesOnlyWhatTheCaseCarries) {
  EXPECT_EQ(Step::failure(DeliveryErrorClass::io, "x"), Step::failure(DeliveryErrorClass::io, "x"));
  EXPECT_NE(Step::failure(DeliveryErrorClass::io, "x"), Step::failure(DeliveryErrorClass::io, "y"));
  EXPECT_NE(Step::failure(DeliveryErrorClass::io, "x"),
            Step::failure(DeliveryErrorClass::network, "x"));
  EXPECT_NE(Step::stall(1), Step::stall(2));
  // The number in a zero stall says nothing by itself, so this holds only if the kind of step is
  // compared too.
  EXPECT_NE(Step::stall(0), Step::delivered());
}

TEST(FakeConnectorTest, EmptyScriptLandsEveryDeliveryWithItsArtifactRef) {
  FakeConnector fake;
  const auto profile = testing::makeProfile("p");
  for (const char* id : {"a1", "a2"}) {
    const DeliveryOutcome outcome = fake.deliver(request(DeliveryOperation::create),
                                                 testing::makeArtifact(id), profile, context());
    ASSERT_TRUE(outcome.isDelivered()) << id;
    // The whole placement is compared, so the ref, "fake:a1" for the first artifact, must be the
    // only thing the connector fills in.
    DeliveryPlacement expected;
    expected.externalRef.emplace("ref", JSONValue::string(std::string("fake:") + id));
    EXPECT_EQ(*outcome.placement(), expected);
  }
}

TEST(FakeConnectorTest, ScriptPlaysInOrderThenRepeatsItsLastStep) {
  FakeConnector fake(
      {Step::failure(DeliveryErrorClass::network, "scripted network failure"), Step::delivered()});
  const auto artifact = testing::makeArtifact("a");
  const auto profile = testing::makeProfile("p");

  const auto first = fake.deliver(request(DeliveryOperation::create), artifact, profile, context());
  ASSERT_NE(first.error(), nullptr);
  EXPECT_EQ(*first.error(),
            DeliveryError(DeliveryErrorClass::network, "scripted network failure", true));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(fake.deliver(request(DeliveryOperation::create), artifact, profile, context())
                    .isDelivered());
  }
  // One failure and three deliveries make 4 although the script has two steps: the cursor counts
  // deliveries and keeps growing while the last step repeats.
  EXPECT_EQ(fake.cursor(), 4u);
}

TEST(FakeConnectorTest, FailuresTakeTheClassDefaultRetryabilityAndASanitizedMessage) {
  FakeConnector fake({Step::failure(DeliveryErrorClass::auth, "  token\nexpired  "),
                      Step::failure(DeliveryErrorClass::cancelled, "stopped"), Step::stall(30)});
  const auto artifact = testing::makeArtifact("a");
  const auto profile = testing::makeProfile("p");
  // Three steps serve four expectations, the stall answering twice as the last step. Surrounding
  // blanks are trimmed and the newline becomes a space, so the auth message ends up as "token
  // expired". A stall surfaces as a timeout whose message quotes its 30 seconds.
  const std::vector<DeliveryError> expected = {
      DeliveryError(DeliveryErrorClass::auth, "token expired", false),
      DeliveryError(DeliveryErrorClass::cancelled, "stopped", true),
      DeliveryError(DeliveryErrorClass::timeout, "connector deadline expired after 30s", true),
      DeliveryError(DeliveryErrorClass::timeout, "connector deadline expired after 30s", true),
  };
  for (const auto& want : expected) {
    const auto outcome =
        fake.deliver(request(DeliveryOperation::append), artifact, profile, context());
    ASSERT_NE(outcome.error(), nullptr);
    EXPECT_EQ(*outcome.error(), want);
    EXPECT_EQ(outcome.error()->message, want.message);
  }
}

TEST(FakeConnectorTest, RecordsEveryRequestInOrder) {
  FakeConnector fake;
  const auto artifact = testing::makeArtifact("a");
  const auto profile = testing::makeProfile("p");
  DeliveryRequest update = request(DeliveryOperation::targetedUpdate, "Notes/a.md");
  update.payloadMarkdown = "## Summary";
  update.knownBlockDigests = std::map<std::string, std::string>{{"b1", "d1"}};
  const std::vector<DeliveryRequest> sent = {request(DeliveryOperation::create),
                                             request(DeliveryOperation::append, "x.md"), update};
  for (const auto& r : sent) (void)fake.deliver(r, artifact, profile, context());
  EXPECT_EQ(fake.receivedRequests(), sent);
}

TEST(FakeConnectorTest, AnswersValidationAndCapabilitiesAsConstructed) {
  const DeliveryError bad(DeliveryErrorClass::config, "vault missing");
  FakeConnector fake({}, {DeliveryCapability::create}, ProfileValidation::invalid(bad));
  EXPECT_EQ(fake.validate(testing::makeProfile("p")), ProfileValidation::invalid(bad));
  EXPECT_EQ(fake.capabilities(), CapabilitySet{DeliveryCapability::create});
  EXPECT_EQ(fake.connectorType(), ConnectorType::fake);
  EXPECT_EQ(fake.version(), 1);
}

TEST(FakeConnectorTest, OpensALandedReceiptByItsRefAndRefusesOneWithout) {
  FakeConnector fake;
  DeliveryReceipt receipt;
  receipt.receiptId = "R-1";
  receipt.artifactId = "A";
  receipt.externalRef = JSONValue::Object{{"ref", JSONValue::string("fake:A")}};
  const auto opened = fake.openTarget(receipt, testing::makeProfile("p"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, (OpenAction{"fake://open?ref=fake:A", std::nullopt}));

  // No ref object, an empty one, and a ref that is an integer instead of a string are refused
  // alike. The rest of the receipt stays as it was when it opened, so the ref alone decides.
  for (auto ref :
       {std::optional<JSONValue::Object>{}, std::optional<JSONValue::Object>{JSONValue::Object{}},
        std::optional<JSONValue::Object>{JSONValue::Object{{"ref", JSONValue::integer(7)}}}}) {
    receipt.externalRef = ref;
    const auto refused = fake.openTarget(receipt, testing::makeProfile("p"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              DeliveryError(DeliveryErrorClass::notFound, "receipt R-1 has no landing ref", false));
  }
}

TEST(FakeConnectorTest, KeepsTheContractDefaultsWhateverWasDelivered) {
  FakeConnector fake;
  const auto artifact = testing::makeArtifact("a");
  const auto profile = testing::makeProfile("p");
  // A landed delivery comes first, so the answers below show that probe() and plannedCreatePath()
  // do not draw on what the connector has received.
  ASSERT_TRUE(
      fake.deliver(request(DeliveryOperation::create), artifact, profile, context()).isDelivered());
  EXPECT_EQ(fake.probe(request(DeliveryOperation::create), artifact, profile, context()),
            DeliveryProbe::indeterminate());
  EXPECT_FALSE(
      fake.plannedCreatePath(request(DeliveryOperation::create), artifact, profile, context()));
  EXPECT_TRUE(fake.probeIsAuthoritative());
  EXPECT_EQ(fake.claimKey(), "path");
  EXPECT_FALSE(fake.failureFallback(DeliveryError(DeliveryErrorClass::io, "x")));
  EXPECT_FALSE(fake.probeEvidenceIdentifiesArtifact());
  EXPECT_FALSE(fake.retryHandoff());
}

}  // namespace
}  // namespace klovi::delivery
