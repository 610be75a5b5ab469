/*
 * Holds a decoder that reads one receipt line straight into a DeliveryReceipt to the behaviour of
 * the general SchemaCodec reader. Each line of a table goes through both, and they must agree on
 * success, on the decoded record and on the error. The table also spells out the malformed detail,
 * so a change that shifts both readers alike is still noticed. Separate tests cover what agreement
 * cannot show: concrete field values, the error for a newer schema version and the reuse of one
 * decoder.
 */
#include "core/receipt_line_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "klovi/delivery/core/schema_codec.h"

namespace klovi::delivery::internal {
namespace {

// The members every line needs, to be completed by each case.
constexpr std::string_view kRequired =
    R"("artifact_id":"a1","attempted_at":1000,"completed_at":1002,"connector":"obsidian",)"
    R"("operation":"create","profile_id":"p1","receipt_id":"r1","status":"delivered")";

// Puts extra after the required members, so a key in extra that repeats a required one is the
// second occurrence and should be ignored. Cases that need their own value to come first, such as
// FirstOfRepeatedKeyFailsAlone, build the object by hand.
std::string line(std::string_view extra) {
  std::string out = "{";
  out += kRequired;
  // Without this check an empty extra would leave a trailing comma, and MissingVersion would meet
  // a JSON syntax error in place of the absent "v".
  if (!extra.empty()) {
    out += ",";
    out += extra;
  }
  out += "}";
  return out;
}

struct Case {
  const char* name;
  std::string line;
  // The malformed detail both readers must give; empty when the line reads.
  std::string detail;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << ": " << c.line; }

// Lines where a reader that finds members differently could go astray. Each
// must read (or fail) exactly as through SchemaCodec::decode.
std::vector<Case> cases() {
  // Null has three meanings here: an optional member reads as absent, "v" counts as missing, and a
  // required member such as "receipt_id" is an invalid value. The first of repeated keys decides
  // even when it is null, so "v":null before "v":2 leaves no version. With several bad members the
  // record's order picks the error, not the text's: "reidentified":1 stands before "attempt":"x",
  // yet "attempt" is named. 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer
  // holds.
  return {
      {"Minimal", line(R"("v":2)"), ""},
      {"EveryMember",
       line(R"("v":2,"connector_version":3,"external_ref":{"path":"/v/n.md","n":1.5,"big":)"
            R"(99999999999999999999,"list":[1,{"x":null}],"w":2.0},"target_hint":{"note_path":)"
            R"("/v/n.md","anchor_marker":"m","folder":"F"},"fallback":"f","degraded":"d",)"
            R"("attempt":4,"prior_receipt_id":"r0","error":{"class":"io","message":"disk full",)"
            R"("retryable":true},"recovery":"probed_delivered","ack":true,"ack_reason":"x",)"
            R"("profile_fingerprint":"9f","chosen_path":"/v/n.md","reidentified":false)"),
       ""},
      {"VersionOneKeptAndWholeDoubleAccepted", line(R"("v":1.0)"), ""},
      {"NullOptionalsReadAsAbsent",
       line(R"("v":2,"connector_version":null,"attempt":null,"fallback":null,"target_hint":null,)"
            R"("error":null,"external_ref":null,"ack":null,"recovery":null)"),
       ""},
      {"UnknownMembersIgnoredAtEveryDepth",
       line(R"("v":2,"zz":[1,2],"target_hint":{"folder":"F","other":{}},)"
            R"("error":{"class":"io","message":"m","retryable":false,"extra":1})"),
       ""},
      {"EscapedKeysMatch", R"({"\u0076":2,"receipt\u005fid":"r1",)" + std::string(kRequired) + "}",
       ""},
      {"FirstOfRepeatedKeyWins", line(R"("v":2,"status":"landed","ack":true,"ack":"no")"), ""},
      {"FirstOfRepeatedKeyFailsAlone",
       R"({"status":"landed",)" + std::string(kRequired) + R"(,"v":2})",
       "invalid value at \"status\""},
      {"FirstOfRepeatedNestedKeyWins",
       line(R"("v":2,"target_hint":{"folder":"F","folder":7},"external_ref":{"k":1,"k":"two"})"),
       ""},
      {"WholeNumbersInOtherSpellings", line(R"("v":2,"attempt":3e0,"connector_version":2.0)"), ""},
      {"MissingVersion", line(""), "missing required key \"v\""},
      {"NullVersion", line(R"("v":null)"), "missing required key \"v\""},
      {"NullVersionBeforeRealOne", line(R"("v":null,"v":2)"), "missing required key \"v\""},
      {"TextVersion", line(R"("v":"2")"), "not valid JSON"},
      {"FractionalVersion", line(R"("v":1.5)"), "not valid JSON"},
      {"ZeroVersion", line(R"("v":0)"), "invalid schema version 0"},
      {"NegativeVersion", line(R"("v":-3)"), "invalid schema version -3"},
      {"NotJson", "{\"v\":2,", "not valid JSON"},
      {"Empty", "", "not valid JSON"},
      {"TopLevelArray", "[1]", "not valid JSON"},
      {"TwoRecordsOnOneLine", line(R"("v":2)") + line(R"("v":2)"), "not valid JSON"},
      {"TrailingCarriageReturn", line(R"("v":2)") + "\r", ""},
      {"MissingRequired", R"({"v":2,"receipt_id":"r1"})", "missing required key \"artifact_id\""},
      {"MissingCompletedAt",
       R"({"v":2,"artifact_id":"a","attempted_at":1,"connector":"fake","operation":"append",)"
       R"("profile_id":"p","receipt_id":"r","status":"intent"})",
       "missing required key \"completed_at\""},
      {"NullRequired", R"({"receipt_id":null,)" + std::string(kRequired) + R"(,"v":2})",
       "invalid value at \"receipt_id\""},
      {"WrongTypeOfText", line(R"("v":2,"fallback":7)"), "invalid value at \"fallback\""},
      {"WrongTypeOfInteger", line(R"("v":2,"attempt":"2")"), "invalid value at \"attempt\""},
      {"FractionalInteger", line(R"("v":2,"attempt":1.5)"), "invalid value at \"attempt\""},
      {"IntegerBeyond64Bits", line(R"("v":2,"attempt":18446744073709551616)"),
       "invalid value at \"attempt\""},
      {"WrongTypeOfFlag", line(R"("v":2,"ack":1)"), "invalid value at \"ack\""},
      {"UnknownEnumerationText", line(R"("v":2,"recovery":"maybe")"),
       "invalid value at \"recovery\""},
      {"FirstFailureInRecordOrder", line(R"("v":2,"reidentified":1,"attempt":"x")"),
       "invalid value at \"attempt\""},
      {"HintNotAnObject", line(R"("v":2,"target_hint":[])"), "invalid value at \"target_hint\""},
      {"HintMemberOfWrongType", line(R"("v":2,"target_hint":{"folder":3})"),
       "invalid value at \"target_hint.folder\""},
      {"ErrorMissingMember", line(R"("v":2,"error":{"class":"io","message":"m"})"),
       "missing required key \"retryable\""},
      {"ErrorNullMember", line(R"("v":2,"error":{"class":"io","message":null,"retryable":true})"),
       "invalid value at \"error.message\""},
      {"ErrorUnknownClass",
       line(R"("v":2,"error":{"class":"nope","message":"m","retryable":true})"),
       "invalid value at \"error.class\""},
      {"ExternalRefNotAnObject", line(R"("v":2,"external_ref":"x")"),
       "invalid value at \"external_ref\""},
  };
}

class ReceiptLineDecoderTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReceiptLineDecoderTest, AgreesWithTheGeneralReader) {
  const Case& c = GetParam();
  auto general = SchemaCodec::decode<DeliveryReceipt>(c.line);
  ReceiptLineDecoder decoder;
  DeliveryReceipt fast;
  auto status = decoder.decode(c.line, fast);

