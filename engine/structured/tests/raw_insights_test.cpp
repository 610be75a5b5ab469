/*
 * Tests how a model's free-form answer becomes optional raw fields, in two steps. First the JSON
 * text is taken out of the answer, from between fence lines if there are any and otherwise by
 * trimming the whole answer. Then that text must decode as one JSON object, or the result is
 * nothing at all; there is no partial result. Fields that are missing stay empty without failing
 * the decode, whereas a wrong type in a known field fails all of it.
 */
#include "klovi/structured/raw_insights.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klovi::structured {
namespace {

using Evidence = RawInsights::Evidence;
using Decision = RawInsights::Decision;
using ActionItem = RawInsights::ActionItem;

// The name becomes part of the generated test's name, so it must be unique in its table and hold
// nothing but letters, digits and underscores.
struct PayloadCase {
  const char* name;
  std::string answer;
  std::string payload;
};

class JsonTextTest : public testing::TestWithParam<PayloadCase> {};

TEST_P(JsonTextTest, TakesThePayloadOutOfTheAnswer) {
  EXPECT_EQ(RawInsights::jsonText(GetParam().answer), GetParam().payload);
}

// A fence is a line that starts with three backquotes after optional blanks; the rest of that line
// is dropped. The payload is what lies between the first fence and the next, or the end of the
// answer. Only a line feed on its own ends a line: in the CRLF case the whole answer is one fence
// line, which leaves an empty payload, and the same holds for an object on the fence line itself.
// The last row shows that the Unicode line separator is trimmed like a blank.
INSTANTIATE_TEST_SUITE_P(
    Answers, JsonTextTest,
    testing::Values(
        PayloadCase{"Bare", "  {\"a\":1}\n\n", "{\"a\":1}"},
        PayloadCase{"FencedWithProseAround",
                    "Here you go:\n```json\n{\"a\":1}\n```\nHope that helps.", "{\"a\":1}"},
        PayloadCase{"UnclosedFenceRunsToTheEnd", "```\n{\"a\":1}\n\n", "{\"a\":1}"},
        PayloadCase{"IndentedFences", " \t```json\n{}\n\t  ```", "{}"},
        // U+00A0 and U+3000 are space separators.
        PayloadCase{"UnicodeSpaceBeforeFence", "\xC2\xA0\xE3\x80\x80```\n{}\n```", "{}"},
        PayloadCase{"BackquotesAfterTextAreNoFence", "see ```json\n{}", "see ```json\n{}"},
        PayloadCase{"OneLineBetweenFences", "```{\"a\":1}```", ""},
        PayloadCase{"SecondFenceClosesTheFirst", "```\n{}\n```\n```\n[]\n```", "{}"},
        PayloadCase{"CrLfMakesOneLine", "```json\r\n{}\r\n```", ""},
        PayloadCase{"LoneCrIsNoLineEnd", "```\r{}\n```", ""},
        PayloadCase{"MultiLinePayloadKeepsInnerLines", "```\n{\n  \"a\": 1\n}\n```",
                    "{\n  \"a\": 1\n}"},
        PayloadCase{"EmptyAnswer", "", ""}, PayloadCase{"OnlyBlank", " \n\t\r\n\xE2\x80\xA8", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Speaker and timestamp are present in the evidence but have no place in the expected value, and
// the key dueText is ignored because the reader wants due_text. An empty evidence object still
// counts as one entry, with no quote.
TEST(RawInsightsDecode, FencedAnswerDecodesEveryField) {
  const std::string answer =
      "Sure!\n```json\n"
      R"({"decisions":[{"statement":"Ship Friday","confidence":"high",)"
      R"("evidence":[{"quote":"we ship on Friday","speaker":"Ann","timestamp":"00:01"}]}],)"
      R"("action_items":[{"task":"Write notes","owner":"Bo","due_text":"by Monday",)"
      R"("dueText":"ignored","evidence":[{}]}],"extra":{"nested":[1,2,3]}})"
      "\n```\nAnything else?";
  const std::optional<RawInsights> raw = RawInsights::decode(answer);
  ASSERT_TRUE(raw.has_value());
  RawInsights expected;
  expected.decisions =
      std::vector<Decision>{{.statement = "Ship Friday",
                             .confidence = "high",
                             .evidence = std::vector<Evidence>{{.quote = "we ship on Friday"}}}};
  expected.actionItems = std::vector<ActionItem>{{.task = "Write notes",
                                                  .owner = "Bo",
                                                  .dueText = "by Monday",
                                                  .evidence = std::vector<Evidence>{Evidence{}}}};
  EXPECT_EQ(*raw, expected);
}

// Absent and null both read as no value; what stays apart from them is the empty text and the
// empty list, which arrive as present but empty.
TEST(RawInsightsDecode, AbsentNullAndEmptyStayDistinct) {
  const auto empty = RawInsights::decode("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->decisions.has_value());
  EXPECT_FALSE(empty->actionItems.has_value());

  const auto mixed = RawInsights::decode(
      R"({"decisions":null,"action_items":[{"task":"","owner":null,"evidence":[]}]})");
  ASSERT_TRUE(mixed.has_value());
  EXPECT_FALSE(mixed->decisions.has_value());
  ASSERT_TRUE(mixed->actionItems.has_value());
  ASSERT_EQ(mixed->actionItems->size(), 1u);
  const ActionItem& item = mixed->actionItems->front();
  EXPECT_EQ(item.task, std::optional<std::string>(""));
  EXPECT_FALSE(item.owner.has_value());
  EXPECT_FALSE(item.dueText.has_value());
  EXPECT_EQ(item.evidence, std::optional<std::vector<Evidence>>(std::vector<Evidence>{}));
}

// The raw literal passes the backslashes on, so the JSON reader resolves them. The surrogate pair
// becomes one character of four UTF-8 bytes, and the blanks at both ends survive, since trimming
// applies to the payload and not to the fields.
TEST(RawInsightsDecode, TextsAreKeptExactlyAsWritten) {
  const auto raw = RawInsights::decode(
      R"({"decisions":[{"statement":"  Tab\there \u00e9 \"q\" \ud83d\ude00 \n"}]})");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->decisions->front().statement,
            std::optional<std::string>("  Tab\there \xC3\xA9 \"q\" \xF0\x9F\x98\x80 \n"));
}

// Without a fence no lines are split, and carriage returns are plain JSON whitespace. The fenced
// counterpart, FencedCrLf in the table below, gives nothing.
TEST(RawInsightsDecode, CrLfAnswerWithoutFenceDecodes) {
  EXPECT_TRUE(RawInsights::decode("{\r\n\"decisions\": []\r\n}\r\n").has_value());
}

// The literal is cut after the FF escape because the "b" would otherwise be read as a further hex
// digit.
TEST(RawInsightsDecode, IllFormedUtf8ReadsAsReplacementCharacter) {
  const auto raw = RawInsights::decode(
      "{\"decisions\":[{\"statement\":\"a\xFF"
      "b\"}]}");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->decisions->front().statement, std::optional<std::string>("a\xEF\xBF\xBD"
                                                                          "b"));
}

