// The exact bytes of the structured envelope and its insights projection on
// a fixed corpus, and the answers of the model-answer reader: the envelope
// passes between programs and the projection lands in notes, so neither may
// change.
#include <gtest/gtest.h>

#include <string>

#include "klovi/structured/raw_insights.h"
#include "klovi/structured/structured_envelope.h"
#include "klovi/testing/json_corpus.h"

namespace klovi::structured {
namespace {

namespace corpus = klovi::testing::json_corpus;

// Puts the corpus text in three places: the model, the decision's statement and the action item's
// due text. The evidence gets no timestamp, and the action item gets no owner and no evidence, so
// the golden lines also pin how absent and empty fields are written. The dropped counts stand for
// decisions, action items and fields in that order; their sum, 1 + 0 + 2 = 3, must come back as
// dropped_total.
StructuredInsights insightsWith(std::string_view text) {
  StructuredInsights insights;
  insights.provider = "openai";
  insights.model = std::string(text);
  StructuredDecision decision;
  decision.statement = std::string(text);
  decision.confidence = StructuredConfidence::medium;
  decision.evidence.push_back(StructuredEvidence{"q/1", std::string("Me"), std::nullopt});
  insights.decisions.push_back(decision);
  StructuredActionItem item;
  item.task = "Ship";
  item.dueText = std::string(text);
  insights.actionItems.push_back(item);
  insights.dropped = StructuredDroppedCounts{1, 0, 2};
  return insights;
}

// The expected objects have their keys in alphabetical order and no blanks between tokens. A field
// without a value, such as the timestamp or the owner, leaves no key at all, while the empty
// evidence list is still written as [].
TEST(StructuredJsonGolden, EnvelopeLineAndInsightsProjection) {
  for (const corpus::Written& c : corpus::kCanonical) {
    // Must be a complete JSON string with its own quotes, because it is spliced in directly after
    // a colon.
    const std::string w(c.written);
    const std::string insights =
        R"({"action_items":[{"due_text":)" + w +
        R"(,"evidence":[],"task":"Ship"}],"decisions":[{"confidence":"medium","evidence":)"
        R"([{"quote":"q/1","speaker":"Me"}],"statement":)" +
        w + R"(}],"dropped":{"action_items":0,"decisions":1,"fields":2},"model":)" + w +
        R"(,"provider":"openai","v":1})";
    const StructuredEnvelope envelope =
        StructuredEnvelope::fromInsights(insightsWith(c.text), true);
    auto line = envelope.encodedLine();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, R"({"below_floor":true,"counts":{"action_items":1,"decisions":1,)"
                     R"("dropped_total":3},"insights":)" +
                         insights + R"(,"status":"ok","v":1})")
        << c.written;
    // The projection wraps the same insights bytes that the envelope line holds, without the
    // counts and the status.
    auto projection = envelope.insightsProjectionData();
    ASSERT_TRUE(projection.has_value());
    EXPECT_EQ(*projection, R"({"insights":)" + insights + "}") << c.written;
  }
  // A skipped envelope still carries counts, all zero, but no insights key; with false as the
  // second argument below_floor is absent too.
  auto skipped =
      StructuredEnvelope::skipped(StructuredSkipReason::summarizeDisabled, false).encodedLine();
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(
      *skipped,
      R"({"counts":{"action_items":0,"decisions":0,"dropped_total":0},"reason":"summarize-disabled",)"
      R"("status":"skipped","v":1})");
}

// Of two equal keys the first wins, so "first" stands and the 7 after it is no type error. A null
// list reads as absent, but one wrongly typed entry rejects the whole answer. Numbers matter even
// under a key that is not read: 18446744073709551615, the largest unsigned 64-bit value, passes,
// while the 30-digit integer rejects the answer.
TEST(StructuredJsonGolden, ModelAnswerReader) {
  using Decision = RawInsights::Decision;
  using Evidence = RawInsights::Evidence;
  const struct {
    std::string_view answer;
    std::optional<RawInsights> raw;
  } cases[] = {
      {R"({"decisions":[{"statement":"a\/b","confidence":null,"evidence":[{"quote":"q"}]}],
          "action_items":null,"other":[1,2]})",
       RawInsights{std::vector<Decision>{
                       Decision{"a/b", std::nullopt, std::vector<Evidence>{Evidence{"q"}}}},
                   std::nullopt}},
      {R"({"decisions":[{"statement":"first","statement":7}]})",
       RawInsights{std::vector<Decision>{Decision{"first", std::nullopt, std::nullopt}},
                   std::nullopt}},
      {"```json\n{\"decisions\":[]}\n```", RawInsights{std::vector<Decision>{}, std::nullopt}},
      {"{\"decisions\":[{\"statement\":\"\xFF\"}]}",
       RawInsights{std::vector<Decision>{Decision{"\xEF\xBF\xBD", std::nullopt, std::nullopt}},
                   std::nullopt}},
      {R"({"decisions":[],"n":123456789012345678901234567890})", std::nullopt},
      {R"({"decisions":[],"n":18446744073709551615})",
       RawInsights{std::vector<Decision>{}, std::nullopt}},
      {R"({"decisions":[{"statement":5}]})", std::nullopt},
      {R"({"decisions":[3]})", std::nullopt},
      {R"({"decisions":{}})", std::nullopt},
      {R"({"action_items":[{"evidence":[{"quote":[]}]}]})", std::nullopt},
      {R"([{"decisions":[]}])", std::nullopt},
      {R"({"decisions":[]} {})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RawInsights::decode(c.answer), c.raw) << c.answer;
}

}  // namespace
}  // namespace klovi::structured