  // Has to be an ASSERT, because the code below takes a value or an error from both results on the
  // strength of this agreement. The message is built only on a mismatch, when exactly one side
  // holds an error.
  ASSERT_EQ(status.has_value(), general.has_value())
      << (general ? status.error().description() : general.error().description());
  // An empty detail marks a line that should read, so a line listed with a detail fails here even
  // when both readers accept it.
  if (general) {
    EXPECT_TRUE(c.detail.empty()) << "the general reader accepted the line";
    EXPECT_EQ(fast, *general);
    return;
  }
  EXPECT_EQ(status.error(), general.error());
  EXPECT_EQ(status.error().detail(), c.detail);
}

INSTANTIATE_TEST_SUITE_P(Lines, ReceiptLineDecoderTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiptLineDecoder, ReadsTheValuesOfTheLine) {
  ReceiptLineDecoder decoder;
  DeliveryReceipt r;
  // The line carries "status" twice, since line() already wrote "delivered" in front of "landed",
  // and "path" twice inside external_ref; the first value must win at both levels. 2e0 is a whole
  // number and is held as the integer 2.
  ASSERT_TRUE(decoder.decode(line(R"("v":1,"status":"landed","attempt":3,"fallback":null,)"
                                  R"("external_ref":{"path":"/n.md","path":"/x.md","bytes":2e0},)"
                                  R"("error":{"retryable":false,"message":"m","class":"auth"})"),
                             r));
  EXPECT_EQ(r.v, 1);
  EXPECT_EQ(r.receiptId, "r1");
  EXPECT_EQ(r.status, DeliveryStatus::delivered);
  EXPECT_EQ(r.connector, ConnectorType::obsidian);
  // The line has no "connector_version", so 1 is what a receipt holds when the member is absent.
  EXPECT_EQ(r.connectorVersion, 1);
  EXPECT_EQ(r.attempt, 3);
  EXPECT_EQ(r.attemptedAt, 1000);
  EXPECT_EQ(r.completedAt, 1002);
  EXPECT_FALSE(r.fallback.has_value());
  EXPECT_EQ(r.externalPath(), "/n.md");
  ASSERT_TRUE(r.externalRef.has_value());
  EXPECT_EQ(r.externalRef->at("bytes"), JSONValue::integer(2));
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->errorClass, DeliveryErrorClass::auth);
  EXPECT_FALSE(r.error->retryable);
}

