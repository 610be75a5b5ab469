/*
 * Checks how a structured result is wrapped in an envelope, written as one JSON line and read
 * back. The factories are tested first, then their exact text, and then the same envelopes going
 * through line() and read(). Reading is covered in two ways: input that contradicts itself is
 * brought back to a consistent state, while input that breaks the schema is refused with an exact
 * error. The last tests cover the insights projection, equality and the words of the reasons.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/structured/structured_envelope.h"

namespace klovi::structured {
namespace {

using delivery::SchemaCodec;
using delivery::SchemaError;

// The shared sample: one decision, no action items and 1 + 0 + 2 = 3 dropped entries, which is
// where the counts {1, 0, 3} in the tests come from.
StructuredInsights oneDecision() {
  StructuredInsights insights;
  insights.provider = "anthropic";
  insights.model = "claude";
  insights.decisions = {{"Go", StructuredConfidence::high, {{"let's go", "A", "00:00:05"}}}};
  insights.dropped = {1, 0, 2};
  return insights;
}

// Encodes an envelope for comparison. A failed encoding is recorded by the expectation, and the
// empty string returned then lets the test go on to its own checks.
std::string line(const StructuredEnvelope& envelope) {
  auto text = envelope.encodedLine();
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// Decodes text that is expected to be readable. On failure the message shows the JSON and the
// error, and a default envelope is returned so that the calling loop can finish its other cases.
StructuredEnvelope read(std::string_view json) {
  auto decoded = SchemaCodec::decode<StructuredEnvelope>(json);
  EXPECT_TRUE(decoded.has_value())
      << json << ": " << (decoded ? "" : decoded.error().description());
  return decoded.value_or(StructuredEnvelope());
}

TEST(StructuredEnvelopeTest, FactoriesKeepTheInvariants) {
  const StructuredEnvelope ok = StructuredEnvelope::fromInsights(oneDecision(), false);
  EXPECT_EQ(ok.v, 1);
  EXPECT_EQ(ok.status, StructuredStatus::ok);
  EXPECT_EQ(ok.reason, std::nullopt);
  // A floor flag of false is stored as absent, not as false; only true is kept as a value, as the
  // next envelope shows.
  EXPECT_EQ(ok.belowFloor, std::nullopt);
  EXPECT_EQ(ok.counts, (StructuredCounts{1, 0, 3}));
  EXPECT_EQ(ok.insights, oneDecision());

  // Nothing was kept but 2 + 1 + 1 entries were dropped, so fromInsights() turns to the empty
  // status, leaves the insights out and still reports the total of 4.
  StructuredInsights nothingKept;
  nothingKept.dropped = {2, 1, 1};
  const StructuredEnvelope empty = StructuredEnvelope::fromInsights(nothingKept, true);
  EXPECT_EQ(empty.status, StructuredStatus::empty);
  EXPECT_EQ(empty.counts, (StructuredCounts{0, 0, 4}));
  EXPECT_EQ(empty.insights, std::nullopt);
  EXPECT_EQ(empty.belowFloor, true);

  // A negative dropped total is raised to zero.
  EXPECT_EQ(StructuredEnvelope::empty(-3, false).counts, (StructuredCounts{0, 0, 0}));

  // The factory takes the narrower failure type, while the envelope holds the common reason type;
  // skipped() does the same for skip reasons.
  const StructuredEnvelope failed =
      StructuredEnvelope::failed(StructuredFailureReason::structural, false);
  EXPECT_EQ(failed.status, StructuredStatus::failed);
  EXPECT_EQ(failed.reason, StructuredReason::structural);
  EXPECT_EQ(failed.counts, (StructuredCounts{0, 0, 0}));

  const StructuredEnvelope skipped =
      StructuredEnvelope::skipped(StructuredSkipReason::modelTooSmall, true);
  EXPECT_EQ(skipped.status, StructuredStatus::skipped);
  EXPECT_EQ(skipped.reason, StructuredReason::modelTooSmall);
  EXPECT_EQ(skipped.belowFloor, true);
}

// The text is compared byte for byte, so a change in key order, spacing or the treatment of absent
// fields fails here.
TEST(StructuredEnvelopeTest, WritesTheFileFormExactly) {
  struct Case {
    StructuredEnvelope envelope;
    std::string_view json;
  };
  // Keys come out in alphabetical order at each level and without spaces. Absent optional fields
  // are left out and not written as null, while an empty list is kept, as "action_items":[] shows.
  const Case cases[] = {
      {StructuredEnvelope::skipped(StructuredSkipReason::lockContended, true),
       R"({"below_floor":true,"counts":{"action_items":0,"decisions":0,"dropped_total":0},)"
       R"("reason":"lock-contended","status":"skipped","v":1})"},
      {StructuredEnvelope::failed(StructuredFailureReason::parse, false),
       R"({"counts":{"action_items":0,"decisions":0,"dropped_total":0},"reason":"parse",)"
       R"("status":"failed","v":1})"},
      {StructuredEnvelope::empty(4, false),
       R"({"counts":{"action_items":0,"decisions":0,"dropped_total":4},"status":"empty","v":1})"},
      {StructuredEnvelope::fromInsights(oneDecision(), false),
       R"({"counts":{"action_items":0,"decisions":1,"dropped_total":3},"insights":)"
       R"({"action_items":[],"decisions":[{"confidence":"high","evidence":[{"quote":"let's go",)"
       R"("speaker":"A","stamp":"00:00:05"}],"statement":"Go"}],"dropped":{"action_items":0,)"
       R"("decisions":1,"fields":2},"model":"claude","provider":"anthropic","v":1},)"
       R"("status":"ok","v":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(line(c.envelope), c.json);
}

// Writes and reads back each envelope the factories give for the listed reasons, with both values
// of the floor flag. This holds only because the factories already produce the form that reading
// settles on, so reading has nothing to change.
TEST(StructuredEnvelopeTest, EveryFactoryEnvelopeRoundTrips) {
  std::vector<StructuredEnvelope> envelopes;
  for (bool belowFloor : {false, true}) {
    envelopes.push_back(StructuredEnvelope::fromInsights(oneDecision(), belowFloor));
    envelopes.push_back(StructuredEnvelope::empty(7, belowFloor));
    for (StructuredSkipReason skip : allStructuredSkipReasons) {
      envelopes.push_back(StructuredEnvelope::skipped(skip, belowFloor));
    }
    for (StructuredFailureReason failure : allStructuredFailureReasons) {
      envelopes.push_back(StructuredEnvelope::failed(failure, belowFloor));
    }
  }
  // Compares whole envelopes after the round trip, so a field lost on either side shows up as a
  // difference.
  for (const StructuredEnvelope& envelope : envelopes) {
    const std::string text = line(envelope);
    EXPECT_EQ(read(text), envelope) << text;
  }
}

// Contradictory but well-formed input is repaired and not refused. Each case gives the stored JSON
// and the status, reason and counts expected after reading.
TEST(StructuredEnvelopeTest, ReadingNormalisesToTheInvariants) {
  // One decision, one action item and five dropped fields, so the counts derived from it are {1,
  // 1, 5}. Provider and model are missing here, which does not make the insights unreadable.
  constexpr std::string_view kInsights =
      R"({"v":1,"decisions":[{"statement":"Go","confidence":"low","evidence":[]}],)"
      R"("action_items":[{"task":"T","evidence":[]}],"dropped":{"fields":5}})";
  struct Case {
    std::string json;
    StructuredStatus status;
    std::optional<StructuredReason> reason;
    StructuredCounts counts;
    bool hasInsights;
  };
  // Three rules run through the table. With readable insights the counts come from them: stored
  // nines become {1, 1, 5}. Without readable insights an ok envelope becomes failed with the
  // reason incompatible and keeps only its dropped total, so {1, 0, 2} becomes {0, 0, 2}. Negative
  // numbers count as zero: dropped decisions of 3 and fields of -2 give 3, not 1.
  const Case cases[] = {
      // ok: stored counts give way to the insights' own.
      {std::string(
           R"({"v":1,"status":"ok","counts":{"decisions":9,"action_items":9,"dropped_total":9},"insights":)") +
           std::string(kInsights) + "}",
       StructuredStatus::ok,
       std::nullopt,
       {1, 1, 5},
       true},
      {std::string(R"({"v":1,"status":"ok","reason":"parse","insights":)") +
           std::string(kInsights) + "}",
       StructuredStatus::ok,
       std::nullopt,
       {1, 1, 5},
       true},
      // ok without readable version 1 insights.
      {R"({"v":1,"status":"ok","counts":{"decisions":1,"action_items":0,"dropped_total":2}})",
       StructuredStatus::failed,
       StructuredReason::incompatible,
       {0, 0, 2},
       false},
      {R"({"v":1,"status":"ok","insights":null})",
       StructuredStatus::failed,
       StructuredReason::incompatible,
       {0, 0, 0},
       false},
      {R"({"v":1,"status":"ok","insights":{"v":2,"decisions":[]}})",
       StructuredStatus::failed,
       StructuredReason::incompatible,
       {0, 0, 0},
       false},
      {R"({"v":1,"status":"ok","insights":{"v":"1"}})",
       StructuredStatus::failed,
       StructuredReason::incompatible,
       {0, 0, 0},
       false},
      {R"({"v":1,"status":"ok","insights":{}})",
       StructuredStatus::failed,
       StructuredReason::incompatible,
       {0, 0, 0},
       false},
      {R"({"v":1,"status":"ok","insights":[{"v":1}]})",
       StructuredStatus::failed,
       StructuredReason::incompatible,
       {0, 0, 0},
       false},
      {R"({"v":1,"status":"ok","insights":{"v":1,"decisions":[{"statement":"s","confidence":"sure","evidence":[]}]}})",
       StructuredStatus::failed,
       StructuredReason::incompatible,
       {0, 0, 0},
       false},
      {R"({"v":1,"status":"ok","counts":{"decisions":0,"action_items":0,"dropped_total":-4},"insights":"x"})",
       StructuredStatus::failed,
       StructuredReason::incompatible,
       {0, 0, 0},
       false},
      // ok whose insights hold nothing.
      {R"({"v":1,"status":"ok","counts":{"decisions":0,"action_items":0,"dropped_total":1},"insights":{"v":1,"dropped":{"decisions":3,"fields":-2}}})",
       StructuredStatus::empty,
       std::nullopt,
       {0, 0, 3},
       false},
      // Other statuses keep only the reasons their status allows.
      {R"({"v":1,"status":"empty","reason":"parse","insights":{"v":1,"decisions":[{"statement":"Go","confidence":"low","evidence":[]}]}})",
       StructuredStatus::empty,
       std::nullopt,
       {0, 0, 0},
       false},
      {R"({"v":1,"status":"skipped","reason":"parse"})",
       StructuredStatus::skipped,
       std::nullopt,
       {0, 0, 0},
       false},
      {R"({"v":1,"status":"failed","reason":"sentinel"})",
       StructuredStatus::failed,
       std::nullopt,
       {0, 0, 0},
       false},
      {R"({"v":1,"status":"failed","reason":"incompatible"})",
       StructuredStatus::failed,
       StructuredReason::incompatible,
       {0, 0, 0},
       false},
      {R"({"v":1,"status":"failed","reason":null,"counts":{"decisions":3,"action_items":2,"dropped_total":6}})",
       StructuredStatus::failed,
       std::nullopt,
       {0, 0, 6},
       false},
      {R"({"v":1,"status":"skipped","counts":{"decisions":0,"action_items":0,"dropped_total":-1}})",
       StructuredStatus::skipped,
       std::nullopt,
       {0, 0, 0},
       false},
      {R"({"v":1,"status":"empty","counts":null,"extra":{"a":1}})",
       StructuredStatus::empty,
       std::nullopt,
       {0, 0, 0},
       false},
  };
  // The cases go through read(), so each of them must decode without an error before its fields
  // are compared.
  for (const Case& c : cases) {
    const StructuredEnvelope envelope = read(c.json);
    EXPECT_EQ(envelope.status, c.status) << c.json;
    EXPECT_EQ(envelope.reason, c.reason) << c.json;
    EXPECT_EQ(envelope.counts, c.counts) << c.json;
    // Only an envelope that is still ok after reading holds insights; the empty case that stores a
    // decision shows that they are discarded for other statuses.
    EXPECT_EQ(envelope.insights.has_value(), c.hasInsights) << c.json;
  }
}

TEST(StructuredEnvelopeTest, ReadingKeepsVersionAndStoredFloorFlag) {
  // Unlike the factories, reading keeps a stored false apart from an absent flag.
  EXPECT_EQ(read(R"({"v":1,"status":"empty","below_floor":false})").belowFloor, false);
  // This ok envelope has no insights and so changes its status on reading, yet the flag survives
  // that change.
  EXPECT_EQ(read(R"({"v":1,"status":"ok","below_floor":true})").belowFloor, true);
  // A null reads like a missing key, whereas a value of the wrong type, such as "yes", is refused
  // in the next test.
  EXPECT_EQ(read(R"({"v":1,"status":"empty","below_floor":null})").belowFloor, std::nullopt);
  EXPECT_EQ(read(R"({"v":1,"status":"empty"})").v, 1);
}

// Covers input that gives an error and no envelope. The descriptions are compared in full, so
// their wording is part of what this test fixes.
TEST(StructuredEnvelopeTest, RefusesEnvelopesItCannotRead) {
  struct Case {
    std::string_view json;
    SchemaError::Kind kind;
    std::string_view description;
  };
  // A schema version above the supported one has its own error kind, while version 0 is malformed.
  // An array is valid JSON but reports the same error as broken text, because an object is
  // required. A missing nested key is named alone, as "dropped_total", but a wrong nested value is
  // named with its path, as "counts.action_items". Status words must match in case, so "OK" is
  // refused.
  const Case cases[] = {
      {"not json", SchemaError::Kind::malformed, "StructuredEnvelope: malformed — not valid JSON"},
      {R"([1])", SchemaError::Kind::malformed, "StructuredEnvelope: malformed — not valid JSON"},
      {R"({"status":"ok"})", SchemaError::Kind::malformed,
       "StructuredEnvelope: malformed — missing required key \"v\""},
      {R"({"v":0,"status":"ok"})", SchemaError::Kind::malformed,
       "StructuredEnvelope: malformed — invalid schema version 0"},
      {R"({"v":2,"status":"ok"})", SchemaError::Kind::unsupportedVersion,
       "StructuredEnvelope: schema v2 is newer than the supported v1"},
      {R"({"v":1})", SchemaError::Kind::malformed,
       "StructuredEnvelope: malformed — missing required key \"status\""},
      {R"({"v":1,"status":"done"})", SchemaError::Kind::malformed,
       "StructuredEnvelope: malformed — invalid value at \"status\""},
      {R"({"v":1,"status":"OK"})", SchemaError::Kind::malformed,
       "StructuredEnvelope: malformed — invalid value at \"status\""},
      {R"({"v":1,"status":"failed","reason":"timeout"})", SchemaError::Kind::malformed,
       "StructuredEnvelope: malformed — invalid value at \"reason\""},
      {R"({"v":1,"status":"failed","below_floor":"yes"})", SchemaError::Kind::malformed,
       "StructuredEnvelope: malformed — invalid value at \"below_floor\""},
      {R"({"v":1,"status":"failed","counts":{"decisions":0,"action_items":0}})",
       SchemaError::Kind::malformed,
       "StructuredEnvelope: malformed — missing required key \"dropped_total\""},
      {R"({"v":1,"status":"failed","counts":{"decisions":0,"action_items":"0","dropped_total":0}})",
       SchemaError::Kind::malformed,
       "StructuredEnvelope: malformed — invalid value at \"counts.action_items\""},
  };
  for (const Case& c : cases) {
    auto decoded = SchemaCodec::decode<StructuredEnvelope>(c.json);
    // Stops the test on a success, because the lines below read an error that would not be there.
    ASSERT_FALSE(decoded.has_value()) << c.json;
    EXPECT_EQ(decoded.error().kind(), c.kind) << c.json;
    EXPECT_EQ(decoded.error().description(), c.description) << c.json;
  }
}

// The result has two layers: the outer one tells whether the projection could be made, the inner
// one whether there is anything to project.
TEST(StructuredEnvelopeTest, InsightsProjectionOnlyForOk) {
  auto ok = StructuredEnvelope::fromInsights(oneDecision(), false).insightsProjectionData();
  ASSERT_TRUE(ok.has_value());
  // Both layers are asserted before the double dereference below, which needs a value in each.
  ASSERT_TRUE(ok->has_value());
  // The projection is the insights' own encoded line set inside an object with the single key
  // "insights", so the two encodings must agree byte for byte.
  EXPECT_EQ(**ok, std::string(R"({"insights":)") +
                      delivery::SchemaCodec::encodeLine(oneDecision()).value() + "}");

  for (const StructuredEnvelope& other :
       {StructuredEnvelope::skipped(StructuredSkipReason::sentinel, false),
        StructuredEnvelope::empty(3, false),
        StructuredEnvelope::failed(StructuredFailureReason::provider, true)}) {
    auto projection = other.insightsProjectionData();
    // Having no insights is not a failure: the outer layer holds a value and only the inner one is
    // empty.
    ASSERT_TRUE(projection.has_value());
    EXPECT_EQ(*projection, std::nullopt);
  }
}

// Each copy differs from the base in a single field, so an inequality can come only from that
// field.
TEST(StructuredEnvelopeTest, EqualityLooksAtEveryField) {
  const StructuredEnvelope base = StructuredEnvelope::fromInsights(oneDecision(), false);
  StructuredEnvelope withFloor = base;
  // The base was made with the flag false and so holds none; setting false explicitly must make
  // the two unequal.
  withFloor.belowFloor = false;
  EXPECT_NE(base, withFloor);
  StructuredEnvelope otherCounts = base;
  // The base has a dropped total of 3, so zero is a real change.
  otherCounts.counts.droppedTotal = 0;
  EXPECT_NE(base, otherCounts);
  StructuredEnvelope otherInsights = base;
  otherInsights.insights->provider = "x";
  EXPECT_NE(base, otherInsights);
  StructuredEnvelope otherVersion = base;
  otherVersion.v = 2;
  EXPECT_NE(base, otherVersion);
}

// Ties the order of the reason lists to the words. Adding or moving a reason means changing the
// table here and the boundary 6 used in the loops below.
TEST(StructuredReasonTest, WordsAndNumberingMatchTheWireTable) {
  const std::vector<std::string_view> words = {
      "summarize-disabled", "empty-transcript", "summary-failed", "sentinel",   "lock-contended",
      "model-too-small",    "provider",         "parse",          "structural", "incompatible"};
  // Each word must convert in both directions. Positions 0 to 5 are skip reasons and those from 6
  // on are failure reasons, so each reason belongs to exactly one group; "incompatible" at 9
  // counts as a failure.
  for (size_t i = 0; i < allStructuredReasons.size(); ++i) {
    const StructuredReason reason = allStructuredReasons[i];
    EXPECT_EQ(rawValue(reason), words[i]);
    EXPECT_EQ(structuredReasonFromRaw(words[i]), reason);
    EXPECT_EQ(isSkipReason(reason), i < 6) << words[i];
    EXPECT_EQ(isFailureReason(reason), i >= 6) << words[i];
  }
  // Skip reasons start the common list, so the same position is valid in both lists.
  for (size_t i = 0; i < allStructuredSkipReasons.size(); ++i) {
    EXPECT_EQ(reason(allStructuredSkipReasons[i]), allStructuredReasons[i]);
    EXPECT_EQ(rawValue(allStructuredSkipReasons[i]), words[i]);
  }
  for (size_t i = 0; i < allStructuredFailureReasons.size(); ++i) {
    // Failure reasons follow the six skip reasons, hence the shift: "provider" is 0 in its own
    // list and 6 in the common one.
    EXPECT_EQ(reason(allStructuredFailureReasons[i]), allStructuredReasons[i + 6]);
  }
  // This reason has a type of its own that only decoding uses, but it maps to the same common
  // value as the word "incompatible".
  EXPECT_EQ(reason(StructuredDecodeOnlyReason::incompatible), StructuredReason::incompatible);
  // Words are matched with their case, so "Parse" is unknown although "parse" is a reason.
  EXPECT_EQ(structuredReasonFromRaw("Parse"), std::nullopt);
  EXPECT_EQ(structuredStatusFromRaw("skipped"), StructuredStatus::skipped);
  EXPECT_EQ(structuredStatusFromRaw("done"), std::nullopt);
}

}  // namespace
}  // namespace klovi::structured
