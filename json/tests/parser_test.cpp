// The reader: what a parse gives as nodes, value readers and JSONValues, its
// options, and the kinds of its refusals.
#include "klovi/json/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/json/key_table.h"
#include "klovi/json/writer.h"

namespace klovi::json {
namespace {

using Type = Node::Type;

// Follows one text through the levels a Parser offers: nodes that mirror the document, JSONValues
// made from them, and readers handed out by read and visit. The node tests show that repeated keys
// and number types are still visible there, while the value tests show how options settle them.
// Refusals are checked by kind, and several tests reuse one parser to show that neither an earlier
// text nor a failure leaks into the next parse. The helper records a failed parse and returns a
// default Node.
Node parsed(Parser& parser, std::string_view text) {
  auto node = parser.parse(text);
  EXPECT_TRUE(node.has_value()) << text;
  return node.value_or(Node());
}

TEST(ParserNodes, ScalarsReadAsTheirTypes) {
  Parser parser;
  EXPECT_EQ(parsed(parser, "null").type(), Type::null);
  EXPECT_TRUE(parsed(parser, " true ").boolean());
  EXPECT_EQ(parsed(parser, "-9223372036854775808").int64(), INT64_MIN);
  // Above the int64 range a node turns to uint64, and beyond that to a double.
  Node big = parsed(parser, "18446744073709551615");
  EXPECT_EQ(big.type(), Type::uint64);
  EXPECT_EQ(big.uint64(), UINT64_MAX);
  // UINT64_MAX has no exact double; it rounds to 2^64, and so does the literal it is compared
  // with.
  EXPECT_EQ(big.numericValue(), 18446744073709551615.0);
  Node wide = parsed(parser, "123456789012345678901234567890");
  EXPECT_EQ(wide.type(), Type::number);
  EXPECT_EQ(wide.number(), 123456789012345678901234567890.0);
  // A node keeps 2.0 as a number, unlike JSONValue reading, which makes it an integer. wholeInt64
  // is the explicit conversion.
  Node whole = parsed(parser, "2.0");
  EXPECT_EQ(whole.type(), Type::number);
  EXPECT_EQ(wholeInt64(whole.number()), 2);
  EXPECT_EQ(wholeInt64(2.5), std::nullopt);
  // This double is 2^63, one past INT64_MAX, so it is whole but does not fit.
  EXPECT_EQ(wholeInt64(9223372036854775808.0), std::nullopt);
  EXPECT_EQ(parsed(parser, R"("a\/b\u00e9")").stringValue(), "a/b\xC3\xA9");
  EXPECT_EQ(parsed(parser, "1").stringValue(), std::nullopt);
  EXPECT_EQ(parsed(parser, "\"1\"").numericValue(), std::nullopt);
}

TEST(ParserNodes, ObjectsAndArraysWalkInDocumentOrder) {
  Parser parser;
  const Node root = parsed(parser, R"({"b":[1,"two",{}],"a":null,"b":false})");
  ASSERT_TRUE(root.isObject());
  EXPECT_EQ(root.size(), 3u);
  std::vector<std::string> keys;
  for (const Member& member : root.members()) keys.emplace_back(member.key);
  // Nodes keep the repeated key, and size() above counts it too.
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  // Finds the first "b", the array, and not the later false.
  std::optional<Node> list = root.find("b");
  ASSERT_TRUE(list && list->isArray());
  EXPECT_EQ(list->size(), 3u);
  std::vector<Type> types;
  for (const Node& element : list->elements()) types.push_back(element.type());
  EXPECT_EQ(types, (std::vector<Type>{Type::int64, Type::string, Type::object}));
  // A member whose value is null is found as a null node, whereas a missing key gives nullopt, so
  // callers can tell the two apart.
  EXPECT_EQ(root.find("a")->type(), Type::null);
  EXPECT_EQ(root.find("c"), std::nullopt);
  const Node empty = parsed(parser, "[]");
  EXPECT_EQ(empty.elements().begin(), std::default_sentinel);
}

TEST(ParserNodes, FileMembersPutsKnownKeysInTheirSlotsFirstOneWinning) {
  static constexpr KeyTable kKeys = {"id", "name", "tags", ""};
  static_assert(kKeys.find("tags") == 2);
  Parser earlier;
  Node slots[4];
  // Fills the "tags" slot beforehand, from a separate parser, so that an untouched slot can be
  // recognized after the call.
  slots[2] = parsed(earlier, "false");
  Parser parser;
  const Node root = parsed(parser, R"({"x":1,"name":"n","id":7,"name":"later","":true})");
  // Bit i is set when key i was found: id, name and the empty key give bits 0, 1 and 3, and bit 2
  // stays clear for tags. The unknown "x" sets nothing. Since an unfound slot keeps its old node,
  // the mask is what tells whether a slot is fresh.
  EXPECT_EQ(root.fileMembers(kKeys, slots), 0b1011u);
  EXPECT_EQ(slots[0].int64(), 7);
  EXPECT_EQ(slots[1].string(), "n");
  EXPECT_EQ(slots[2].type(), Type::boolean);  // not in the object: left as it was
  EXPECT_TRUE(slots[3].boolean());
  EXPECT_EQ(kKeys.find("nope"), std::nullopt);
  EXPECT_EQ(kKeys.name(1), "name");
}

TEST(ParserValues, RepeatedKeysKeepTheFirstUnlessAskedForTheLast) {
  const std::string_view text = R"({"a":1,"a":{"b":2,"b":3}})";
  auto first = parseValue(text);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(write(*first, WritePolicy::canonical()), R"({"a":1})");
  // keepLast applies at every depth of this text: the second "a" replaces 1, and inside it the
  // second "b" gives 3.
  auto last = parseValue(text, {.repeatedKeys = RepeatedKeys::keepLast});
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(write(*last, WritePolicy::canonical()), R"({"a":{"b":3}})");
  Parser parser;
  EXPECT_EQ(parsed(parser, text).toValue(RepeatedKeys::keepLast), *last);
  // With no argument toValue keeps the first, matching parseValue's default.
  EXPECT_EQ(parsed(parser, text).toValue(), *first);
}

TEST(ParserValues, WideIntegersReadAsDoublesOrAreRefused) {
  const std::string_view text = R"(["123456789012345678901234567890",-123456789012345678901])";
  auto widened = parseValue(text);
  ASSERT_TRUE(widened.has_value());
  EXPECT_EQ(*widened, JSONValue::array({JSONValue::string("123456789012345678901234567890"),
                                        JSONValue::number(-123456789012345678901.0)}));
  // With widening off, one wide number refuses the whole text; the quoted digits alone would be no
  // obstacle.
  auto refused = parseValue(text, {.wideIntegersAsDoubles = false});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ParseError::Kind::badNumber);
  // Within 64 bits nothing needs widening.
  Parser strict({.wideIntegersAsDoubles = false});
  EXPECT_EQ(parsed(strict, "18446744073709551615").type(), Type::uint64);
}

TEST(ParserErrors, EachRefusalHasItsKind) {
  using K = ParseError::Kind;
  // The brackets are closed again in the cases below, so depth is the only reason to refuse them.
  const std::string deep(1100, '[');
  const struct {
    // Owned strings, not views, because the deep case is put together at run time.
    std::string text;
    K kind;
  } cases[] = {
      {"", K::malformed},          {"[1,]", K::malformed},
      {"{\"a\" 1}", K::malformed}, {"\"tab\there\"", K::malformed},
      {"[1] 2", K::malformed},     {"\"\xC0\xAF\"", K::notUtf8},
      {"[1]\xFF", K::notUtf8},     {"[1e400]", K::badNumber},
      {"[01]", K::badNumber},      {deep + std::string(1100, ']'), K::tooDeep},
  };
  // One parser takes all the cases in turn, so each refusal must also leave it fit for the next
  // text.
  Parser parser;
  for (const auto& c : cases) {
    auto node = parser.parse(c.text);
    ASSERT_FALSE(node.has_value()) << c.text;
    EXPECT_EQ(node.error().kind, c.kind) << c.text;
  }
  auto depth = parser.parse(deep + std::string(1100, ']'));
  ASSERT_FALSE(depth.has_value());
  EXPECT_EQ(depth.error().message,
            "The JSON document was too deep (too many nested objects and arrays)");
}

TEST(ParserReaders, ReadHandsARootReaderAndRefusesBadText) {
  Parser parser;
  auto root = parser.read(R"({"k":[1,2]})");
  ASSERT_TRUE(root.has_value());
  auto object = root->readObject();
  ASSERT_TRUE(object.has_value());
  auto list = object->require("k");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->readArray()->size(), 2u);
  auto bad = parser.read("{");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, DecodeFailure::Kind::invalidJSON);
  bool called = false;
  // The return type is spelled out because a bare "return 1" would make the lambda return int
  // instead of the expected type.
  auto visited = parser.visit("nope", [&](const ValueReader&) -> std::expected<int, DecodeFailure> {
    called = true;
    return 1;
  });
  // Text that does not parse never reaches the callback; the failure comes back as visit's own
  // result.
  EXPECT_FALSE(called);
  EXPECT_EQ(visited.error().kind, DecodeFailure::Kind::invalidJSON);
}

TEST(ParserReuse, EachParseGivesFreshAnswersWhateverCameBefore) {
  Parser parser;
  const std::string longLine = R"({"text":")" + std::string(100000, 'x') + R"("})";
  // Three rounds put the long text after a failed parse as well as before a short one, so
  // leftovers of either would show. Each string is read before the next parse starts.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(parsed(parser, longLine).find("text")->string().size(), 100000u);
    EXPECT_EQ(parsed(parser, R"({"text":"y"})").find("text")->string(), "y");
    EXPECT_FALSE(parser.parse(R"({"text":)").has_value());
  }
}

}  // namespace
}  // namespace klovi::json
