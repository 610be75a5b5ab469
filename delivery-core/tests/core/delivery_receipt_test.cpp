// DeliveryReceipt: ledger line bytes, reading rules, equality, the small
// vocabularies it carries (operation, status, resolution, connector type,
// capability, target hint).
#include "klovi/delivery/core/delivery_receipt.h"

#include <gtest/gtest.h>

#include <string>

#include "klovi/delivery/core/schema_codec.h"

namespace klovi::delivery {
namespace {

// The plainest receipt: v, attempt and connectorVersion keep their defaults, and the optional
// members stay absent.
DeliveryReceipt intentReceipt() {
  DeliveryReceipt receipt;
  receipt.receiptId = "r1";
  receipt.artifactId = "a1";
  receipt.profileId = "p1";
  receipt.connector = ConnectorType::obsidian;
  receipt.operation = DeliveryOperation::create;
  receipt.status = DeliveryStatus::intent;
  receipt.attemptedAt = 1700000000;
  receipt.completedAt = 1700000000;
  return receipt;
}

// Fills the optional members that intentReceipt leaves absent, so that each of their keys appears
// in the written line. The hint's third member stays absent to show the same leaving-out inside a
// nested object.
DeliveryReceipt fullReceipt() {
  DeliveryReceipt receipt = intentReceipt();
  receipt.connector = ConnectorType::markdownFolder;
  receipt.connectorVersion = 3;
  receipt.operation = DeliveryOperation::anchoredReplace;
  receipt.status = DeliveryStatus::failed;
  receipt.externalRef = JSONValue::Object{{"path", JSONValue::string("/vault/Note.md")},
                                          {"size", JSONValue::integer(12)}};
  receipt.targetHint = TargetHint{"Notes/Note.md", "<!-- m -->", std::nullopt};
  receipt.fallback = "klovi_app";
  receipt.degraded = "plain";
  receipt.attempt = 2;
  receipt.priorReceiptId = "r0";
  receipt.completedAt = 1700000005;
  // No retryable flag is given here; the line expected below has it as true, so it follows from
  // the conflict class.
  receipt.error = DeliveryError(DeliveryErrorClass::conflict, "busy");
  receipt.recovery = RecoveryResolution::probedNotDelivered;
  receipt.ack = true;
  receipt.ackReason = std::string(DeliveryReceipt::AckReason::superseded);
  receipt.profileFingerprint = "f00d";
  receipt.chosenPath = "/vault/Note.md";
  // Present and false is not the same as absent: the key must be written.
  receipt.reidentified = false;
  return receipt;
}

// A failed encoding marks the test as failed and yields an empty text, so the caller's comparison
// still runs.
std::string encode(const DeliveryReceipt& receipt) {
  auto text = SchemaCodec::encodeLine(receipt);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// Pins the exact bytes: keys in alphabetical order, no spaces, absent members left out, and
// defaults such as "attempt":1 written in full. The line has no newline at its end.
TEST(DeliveryReceiptWriting, IntentLineBytes) {
  EXPECT_EQ(
      encode(intentReceipt()),
      R"({"artifact_id":"a1","attempt":1,"attempted_at":1700000000,"completed_at":1700000000,)"
      R"("connector":"obsidian","connector_version":1,"operation":"create","profile_id":"p1",)"
      R"("receipt_id":"r1","status":"intent","v":2})");
}

// Nested objects follow the same rules: inside error, class comes before message and retryable,
// and anchor_marker comes before note_path. Enum values appear as their wire texts, so
// markdownFolder is written as markdown_folder.
TEST(DeliveryReceiptWriting, FullLineBytes) {
  EXPECT_EQ(
      encode(fullReceipt()),
      R"({"ack":true,"ack_reason":"superseded_by_later_landing","artifact_id":"a1","attempt":2,)"
      R"("attempted_at":1700000000,"chosen_path":"/vault/Note.md","completed_at":1700000005,)"
      R"("connector":"markdown_folder","connector_version":3,"degraded":"plain",)"
      R"("error":{"class":"conflict","message":"busy","retryable":true},)"
      R"("external_ref":{"path":"/vault/Note.md","size":12},"fallback":"klovi_app",)"
      R"("operation":"anchored_replace","prior_receipt_id":"r0","profile_fingerprint":"f00d",)"
      R"("profile_id":"p1","receipt_id":"r1","recovery":"probed_not_delivered",)"
      R"("reidentified":false,"status":"failed",)"
      R"("target_hint":{"anchor_marker":"<!-- m -->","note_path":"Notes/Note.md"},"v":2})");
}

TEST(DeliveryReceiptRoundTrip, ReadsBackEqualAndRewritesIdentically) {
  // One decoder reads both lines, so anything carried over from the first receipt would show in
  // the second.
  LineDecoder decoder;
  for (const DeliveryReceipt& receipt : {intentReceipt(), fullReceipt()}) {
    std::string text = encode(receipt);
    // The newline that encodeLine leaves out is added here, as reading must accept a line with its
    // ending.
    auto read = SchemaCodec::decode<DeliveryReceipt>(text + "\n", decoder);
    ASSERT_TRUE(read.has_value()) << read.error().description();
    EXPECT_EQ(*read, receipt);
    // Equality alone is not enough, since it treats differently encoded forms of one text as
    // equal; the bytes must match too.
    EXPECT_EQ(encode(*read), text);
  }
}

// The base that the reading tests alter. It omits connector_version and attempt so that their
// defaults come into play, and its keys are not in alphabetical order, so reading cannot lean on
// the order that writing produces.
const std::string kMinimalLine =
    R"({"v":2,"receipt_id":"r","artifact_id":"a","profile_id":"p","connector":"notion",)"
    R"("operation":"append","status":"delivered","attempted_at":1,"completed_at":2})";

// Swaps the first occurrence of `from` in the minimal line; an empty `to` deletes it. A fragment
// that is not in the line fails the check, and replace then throws std::out_of_range, so a
// mistyped case cannot pass as an unedited line.
std::string edited(std::string_view from, std::string_view to) {
  std::string line = kMinimalLine;
  size_t at = line.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  line.replace(at, from.size(), to);
  return line;
}

TEST(DeliveryReceiptReading, DefaultsAndNullsReadAsAbsent) {
  auto read = SchemaCodec::decode<DeliveryReceipt>(kMinimalLine);
  ASSERT_TRUE(read.has_value()) << read.error().description();
  EXPECT_EQ(read->connectorVersion, 1);
  EXPECT_EQ(read->attempt, 1);
  // Defaults filled in by reading are written out on the next encoding, so the rewritten line has
  // keys that the line read did not.
  std::string text = encode(*read);
  EXPECT_NE(text.find(R"("attempt":1)"), std::string::npos);
  EXPECT_NE(text.find(R"("connector_version":1)"), std::string::npos);

  // An explicit null must read like a missing key: connector_version and attempt fall back to 1
  // and the other members stay absent. The receipt and its rewritten bytes then equal those of the
  // minimal line.
  auto nulls = SchemaCodec::decode<DeliveryReceipt>(edited(
      R"("completed_at":2)",
      R"("completed_at":2,"connector_version":null,"attempt":null,"fallback":null,"degraded":null,)"
      R"("external_ref":null,"target_hint":null,"prior_receipt_id":null,"error":null,"recovery":null,)"
      R"("ack":null,"ack_reason":null,"profile_fingerprint":null,"chosen_path":null,"reidentified":null)"));
  ASSERT_TRUE(nulls.has_value()) << nulls.error().description();
  EXPECT_EQ(*nulls, *read);
  EXPECT_EQ(encode(*nulls), text);
}

// An older line is read as it is and keeps "v":1 when written again, rather than being raised to
// the 2 that new receipts carry.
TEST(DeliveryReceiptReading, VersionOneLineKeepsItsVersion) {
  auto read = SchemaCodec::decode<DeliveryReceipt>(edited(R"("v":2)", R"("v":1)"));
  ASSERT_TRUE(read.has_value()) << read.error().description();
  EXPECT_EQ(read->v, 1);
  EXPECT_NE(encode(*read).find(R"("v":1)"), std::string::npos);
}

TEST(DeliveryReceiptReading, TargetHintMembersEachOptional) {
  auto read = SchemaCodec::decode<DeliveryReceipt>(
      edited(R"("completed_at":2)",
             R"("completed_at":2,"target_hint":{"folder":"Inbox","note_path":null})"));
  ASSERT_TRUE(read.has_value()) << read.error().description();
  // The members stand in the order note path, anchor marker, folder; the null note_path reads as
  // absent and is not written back.
  EXPECT_EQ(read->targetHint, (TargetHint{std::nullopt, std::nullopt, "Inbox"}));
  EXPECT_NE(encode(*read).find(R"("target_hint":{"folder":"Inbox"})"), std::string::npos);

  DeliveryReceipt empty = intentReceipt();
  // A hint with no members is still a hint: it is written as {} and not dropped.
  empty.targetHint = TargetHint{};
  EXPECT_NE(encode(empty).find(R"("target_hint":{})"), std::string::npos);
}

// Each line breaks the minimal line in one place, and the error must name that key, with a dotted
// path for a nested one such as error.class. Wire texts match exactly, so "Notion" and the C++
// spelling "anchoredReplace" are refused. Types are not converted: "2" is no attempt number and
// "yes" is no ack. Null is refused for profile_id, although the optional keys accept it.
TEST(DeliveryReceiptReading, FailuresTable) {
  struct Case {
    std::string line;
    std::string_view detail;
  } cases[] = {
      {edited(R"(,"completed_at":2)", ""), "missing required key \"completed_at\""},
      {edited(R"("attempted_at":1,)", ""), "missing required key \"attempted_at\""},
      {edited(R"("receipt_id":"r",)", ""), "missing required key \"receipt_id\""},
      {edited(R"("status":"delivered")", R"("status":"landed")"), "invalid value at \"status\""},
      {edited(R"("operation":"append")", R"("operation":"anchoredReplace")"),
       "invalid value at \"operation\""},
      {edited(R"("connector":"notion")", R"("connector":"dropbox")"),
       "invalid value at \"connector\""},
      {edited(R"("connector":"notion")", R"("connector":"Notion")"),
       "invalid value at \"connector\""},
      {edited(R"("completed_at":2)", R"("completed_at":2,"recovery":"maybe")"),
       "invalid value at \"recovery\""},
      {edited(R"("completed_at":2)",
              R"("completed_at":2,"error":{"class":"disk","message":"m","retryable":true})"),
       "invalid value at \"error.class\""},
      {edited(R"("completed_at":2)", R"("completed_at":2,"ack":"yes")"),
       "invalid value at \"ack\""},
      {edited(R"("completed_at":2)", R"("completed_at":2,"external_ref":[1])"),
       "invalid value at \"external_ref\""},
      {edited(R"("completed_at":2)", R"("completed_at":2,"target_hint":{"folder":3})"),
       "invalid value at \"target_hint.folder\""},
      {edited(R"("completed_at":2)", R"("completed_at":2,"attempt":"2")"),
       "invalid value at \"attempt\""},
      {edited(R"("profile_id":"p")", R"("profile_id":null)"), "invalid value at \"profile_id\""},
  };
  for (const Case& c : cases) {
    auto read = SchemaCodec::decode<DeliveryReceipt>(c.line);
    ASSERT_FALSE(read.has_value()) << c.line;
    EXPECT_EQ(read.error(), SchemaError::malformed("DeliveryReceipt", std::string(c.detail)))
        << c.line;
  }
  // A version above the supported one gets its own error, carrying the version found, 3, and the
  // highest one read, 2.
  auto newer = SchemaCodec::decode<DeliveryReceipt>(edited(R"("v":2)", R"("v":3)"));
  ASSERT_FALSE(newer.has_value());
  EXPECT_EQ(newer.error(), SchemaError::unsupportedVersion("DeliveryReceipt", 3, 2));
}

// An integer under "path" gives no path rather than the text "3", and a reference with other keys,
// such as page_id, gives none either.
TEST(DeliveryReceipt, ExternalPathOnlyFromAStringPath) {
  struct Case {
    std::optional<JSONValue::Object> ref;
    std::optional<std::string> path;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {JSONValue::Object{}, std::nullopt},
      {JSONValue::Object{{"path", JSONValue::integer(3)}}, std::nullopt},
      {JSONValue::Object{{"page_id", JSONValue::string("x")}}, std::nullopt},
      {JSONValue::Object{{"path", JSONValue::string("/v/n.md")}}, "/v/n.md"},
  };
  for (const Case& c : cases) {
    DeliveryReceipt receipt = intentReceipt();
    receipt.externalRef = c.ref;
    EXPECT_EQ(receipt.externalPath(), c.path);
  }
}

TEST(DeliveryReceipt, EqualityCoversOptionalPresenceAndCanonicalTexts) {
  DeliveryReceipt a = fullReceipt();
  DeliveryReceipt b = a;
  // The same name in two encodings: C3 A9 is é as one code point, while 65 CC 81 is e followed by
  // a combining acute accent. The bytes differ, but the texts are canonically equivalent and must
  // compare equal.
  a.chosenPath = "/vault/Caf\xC3\xA9.md";
  b.chosenPath = "/vault/Cafe\xCC\x81.md";
  EXPECT_EQ(a, b);

  DeliveryReceipt absent = intentReceipt();
  DeliveryReceipt empty = intentReceipt();
  // Present but empty must differ from absent.
  empty.ackReason = "";
  EXPECT_NE(absent, empty);

  DeliveryReceipt otherRef = a;
  (*otherRef.externalRef)["size"] = JSONValue::number(12.0);
  EXPECT_NE(a, otherRef);  // integer 12 is not number 12.0

  DeliveryReceipt otherError = a;
  // Class and message still match here, so the flag alone must make the two unequal.
  otherError.error->retryable = false;
  EXPECT_NE(a, otherError);
}

TEST(DeliveryReceipt, StatusTerminalityAndOperationCapabilities) {
  EXPECT_TRUE(isTerminal(DeliveryStatus::delivered));
  EXPECT_TRUE(isTerminal(DeliveryStatus::failed));
  EXPECT_FALSE(isTerminal(DeliveryStatus::intent));
  // The receipt's own isTerminal has to agree with the free function: intent is open, failed is
  // closed.
  EXPECT_FALSE(intentReceipt().isTerminal());
  EXPECT_TRUE(fullReceipt().isTerminal());

  // Listed in the order of kAllDeliveryOperations, because the loop compares the two by index.
  const struct {
    DeliveryOperation operation;
    std::string_view raw;
    DeliveryCapability capability;
  } operations[] = {
      {DeliveryOperation::create, "create", DeliveryCapability::create},
      {DeliveryOperation::append, "append", DeliveryCapability::append},
      {DeliveryOperation::anchoredReplace, "anchored_replace", DeliveryCapability::anchoredReplace},
      {DeliveryOperation::targetedUpdate, "targeted_update", DeliveryCapability::targetedUpdate},
  };
  for (size_t i = 0; i < std::size(operations); ++i) {
    EXPECT_EQ(kAllDeliveryOperations[i], operations[i].operation);
    EXPECT_EQ(rawValue(operations[i].operation), operations[i].raw);
    EXPECT_EQ(parseDeliveryOperation(operations[i].raw), operations[i].operation);
    EXPECT_EQ(requiredCapability(operations[i].operation), operations[i].capability);
    // The capability of the same name carries the same wire text.
    EXPECT_EQ(rawValue(operations[i].capability), operations[i].raw);
  }
}

// Each vocabulary: its raw values in declaration order, and texts that must
// not parse (other cases, camel-case case names, padding).
template <typename E, size_t N>
void expectVocabulary(const std::array<E, N>& all, const std::array<std::string_view, N>& raws,
                      std::optional<E> (*parse)(std::string_view),
                      std::initializer_list<std::string_view> refused) {
  for (size_t i = 0; i < N; ++i) {
    EXPECT_EQ(rawValue(all[i]), raws[i]);
    EXPECT_EQ(parse(raws[i]), all[i]) << raws[i];
    // A value's number equals its place in the list, so reordering the enum or its list without
    // the other fails here.
    EXPECT_EQ(static_cast<size_t>(all[i]), i);
  }
  for (std::string_view text : refused) EXPECT_EQ(parse(text), std::nullopt) << text;
}

// The explicit counts fix the size of each vocabulary: a list of another length does not compile
// against them. The refused texts show that parsing neither trims nor folds case, as with "intent
// " and "CREATE".
TEST(DeliveryVocabularies, RawValuesInDeclarationOrder) {
  expectVocabulary<DeliveryStatus, 3>(kAllDeliveryStatuses, {"delivered", "failed", "intent"},
                                      &parseDeliveryStatus, {"Delivered", "", "intent "});
  expectVocabulary<RecoveryResolution, 3>(
      kAllRecoveryResolutions, {"probed_delivered", "probed_not_delivered", "indeterminate"},
      &parseRecoveryResolution, {"probedDelivered", "unknown"});
  expectVocabulary<ConnectorType, 5>(
      kAllConnectorTypes, {"obsidian", "markdown_folder", "apple_notes", "notion", "fake"},
      &parseConnectorType, {"markdownFolder", "Obsidian", "apple-notes", ""});
  expectVocabulary<DeliveryCapability, 7>(
      kAllDeliveryCapabilities,
      {"create", "append", "anchored_replace", "targeted_update", "open_reveal", "attachments",
       "offline"},
      &parseDeliveryCapability, {"anchoredReplace", "targetedUpdate", "openReveal", "CREATE"});
  // These reasons are plain texts, not an enum, so their exact spelling is checked directly.
  EXPECT_EQ(DeliveryReceipt::AckReason::superseded, "superseded_by_later_landing");
  EXPECT_EQ(DeliveryReceipt::AckReason::rerouted, "rerouted_to_new_destination");
}

}  // namespace
}  // namespace klovi::delivery