// The line is complete apart from its version, so the version alone decides the error. The store
// relies on the distinction: a malformed line is skipped and reported, while a newer one makes its
// strict read refuse.
TEST(ReceiptLineDecoder, NewerVersionIsUnsupportedNotMalformed) {
  ReceiptLineDecoder decoder;
  DeliveryReceipt r;
  auto status = decoder.decode(line(R"("v":3)"), r);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), SchemaError::unsupportedVersion("DeliveryReceipt", 3, 2));
}

TEST(ReceiptLineDecoder, OneDecoderReadsManyLines) {
  // A failed line must leave nothing behind that changes the next one.
  ReceiptLineDecoder decoder;
  // Repeats so that a bad line also follows a good one. Each decode gets a fresh receipt, so
  // anything carried over could come only from the decoder, and both lines set "attempt", where a
  // leftover would show.
  for (int round = 0; round < 3; ++round) {
    DeliveryReceipt bad;
    EXPECT_FALSE(decoder.decode(line(R"("v":2,"attempt":"x")"), bad).has_value());
    DeliveryReceipt good;
    ASSERT_TRUE(decoder.decode(line(R"("v":2,"attempt":7)"), good).has_value());
    EXPECT_EQ(good.attempt, 7);
  }
}

}  // namespace
}  // namespace klovi::delivery::internal
