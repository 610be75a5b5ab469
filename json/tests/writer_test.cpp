// The writer's policies: each named policy's bytes for every text of the
// corpus, the two number forms, and failures.
#include "klovi/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "klovi/testing/json_corpus.h"

namespace klovi::json {
namespace {

namespace corpus = klovi::testing::json_corpus;

// Pins the exact bytes of each writer policy, first for single strings through escaped and
// appendString, then for numbers, keys and whole values through write. The tables hold one input
// with an expected column per policy, so a row shows where the policies part. This constant is the
// expected form of the corpus's invalid text under the policies that repair it; engineDocument
// passes the original bytes through. The last test checks failures, which carry the path to the
// offending number.
constexpr std::string_view kRepaired =
    "bad\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|"
    "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|end";

TEST(WriterPolicies, EachPolicySpellsTheCorpusItsOwnWay) {
  const struct {
    std::string_view text;
    std::string_view canonical;
    std::string_view slashEscaped;
    std::string_view engineDocument;
    std::string_view ledgerLine;
  } cases[] = {
      {corpus::kQuotes, R"(He said \"go\" \\ and left)", R"(He said \"go\" \\ and left)",
       R"(He said \"go\" \\ and left)", R"(He said \"go\" \\ and left)"},
      {corpus::kSlashes, "a/b </script> https://x.y/z", R"(a\/b <\/script> https:\/\/x.y\/z)",
       R"(a\/b <\/script> https:\/\/x.y\/z)", "a/b </script> https://x.y/z"},
      {corpus::kControls, "\\u0000\\u0001\\u0007\\b\\t\\n\\u000b\\f\\r\\u001b\\u001f\x7f",
       "\\u0000\\u0001\\u0007\\b\\t\\n\\u000b\\f\\r\\u001b\\u001f\x7f",
       "\\u0000\\u0001\\u0007\\b\\t\\n\\u000b\\f\\r\\u001b\\u001f\x7f",
       "\\u0000\\u0001\\u0007\\u0008\\t\\n\\u000b\\u000c\\r\\u001b\\u001f\x7f"},
      {corpus::kNonAscii, corpus::kNonAscii, corpus::kNonAscii, corpus::kNonAscii,
       corpus::kNonAscii},
      {corpus::kSeparators, corpus::kSeparators, corpus::kSeparators, corpus::kSeparators,
       corpus::kSeparators},
      {corpus::kInvalidUtf8, kRepaired, kRepaired, corpus::kInvalidUtf8, kRepaired},
      {corpus::kEmpty, "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escaped(c.text, WritePolicy::canonical()), c.canonical) << c.canonical;
    EXPECT_EQ(escaped(c.text, WritePolicy::slashEscaped()), c.slashEscaped) << c.slashEscaped;
    EXPECT_EQ(escaped(c.text, WritePolicy::engineDocument()), c.engineDocument) << c.engineDocument;
    EXPECT_EQ(escaped(c.text, WritePolicy::ledgerLine()), c.ledgerLine) << c.ledgerLine;
  }
  std::string quoted = "x=";
  // Unlike escaped, appendString adds the surrounding quotes, and it keeps what the output already
  // holds.
  appendString(quoted, "a/\"", WritePolicy::slashEscaped());
  EXPECT_EQ(quoted, R"(x="a\/\"")");
}

TEST(WriterPolicies, NumberFormsDifferOnlyInWhenTheyUseAnExponent) {
  // The shortest form takes whichever notation has fewer characters, and plain digits on a tie:
  // 100000 becomes 1e+05 (five against six), but 0.00012 stays, since 1.2e-04 is also seven long.
  // The other form keeps plain digits up to 1e15 and switches to an exponent at 1e16; for small
  // values it still writes 0.0001 plainly but 1e-05 with an exponent. A negative zero keeps its
  // sign in both.
  const struct {
    double value;
    std::string_view shortest;
    std::string_view fixedBelowExponent16;
  } cases[] = {
      {0.5, "0.5", "0.5"},
      {2.0, "2", "2"},
      {-0.0, "-0", "-0"},
      {0.0001, "1e-04", "0.0001"},
      {0.00012, "0.00012", "0.00012"},
      {1e-5, "1e-05", "1e-05"},
      {100000.0, "1e+05", "100000"},
      {123456.0, "123456", "123456"},
      {1e15, "1e+15", "1000000000000000"},
      {1e16, "1e+16", "1e+16"},
      {0.1f, "0.10000000149011612", "0.10000000149011612"},
      {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write(JSONValue::number(c.value), WritePolicy::canonical()), c.shortest)
        << c.shortest;
    EXPECT_EQ(write(JSONValue::number(c.value), WritePolicy::engineDocument()),
              c.fixedBelowExponent16)
        << c.fixedBelowExponent16;
  }
  // Integers print all their digits, with no exponent, even at 19 digits.
  EXPECT_EQ(
      write(JSONValue::integer(std::numeric_limits<int64_t>::min()), WritePolicy::engineDocument()),
      "-9223372036854775808");
}

TEST(WriterPolicies, KeysFollowTheStringRulesAndComeOutSorted) {
  JSONValue::Object members;
  members.emplace("b/c", JSONValue::array({JSONValue::null(), JSONValue::boolean(true)}));
  // Here \b is the C++ escape for a real backspace character, so the key itself needs escaping on
  // output.
  members.emplace("a\b",
                  JSONValue::object({{"z", JSONValue::integer(1)}, {"y", JSONValue::string("/")}}));
  EXPECT_EQ(write(members, WritePolicy::canonical()),
            R"({"a\b":{"y":"/","z":1},"b/c":[null,true]})");
  EXPECT_EQ(write(members, WritePolicy::ledgerLine()),
            R"({"a\u0008":{"y":"/","z":1},"b/c":[null,true]})");
  // Keys are escaped by the same rules as values, so the slash in "b/c" is escaped along with the
  // one in the string.
  EXPECT_EQ(write(JSONValue::object(members), WritePolicy::engineDocument()),
            R"({"a\b":{"y":"\/","z":1},"b\/c":[null,true]})");
}

TEST(WriterPolicies, NonFiniteNumberFailsWithItsPathUnderEveryPolicy) {
  const JSONValue value = JSONValue::object(
      {{"list", JSONValue::array({JSONValue::integer(0),
                                  JSONValue::number(std::numeric_limits<double>::infinity())})}});
  // These two policies use the two different number forms, so an infinity is tried against each.
  for (const WritePolicy& policy : {WritePolicy::canonical(), WritePolicy::engineDocument()}) {
    auto text = write(value, policy);
    ASSERT_FALSE(text.has_value());
    // Compares the whole error, so kind and path must both match.
    EXPECT_EQ(text.error(), EncodeError::nonFiniteNumber("list.Index 1"));
  }
  auto top = write(JSONValue::number(NAN), WritePolicy::canonical());
  ASSERT_FALSE(top.has_value());
  // A failing number at the root has no steps above it, so its path is empty and the description
  // names no place.
  EXPECT_EQ(top.error().path(), "");
  EXPECT_EQ(top.error().description(), "cannot encode a number that is not finite");
}

}  // namespace
}  // namespace klovi::json
