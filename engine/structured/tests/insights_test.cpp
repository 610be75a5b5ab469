/*
 * Checks how a StructuredInsights record is written to one line of JSON, read back and compared.
 * Writing goes through line(), and most comparisons start from the record built by sample().
 * Reading takes two paths: SchemaCodec::decode, which applies version rules first, and
 * readInsights(), which calls the record's own decode directly. The remaining tests cover the
 * total of dropped counts, equality and the confidence words.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "klovi/delivery/core/json.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/try.h"
#include "klovi/structured/structured_insights.h"

namespace klovi::structured {
namespace {

using delivery::DecodeFailure;
using delivery::JSONValue;

// The record's own reading, without the codec's version rules.
[[nodiscard]] std::expected<StructuredInsights, DecodeFailure> readInsights(std::string_view json) {
  // On this path {"v":2} yields a record whose v is 2, while the codec refuses the same text as
  // too new.
  delivery::LineDecoder decoder;
  return decoder.visit(
      json,
      [](const delivery::ValueReader& root) -> std::expected<StructuredInsights, DecodeFailure> {
        delivery::ObjectReader reader = KLOVI_TRY(root.readObject());
        return StructuredInsights::decode(reader);
      });
}

std::string line(const StructuredInsights& insights) {
  auto text = delivery::SchemaCodec::encodeLine(insights);
  // EXPECT is used because ASSERT needs a function returning void. On failure the empty string
  // goes back to the caller and no missing value is read.
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

StructuredInsights sample() {
  StructuredInsights insights;
  insights.provider = "openai";
  insights.model = "gpt-4o/mini";
  insights.decisions = {
      {"Ship on Friday", StructuredConfidence::low, {{"we ship friday", "Ana", "00:01:02"}}}};
  insights.actionItems = {
      {"Write notes", "Bo", "next week", {{"Bo writes the notes", std::nullopt, "00:02:00"}}},
      {"Book room",
       std::nullopt,
       std::nullopt,
       {{"someone book a room", std::nullopt, std::nullopt}}}};
  // The order is decisions, action items, fields. Three different numbers make a mix-up of the
  // counts show in the written text.
  insights.dropped = {1, 2, 3};
  return insights;
}

// Keys are sorted at each level, so "action_items" comes before "decisions" inside "dropped"
// although the struct holds them the other way round. An absent owner, due text, speaker or stamp
// is left out and not written as null.
TEST(StructuredInsightsTest, WritesSortedKeysUnescapedSlashesAndLeavesAbsentOptionalsOut) {
  EXPECT_EQ(
      line(sample()),
      R"({"action_items":[{"due_text":"next week","evidence":[{"quote":"Bo writes the notes",)"
      R"("stamp":"00:02:00"}],"owner":"Bo","task":"Write notes"},{"evidence":[{"quote":)"
      R"("someone book a room"}],"task":"Book room"}],"decisions":[{"confidence":"low",)"
      R"("evidence":[{"quote":"we ship friday","speaker":"Ana","stamp":"00:01:02"}],)"
      R"("statement":"Ship on Friday"}],"dropped":{"action_items":2,"decisions":1,"fields":3},)"
      R"("model":"gpt-4o/mini","provider":"openai","v":1})");
}

TEST(StructuredInsightsTest, EmptyRecordStillWritesBothListsAndDroppedCounts) {
  StructuredInsights insights;
  insights.dropped.fields = 4;
  // Dropped counts play no part in emptiness: a record with four dropped fields but no decisions
  // or action items is empty.
  EXPECT_TRUE(insights.isEmpty());
  EXPECT_EQ(line(insights),
            R"({"action_items":[],"decisions":[],"dropped":{"action_items":0,"decisions":0,)"
            R"("fields":4},"model":"","provider":"","v":1})");
}

TEST(StructuredInsightsTest, RoundTripsThroughTheCodec) {
  const StructuredInsights original = sample();
  auto decoded = delivery::SchemaCodec::decode<StructuredInsights>(line(original));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().description();
  EXPECT_EQ(*decoded, original);
}

TEST(StructuredInsightsTest, JsonValueIsTheWrittenTextReadBack) {
  const StructuredInsights original = sample();
  auto parsed = delivery::SchemaCodec::parseValue(line(original));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(original.jsonValue(), *parsed);
  // Guards the next line, which goes through this pointer.
  ASSERT_NE(original.jsonValue().objectValue(), nullptr);
  EXPECT_EQ(original.jsonValue().objectValue()->at("v").intValue(), 1);
}

// Missing or null top-level members fall back to the values of a fresh record, a negative or null
// dropped count reads as 0, and unknown keys are ignored. Only "v" is present in each row.
TEST(StructuredInsightsTest, ReadsTheAllowedDeparturesFromTheWrittenForm) {
  struct Case {
    std::string_view json;
    StructuredInsights expected;
  };
  StructuredInsights bare;
  StructuredInsights versionTwo;
  versionTwo.v = 2;
  StructuredInsights nullOwner;
  nullOwner.actionItems = {{"t", std::nullopt, std::nullopt, {}}};
  StructuredInsights nullSpeaker;
  nullSpeaker.decisions = {
      {"s", StructuredConfidence::medium, {{"q", std::nullopt, std::nullopt}}}};
  const Case cases[] = {
      {R"({"v":1})", bare},
      {R"({"v":1,"provider":null,"model":null,"decisions":null,"action_items":null,"dropped":null})",
       bare},
      {R"({"v":1,"dropped":{"decisions":-4,"fields":null}})", bare},
      {R"({"v":1,"unknown":[1,2],"dropped":{"extra":true}})", bare},
      {R"({"v":2})", versionTwo},
      {R"({"v":1,"action_items":[{"task":"t","owner":null,"due_text":null,"evidence":[]}]})",
       nullOwner},
      {R"({"v":1,"decisions":[{"statement":"s","confidence":"medium",)"
       R"("evidence":[{"quote":"q","speaker":null,"stamp":null}]}]})",
       nullSpeaker},
  };
  for (const Case& c : cases) {
    auto decoded = readInsights(c.json);
    ASSERT_TRUE(decoded.has_value()) << c.json;
    EXPECT_EQ(*decoded, c.expected) << c.json;
  }
}

// One bad member refuses the record as a whole; the entry is not skipped. An evidence list may be
// empty but must be present. A missing task is keyNotFound and a null one valueNotFound, whereas a
// null provider is accepted. A count given as text is a typeMismatch, while a number too large for
// 64 bits is dataCorrupted.
TEST(StructuredInsightsTest, RefusesWholeRecordOnBadMembers) {
  struct Case {
    std::string_view json;
    DecodeFailure::Kind kind;
  };
  const Case cases[] = {
      {R"({})", DecodeFailure::Kind::keyNotFound},
      {R"({"v":"1"})", DecodeFailure::Kind::typeMismatch},
      {R"({"v":1,"provider":3})", DecodeFailure::Kind::typeMismatch},
      {R"({"v":1,"decisions":{}})", DecodeFailure::Kind::typeMismatch},
      {R"({"v":1,"dropped":{"fields":"2"}})", DecodeFailure::Kind::typeMismatch},
      {R"({"v":1,"dropped":{"fields":99999999999999999999}})", DecodeFailure::Kind::dataCorrupted},
      {R"({"v":1,"decisions":[{"statement":"s","confidence":"High","evidence":[]}]})",
       DecodeFailure::Kind::dataCorrupted},
      {R"({"v":1,"decisions":[{"statement":"s","confidence":"certain","evidence":[]}]})",
       DecodeFailure::Kind::dataCorrupted},
      {R"({"v":1,"decisions":[{"statement":"s","confidence":"low"}]})",
       DecodeFailure::Kind::keyNotFound},
      {R"({"v":1,"decisions":[{"confidence":"low","evidence":[]}]})",
       DecodeFailure::Kind::keyNotFound},
      {R"({"v":1,"action_items":[{"task":"t"}]})", DecodeFailure::Kind::keyNotFound},
      {R"({"v":1,"action_items":[{"task":"t","evidence":[{"speaker":"a"}]}]})",
       DecodeFailure::Kind::keyNotFound},
      {R"({"v":1,"action_items":[{"task":null,"evidence":[]}]})",
       DecodeFailure::Kind::valueNotFound},
  };
  for (const Case& c : cases) {
    auto decoded = readInsights(c.json);
    ASSERT_FALSE(decoded.has_value()) << c.json;
    EXPECT_EQ(decoded.error().kind, c.kind) << c.json;
  }
}

// The full messages are compared, so their wording is part of what callers can rely on.
TEST(StructuredInsightsTest, CodecAppliesItsVersionRules) {
  auto newer = delivery::SchemaCodec::decode<StructuredInsights>(R"({"v":2})");
  ASSERT_FALSE(newer.has_value());
  EXPECT_EQ(newer.error().description(),
            "StructuredInsights: schema v2 is newer than the supported v1");
  auto missing = delivery::SchemaCodec::decode<StructuredInsights>(R"({})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().description(),
            "StructuredInsights: malformed — missing required key \"v\"");
}

TEST(StructuredInsightsTest, DroppedTotalIgnoresNegativesAndSaturates) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    StructuredDroppedCounts counts;
    int64_t total;
  };
  // A negative count adds 0 and does not reduce the others: {-5, 3, 2} gives 5, not 0. A sum past
  // the largest int64 stays at that value, since signed overflow would be undefined behaviour;
  // {kMax - 1, -3, 1} reaches it exactly.
  const Case cases[] = {
      {{0, 0, 0}, 0},
      {{1, 2, 3}, 6},
      {{-5, 3, 2}, 5},
      {{4, -1, -9}, 4},
      {{kMax, 1, 0}, kMax},
      {{kMax, 0, 1}, kMax},
      {{kMax - 1, -3, 1}, kMax},
      {{std::numeric_limits<int64_t>::min(), kMax, kMax}, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.counts.total(), c.total)
        << c.counts.decisions << " " << c.counts.actionItems << " " << c.counts.fields;
  }
}

// The two spellings of é differ in their UTF-8 bytes, so a bytewise string comparison would call
// these records unequal.
TEST(StructuredInsightsTest, EqualityComparesTextsByCanonicalEquivalence) {
  StructuredInsights composed = sample();
  composed.decisions[0].statement = "caf\xC3\xA9";  // é as one scalar
  StructuredInsights decomposed = sample();
  decomposed.decisions[0].statement = "cafe\xCC\x81";  // e + combining acute
  EXPECT_EQ(composed, decomposed);

  StructuredInsights otherModel = sample();
  otherModel.model = "other";
  EXPECT_NE(sample(), otherModel);
  StructuredInsights otherDropped = sample();
  otherDropped.dropped.fields = 0;
  EXPECT_NE(sample(), otherDropped);
  StructuredInsights noOwner = sample();
  noOwner.actionItems[0].owner.reset();
  EXPECT_NE(sample(), noOwner);
  // An owner that is present but empty differs from an absent one; the second action item of
  // sample() has none.
  StructuredInsights emptyOwner = sample();
  emptyOwner.actionItems[1].owner = "";
  EXPECT_NE(sample(), emptyOwner);
}

// Reading a word back neither folds case nor trims blanks, which is why a record with confidence
// "High" is refused as dataCorrupted.
TEST(StructuredInsightsTest, ConfidenceWordsAreExact) {
  for (StructuredConfidence confidence : allStructuredConfidences) {
    EXPECT_EQ(structuredConfidenceFromRaw(rawValue(confidence)), confidence);
  }
  EXPECT_EQ(rawValue(StructuredConfidence::medium), "medium");
  EXPECT_EQ(structuredConfidenceFromRaw("LOW"), std::nullopt);
  EXPECT_EQ(structuredConfidenceFromRaw(" low"), std::nullopt);
}

}  // namespace
}  // namespace klovi::structured
