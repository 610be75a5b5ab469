// JSONValue: reading rules, canonical writing, equality.
#include "klovi/json/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "klovi/json/parser.h"
#include "klovi/json/writer.h"

namespace klovi::json {
namespace {

using Kind = JSONValue::Kind;

JSONValue parse(std::string_view text) {
  auto value = parseValue(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(JSONValue::null());
}

// The json:: prefix picks the library's function over this helper of the same name. On failure the
// result is "<failed>", which is not JSON, so it cannot match an expected text, and parsing it in
// a round trip fails as well.
std::string write(const JSONValue& value) {
  auto text = json::write(value, WritePolicy::canonical());
  EXPECT_TRUE(text.has_value());
  return text.value_or("<failed>");
}

// Takes the pairs in the form of the object's own elements, so cases can nest braces, as in
// obj({{"k", value}}). An empty list gives the empty object.
JSONValue obj(std::initializer_list<std::pair<const std::string, JSONValue>> members) {
  return JSONValue::object(JSONValue::Object(members));
}

// The text is a view, so it must point at something that outlives the table; the cases use string
// literals.
struct ReadCase {
  std::string_view text;
  JSONValue expected;
};

TEST(JSONValueReading, EachTextReadsAsItsCase) {
  // The numeric cases mark where integer ends and number begins. A whole value that fits int64
  // reads as an integer however it is spelled: 1.0 gives 1, 2e3 gives 2000, and -0.0 gives 0
  // without its sign. 9223372036854775807 is still an integer, while one more becomes a double.
  // Digits inside quotes stay a string at any length.
  const ReadCase cases[] = {
      {"null", JSONValue::null()},
      {"true", JSONValue::boolean(true)},
      {"false", JSONValue::boolean(false)},
      {"1", JSONValue::integer(1)},
      {"-7", JSONValue::integer(-7)},
      {"1.0", JSONValue::integer(1)},
      {"2e3", JSONValue::integer(2000)},
      {"-0.0", JSONValue::integer(0)},
      {"1.5", JSONValue::number(1.5)},
      {"9223372036854775807", JSONValue::integer(9223372036854775807)},
      {"-9223372036854775808", JSONValue::integer(std::numeric_limits<int64_t>::min())},
      {"9223372036854775808", JSONValue::number(9223372036854775808.0)},
      {"1e300", JSONValue::number(1e300)},
      {"18446744073709551615", JSONValue::number(18446744073709551615.0)},
      {"100000000000000000000", JSONValue::number(1e20)},
      {"-100000000000000000000", JSONValue::number(-1e20)},
      {R"(["123456789012345678901234567890",123456789012345678901234567890])",
       JSONValue::array({JSONValue::string("123456789012345678901234567890"),
                         JSONValue::number(123456789012345678901234567890.0)})},
      {"\"x\"", JSONValue::string("x")},
      {"\"a\\/b\\u00e9\\n\"", JSONValue::string("a/b\xC3\xA9\n")},
      {"[]", JSONValue::array({})},
      {"{}", obj({})},
      {" [1, 1.5, \"s\", null, {\"k\": [true]}] ",
       JSONValue::array({JSONValue::integer(1), JSONValue::number(1.5), JSONValue::string("s"),
                         JSONValue::null(),
                         obj({{"k", JSONValue::array({JSONValue::boolean(true)})}})})},
  };
  for (const ReadCase& c : cases) {
    JSONValue value = parse(c.text);
    // The kind is compared on its own first, so a failure shows whether the reader chose the wrong
    // case or only the wrong content.
    EXPECT_EQ(value.kind(), c.expected.kind()) << c.text;
    EXPECT_EQ(value, c.expected) << c.text;
  }
}

TEST(JSONValueReading, NumbersNeverReadAsBooleansAndAccessorsAnswerOnlyTheirCase) {
  JSONValue one = parse("1");
  EXPECT_EQ(one.boolValue(), std::nullopt);
  EXPECT_EQ(one.intValue(), 1);
  // Built directly, 2.0 keeps the number case, and intValue does not convert it. The same amount
  // read from text would be an integer, because the reader decides the case.
  JSONValue whole = JSONValue::number(2.0);
  EXPECT_EQ(whole.intValue(), std::nullopt);
  EXPECT_EQ(JSONValue::string("s").intValue(), std::nullopt);
  // Accessors for strings, arrays and objects answer with a pointer, so a mismatch is nullptr here
  // where the scalar ones give nullopt.
  EXPECT_EQ(JSONValue::boolean(true).stringValue(), nullptr);
  EXPECT_EQ(JSONValue::null().arrayValue(), nullptr);
  EXPECT_EQ(JSONValue::array({}).objectValue(), nullptr);
  ASSERT_NE(JSONValue::string("s").stringValue(), nullptr);
  // The temporary value lives until the end of this full expression, so the pointer into it is
  // still good when it is dereferenced. Keeping the pointer for a later statement would leave it
  // dangling.
  EXPECT_EQ(*JSONValue::string("s").stringValue(), "s");
}

TEST(JSONValueReading, RepeatedKeyKeepsTheFirst) {
  JSONValue value = parse(R"({"a":1,"a":2})");
  // Whole-value equality shows both that 1 won over 2 and that no second member was left behind.
  EXPECT_EQ(value, obj({{"a", JSONValue::integer(1)}}));
}

TEST(JSONValueReading, RejectsWhatIsNotOneJsonText) {
  using K = ParseError::Kind;
  // The kinds depend on where reading breaks. A second value or stray letter after a complete
  // object is malformed, but a letter straight after a long run of digits is a badNumber. Leading
  // zeros are refused even when the digits are too many for 64 bits, so such a text is not widened
  // to a double.
  const struct {
    std::string_view text;
    ParseError::Kind kind;
  } cases[] = {
      {"", K::malformed},
      {" ", K::malformed},
      {"{", K::malformed},
      {"[1,]", K::malformed},
      {"tru", K::malformed},
      {"1 2", K::malformed},
      {"{}{}", K::malformed},
      {"\"\xFF\"", K::notUtf8},
      {"nul", K::malformed},
      {"'x'", K::malformed},
      {"{\"a\":1}x", K::malformed},
      {"01", K::badNumber},
      {"1.", K::badNumber},
      {"-", K::badNumber},
      {"100000000000000000000x", K::badNumber},
      {"00000000000000000000001", K::badNumber},
  };
  for (const auto& c : cases) {
    auto value = parseValue(c.text);
    // Must be an ASSERT: the next lines call error(), which is undefined on a result that holds a
    // value.
    ASSERT_FALSE(value.has_value()) << c.text;
    EXPECT_EQ(value.error().kind, c.kind) << c.text;
    EXPECT_FALSE(value.error().message.empty()) << c.text;
  }
}

TEST(JSONValueWriting, WorkedExampleIsCanonical) {
  // Members go in as b, a, c, d and must come out as a, b, c, d, with no spaces and with the slash
  // in the string left bare.
  JSONValue::Object members;
  members.emplace("b", JSONValue::integer(2));
  members.emplace("a", JSONValue::string("application/json"));
  members.emplace("c", JSONValue::number(2.5));
  members.emplace("d", JSONValue::array({JSONValue::boolean(true), JSONValue::null()}));
  EXPECT_EQ(write(JSONValue::object(members)),
            R"({"a":"application/json","b":2,"c":2.5,"d":[true,null]})");
}

TEST(JSONValueWriting, ScalarsAndStrings) {
  // A whole double prints without a fraction, so number(2.0) gives the same text as an integer. In
  // the control-character case the explicit length 4 is needed, because the literal starts with a
  // NUL and would otherwise give an empty string. Byte 0x7F and U+2028 pass through unescaped,
  // while an invalid byte becomes U+FFFD.
  struct Case {
    JSONValue value;
    std::string_view text;
  } cases[] = {
      {JSONValue::number(2.0), "2"},
      {JSONValue::number(0.5), "0.5"},
      {JSONValue::number(-1.25), "-1.25"},
      {JSONValue::number(0.1), "0.1"},
      {JSONValue::number(1e21), "1e+21"},
      {JSONValue::integer(-42), "-42"},
      {JSONValue::integer(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {JSONValue::boolean(false), "false"},
      {JSONValue::null(), "null"},
      {JSONValue::string("a/b"), R"("a/b")"},
      {JSONValue::string("caf\xC3\xA9"), "\"caf\xC3\xA9\""},
      {JSONValue::string("q\"b\\"), R"("q\"b\\")"},
      {JSONValue::string("\n\r\t\b\f"), R"("\n\r\t\b\f")"},
      {JSONValue::string(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\""},
      {JSONValue::string("\xE2\x80\xA8"), "\"\xE2\x80\xA8\""},
      {JSONValue::string("bad\xFFtail"), "\"bad\xEF\xBF\xBDtail\""},
  };
  for (const Case& c : cases) EXPECT_EQ(write(c.value), c.text);
}

TEST(JSONValueWriting, KeysSortedAtEveryDepthWhateverTheInsertionOrder) {
  JSONValue::Object inner1;
  inner1.emplace("z", JSONValue::integer(1));
  inner1.emplace("m", JSONValue::integer(2));
  // Holds the same members as inner1, inserted in the opposite order; outer2 does the same for
  // outer1.
  JSONValue::Object inner2;
  inner2.emplace("m", JSONValue::integer(2));
  inner2.emplace("z", JSONValue::integer(1));
  JSONValue::Object outer1;
  outer1.emplace("b", JSONValue::array({JSONValue::object(inner1)}));
  outer1.emplace("a", JSONValue::null());
  JSONValue::Object outer2;
  outer2.emplace("a", JSONValue::null());
  outer2.emplace("b", JSONValue::array({JSONValue::object(inner2)}));
  EXPECT_EQ(write(JSONValue::object(outer1)), R"({"a":null,"b":[{"m":2,"z":1}]})");
  // The line above fixes the exact text, with sorting reaching an object inside an array; this one
  // shows that insertion order leaves no trace.
  EXPECT_EQ(write(JSONValue::object(outer1)), write(JSONValue::object(outer2)));
}

TEST(JSONValueWriting, NonFiniteNumberFailsWithItsPath) {
  for (double bad :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    auto top = json::write(JSONValue::number(bad), WritePolicy::canonical());
    ASSERT_FALSE(top.has_value());
    EXPECT_EQ(top.error().kind(), EncodeError::Kind::nonFiniteNumber);
    EXPECT_EQ(top.error().path(), "");
  }
  // The infinity sits second in the list, after a good element, so the expected "Index 1" shows
  // that the path counts from zero and joins its steps with a dot.
  JSONValue nested =
      obj({{"ok", JSONValue::integer(1)},
           {"list", JSONValue::array({JSONValue::integer(0), JSONValue::number(INFINITY)})}});
  auto text = json::write(nested, WritePolicy::canonical());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().path(), "list.Index 1");
}

TEST(JSONValueRoundTrip, WholeNumberComesBackAsIntegerThatDiffers) {
  JSONValue written = JSONValue::number(2.0);
  JSONValue back = parse(write(written));
  EXPECT_EQ(back, JSONValue::integer(2));
  // The text "2" carries no sign that it came from a double, so the reader picks integer, and
  // equality keeps the two cases apart.
  EXPECT_NE(back, written);
}

TEST(JSONValueRoundTrip, DoublesReadBackExactly) {
  // Each value is either fractional or far beyond int64, so it reads back as a number. A value
  // such as 2.0 would return as an integer and fail here. The list includes the smallest subnormal
  // and the largest finite double.
  for (double d : {0.1, 1.0 / 3.0, 1e-7, 123456.789, 5e-324, 1.7976931348623157e308, -2.5e-10}) {
    JSONValue back = parse(write(JSONValue::number(d)));
    EXPECT_EQ(back, JSONValue::number(d)) << d;
  }
}

TEST(JSONValueRoundTrip, CanonicalTextIsAFixedPoint) {
  // The literal is split because a raw string would not turn \xC3\xA9 into bytes. In the last
  // piece \n stays a backslash and an n, which is the JSON escape the writer must reproduce.
  std::string text = R"({"a":[1,2.5,"x/y",{"b":null,"c":false}],"e":"caf)"
                     "\xC3\xA9"
                     R"(\n","z":-3})";
  EXPECT_EQ(write(parse(text)), text);
}

TEST(JSONValueEquality, CasesAndCanonicalEquivalence) {
  const std::string composed = "caf\xC3\xA9";     // é as one scalar
  const std::string decomposed = "cafe\xCC\x81";  // e + combining acute
  // Strings compare by canonical equivalence, and so do object keys and strings nested in objects.
  // Cases never mix: integer 2 differs from number 2.0, and true from 1. Array order counts, and
  // an extra member makes objects unequal even if its value is null.
  struct Case {
    JSONValue a;
    JSONValue b;
    bool equal;
  } cases[] = {
      {JSONValue::integer(2), JSONValue::number(2.0), false},
      {JSONValue::integer(2), JSONValue::integer(2), true},
      {JSONValue::number(2.5), JSONValue::number(2.5), true},
      {JSONValue::null(), JSONValue::null(), true},
      {JSONValue::null(), JSONValue::boolean(false), false},
      {JSONValue::boolean(true), JSONValue::integer(1), false},
      {JSONValue::string(composed), JSONValue::string(decomposed), true},
      {JSONValue::string("a"), JSONValue::string("A"), false},
      {JSONValue::string("\xFF"), JSONValue::string("\xFE"), false},
      {JSONValue::array({JSONValue::integer(1), JSONValue::integer(2)}),
       JSONValue::array({JSONValue::integer(2), JSONValue::integer(1)}), false},
      {obj({{composed, JSONValue::integer(1)}}), obj({{decomposed, JSONValue::integer(1)}}), true},
      {obj({{"a", JSONValue::integer(1)}}),
       obj({{"a", JSONValue::integer(1)}, {"b", JSONValue::null()}}), false},
      {obj({{"a", JSONValue::string(composed)}}), obj({{"a", JSONValue::string(decomposed)}}),
       true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
    // Compared the other way round too, so that a one-sided check, such as looking up only the
    // left object's members in the right one, would be caught.
    EXPECT_EQ(cases[i].b == cases[i].a, cases[i].equal) << "case " << i;
  }
}

}  // namespace
}  // namespace klovi::json