// One text of 1,048,576 bytes, to show that no length limit cuts it.
TEST(RawInsightsDecode, HugeTextDecodesWhole) {
  const std::string big(1 << 20, 'x');
  const auto raw = RawInsights::decode("{\"action_items\":[{\"task\":\"" + big + "\"}]}");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->actionItems->front().task->size(), big.size());
}

struct BadAnswer {
  const char* name;
  std::string answer;
};

class UndecodableAnswerTest : public testing::TestWithParam<BadAnswer> {};

TEST_P(UndecodableAnswerTest, GivesNothing) {
  EXPECT_EQ(RawInsights::decode(GetParam().answer), std::nullopt);
}

// Builds balanced brackets: depth 3 gives {"decisions":[[[]]]}.
std::string deeplyNested(int depth) {
  return "{\"decisions\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// The rows cover payloads that are empty or not JSON, text around the object, a top level that is
// no object, and wrong types in known fields. Null is accepted for a field but not as an entry of
// a list. BinaryNoise passes its length, 7, because a plain C string would end at the leading zero
// byte. The two nesting rows must come back as nothing rather than exhaust the stack, whether the
// brackets are closed or not.
INSTANTIATE_TEST_SUITE_P(
    Answers, UndecodableAnswerTest,
    testing::Values(
        BadAnswer{"Empty", ""}, BadAnswer{"EmptyFence", "```json\n```"},
        BadAnswer{"Garbage", "I could not find any decisions."},
        BadAnswer{"BinaryNoise", std::string("\x00\x01\xFE\xFF{}\x80", 7)},
        BadAnswer{"ProseBeforeObject", "Here it is: {}"},
        BadAnswer{"ProseAfterObject", "{} That is all."}, BadAnswer{"TwoObjects", "{} {}"},
        BadAnswer{"TopLevelArray", "[]"}, BadAnswer{"TopLevelText", "\"decisions\""},
        BadAnswer{"TopLevelNull", "null"}, BadAnswer{"TrailingComma", R"({"decisions":[],})"},
        BadAnswer{"SingleQuotes", R"({'decisions':[]})"}, BadAnswer{"Comment", "{/* none */}"},
        BadAnswer{"Truncated", R"({"decisions":[{"statement":"cut)"},
        BadAnswer{"FencedCrLf", "```json\r\n{}\r\n```\r\n"},
        BadAnswer{"NumberConfidence", R"({"decisions":[{"statement":"s","confidence":3}]})"},
        BadAnswer{"FalseOwner", R"({"action_items":[{"task":"t","owner":false}]})"},
        BadAnswer{"ObjectForList", R"({"decisions":{"statement":"s"}})"},
        BadAnswer{"TextForList", R"({"action_items":"none"})"},
        BadAnswer{"TextEvidence", R"({"decisions":[{"statement":"s","evidence":["a quote"]}]})"},
        BadAnswer{"NullEvidenceEntry", R"({"decisions":[{"statement":"s","evidence":[null]}]})"},
        BadAnswer{"NullDecision", R"({"decisions":[null]})"},
        BadAnswer{"ArrayQuote", R"({"decisions":[{"evidence":[{"quote":["q"]}]}]})"},
        BadAnswer{"NumberDueText", R"({"action_items":[{"due_text":5}]})"},
        BadAnswer{"BadEscape", R"({"decisions":[{"statement":"\x"}]})"},
        BadAnswer{"LoneSurrogateEscape", R"({"decisions":[{"statement":"\udc00"}]})"},
        // Even under a key nobody reads: the document as a whole must decode.
        BadAnswer{"NumberBeyondDouble", R"({"score":1e400,"decisions":[]})"},
        BadAnswer{"RawControlInString",
                  "{\"decisions\":[{\"statement\":\"a\x01"
                  "b\"}]}"},
        BadAnswer{"DeepNesting", deeplyNested(100000)},
        BadAnswer{"UnclosedDeepNesting", std::string(200000, '{')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace klovi::structured
