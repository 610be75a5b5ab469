// The exact bytes of the canonical writer and the answers of the reader on a
// fixed corpus: receipts, artifacts and every other record written through
// the codec keep these bytes, and ledgers already on disk keep reading the
// same way.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/testing/json_corpus.h"

namespace klovi::delivery {
namespace {

namespace corpus = klovi::testing::json_corpus;

// EXPECT instead of ASSERT, because ASSERT's bare return does not compile in a function that
// returns a value. On failure the text "<failed>" is no JSON, so the caller's comparison fails too
// and shows it.
std::string encoded(const JSONValue& value) {
  auto text = SchemaCodec::encodeLine(value);
  EXPECT_TRUE(text.has_value());
  return text.value_or("<failed>");
}

TEST(CanonicalWriterGolden, StringsAndKeysOfTheCorpus) {
  for (const corpus::Written& c : corpus::kCanonical) {
    EXPECT_EQ(encoded(JSONValue::string(std::string(c.text))), c.written) << c.written;
    // The same text is used as a key, since keys must be escaped just like string values.
    // c.written already includes its quotes, so only the braces and ":1" are added around it.
    JSONValue::Object keyed;
    keyed.emplace(std::string(c.text), JSONValue::integer(1));
    EXPECT_EQ(encoded(JSONValue::object(keyed)), "{" + std::string(c.written) + ":1}") << c.written;
  }
}

TEST(CanonicalWriterGolden, IntegersAndDoubles) {
  // A double takes the shorter of plain and exponent notation, plain on a tie: 0.0001 needs six
  // characters against five for 1e-04, while 0.00012 and 1.2e-04 both need seven. Whole doubles
  // get no ".0", so 0.0 and integer 0 print alike, but -0.0 keeps its sign. Digits are the fewest
  // that read back to the same double.
  const struct {
    JSONValue value;
    std::string_view written;
  } cases[] = {
      {JSONValue::integer(0), "0"},
      {JSONValue::integer(-1), "-1"},
      {JSONValue::integer(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
      {JSONValue::integer(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {JSONValue::number(0.0), "0"},
      {JSONValue::number(-0.0), "-0"},
      {JSONValue::number(0.5), "0.5"},
      {JSONValue::number(0.1), "0.1"},
      {JSONValue::number(0.0001), "1e-04"},
      {JSONValue::number(0.00012), "0.00012"},
      {JSONValue::number(1e-5), "1e-05"},
      {JSONValue::number(100000.0), "1e+05"},
      {JSONValue::number(123456.0), "123456"},
      {JSONValue::number(1e15), "1e+15"},
      {JSONValue::number(1e16), "1e+16"},
      {JSONValue::number(1e21), "1e+21"},
      {JSONValue::number(123456789.125), "123456789.125"},
      {JSONValue::number(9223372036854775808.0), "9223372036854775808"},
      {JSONValue::number(1.7976931348623157e308), "1.7976931348623157e+308"},
      {JSONValue::number(5e-324), "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.value), c.written) << c.written;
}

TEST(CanonicalWriterGolden, NestedValuesSortKeysAtEveryDepth) {
  JSONValue::Object inner;
  inner.emplace("z", JSONValue::array({JSONValue::integer(1), JSONValue::number(1.5),
                                       JSONValue::null(), JSONValue::boolean(false)}));
  inner.emplace("a/b", JSONValue::string(std::string(corpus::kSeparators)));
  JSONValue::Object outer;
  // Members go in out of order, and come out sorted by key bytes: the quote (0x22), then B (0x42),
  // a (0x61) and the two-byte letter that starts with 0xC3. Capitals therefore precede small
  // letters.
  outer.emplace("\xC3\xA9", JSONValue::array({}));
  outer.emplace("B", JSONValue::object({}));
  outer.emplace("a", JSONValue::object(inner));
  outer.emplace("\"", JSONValue::boolean(true));
  // Slashes and the U+2028 and U+2029 separators are written raw, and empty containers stay as {}
  // and [] instead of being left out.
  EXPECT_EQ(encoded(JSONValue::object(outer)),
            "{\"\\\"\":true,\"B\":{},\"a\":{\"a/b\":\"line\xE2\x80\xA8para\xE2\x80\xA9"
            "end\",\"z\":[1,1.5,null,false]},\"\xC3\xA9\":[]}");
}

TEST(CanonicalWriterGolden, NonFiniteNumbersFailWithTheirPath) {
  JSONValue::Object members;
  members.emplace("ok", JSONValue::integer(1));
  members.emplace(
      "deep", JSONValue::object(
                  {{"list", JSONValue::array({JSONValue::integer(0), JSONValue::number(NAN)})}}));
  auto text = SchemaCodec::encodeLine(JSONValue::object(members));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), EncodeError::Kind::nonFiniteNumber);
  // Keys are joined by dots and an array position is spelled "Index n", counted from zero: NAN is
  // the second element of list, hence Index 1. The finite sibling "ok" plays no part in the path.
  EXPECT_EQ(text.error().path(), "deep.list.Index 1");
}

TEST(CanonicalWriterGolden, ReceiptLine) {
  DeliveryReceipt r;
  r.receiptId = "R-1";
  r.artifactId = "mtg-1";
  r.profileId = std::string(corpus::kQuotes);
  r.connector = ConnectorType::obsidian;
  r.connectorVersion = 3;
  r.operation = DeliveryOperation::create;
  r.status = DeliveryStatus::failed;
  r.externalRef = JSONValue::Object{{"bytes", JSONValue::integer(18000)},
                                    {"ratio", JSONValue::number(0.25)},
                                    {"path", JSONValue::string(std::string(corpus::kSlashes))}};
  r.targetHint = TargetHint{std::string(corpus::kNonAscii), std::nullopt, std::string("Meetings")};
  r.attempt = 2;
  r.priorReceiptId = "R-0";
  r.attemptedAt = 1700000000;
  r.completedAt = 1700000002;
  // Nothing here says whether the error is retryable; the true in the line comes from the io
  // class. The message's malformed bytes are written as U+FFFD (EF BF BD), which keeps the line
  // valid UTF-8.
  r.error = DeliveryError(DeliveryErrorClass::io, std::string(corpus::kInvalidUtf8));
  r.profileFingerprint = "9f3c2a17b4d6e081";
  auto line = SchemaCodec::encodeLine(r);
  ASSERT_TRUE(line.has_value());
  // Keys come out sorted, not in the order the fields were set above, and "v":2 is there although
  // the test sets no version.
  EXPECT_EQ(*line,
            "{\"artifact_id\":\"mtg-1\",\"attempt\":2,\"attempted_at\":1700000000,"
            "\"completed_at\":1700000002,\"connector\":\"obsidian\",\"connector_version\":3,"
            "\"error\":{\"class\":\"io\",\"message\":\"bad\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|"
            "\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|end\","
            "\"retryable\":true},\"external_ref\":{\"bytes\":18000,\"path\":\"a/b </script> "
            "https://x.y/z\",\"ratio\":0.25},\"operation\":\"create\",\"prior_receipt_id\":\"R-0\","
            "\"profile_fingerprint\":\"9f3c2a17b4d6e081\",\"profile_id\":\"He said \\\"go\\\" \\\\ "
            "and left\",\"receipt_id\":\"R-1\",\"status\":\"failed\",\"target_hint\":{\"folder\":"
            "\"Meetings\",\"note_path\":\"caf\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC "
            "\xF0\x9F\x98\x80\"},\"v\":2}");
}

TEST(CanonicalWriterGolden, ArtifactLine) {
  NoteArtifact a;
  a.artifactId = "mtg-2";
  a.createdAt = 1700000000;
  a.title = std::string(corpus::kControls);
  a.source.type = ArtifactSourceType::live;
  a.source.audioPath = "/rec/a b.m4a";
  a.source.label = "Call";
  a.content.markdown = "# T\n\n" + std::string(corpus::kSeparators);
  a.content.sections.transcriptMarkdown = "**Me**\n";
  a.content.structured.extra.emplace("decisions", JSONValue::array({JSONValue::string("ship")}));
  a.content.structured.extra.emplace("score", JSONValue::number(2.0));
  a.stats = ArtifactStats{61.5, 12, 30.25, 0.1, true};
  auto line = SchemaCodec::encodeLine(a);
  ASSERT_TRUE(line.has_value());
  // In the title, backspace, tab, newline, form feed and carriage return use their short escapes,
  // the other controls below 0x20 become four-digit u escapes in lowercase hex, and 0x7f passes
  // through raw. kind and summary_status were not set, so they print their defaults, meeting and
  // ok.
  EXPECT_EQ(*line,
            "{\"artifact_id\":\"mtg-2\",\"content\":{\"markdown\":\"# T\\n\\nline\xE2\x80\xA8"
            "para\xE2\x80\xA9"
            "end\",\"sections\":{\"transcript_markdown\":\"**Me**\\n\"},"
            "\"structured\":{\"decisions\":[\"ship\"],\"schema\":1,\"score\":2}},"
            "\"created_at\":1700000000,\"kind\":\"meeting\",\"source\":{\"audio_path\":\"/rec/a "
            "b.m4a\",\"label\":\"Call\",\"type\":\"live\"},\"stats\":{\"duration_sec\":61.5,"
            "\"has_speakers\":true,\"talk_sec_me\":30.25,\"talk_sec_others\":0.1,\"words\":12},"
            "\"summary_status\":\"ok\",\"title\":\"\\u0000\\u0001\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u001b\\u001f\x7f\",\"v\":1}");
}

// Good texts with the canonical form of what they read as, so that the
// kinds (integer or number) show: a double prints with a fraction or an
// exponent, an integer never does.
TEST(JsonReaderGolden, GoodTextsReadAsTheirValues) {
  // -0.0 comes back as 0, where the writer gives -0 for the double, so it was read as an integer.
  // Past the int64 range a number becomes a double, and -9223372036854775809 rounds to
  // -9223372036854775808. Of duplicate keys the first wins, and keys differing in case are
  // separate.
  const struct {
    std::string_view text;
    std::string_view reread;
  } cases[] = {
      {R"( {"b":[1,1.0,2e3,-0.0,1.5,1e-7]} )", R"({"b":[1,1,2000,0,1.5,1e-07]})"},
      {"[9223372036854775807,-9223372036854775808,9223372036854775808]",
       "[9223372036854775807,-9223372036854775808,9223372036854775808]"},
      {"[18446744073709551616,-9223372036854775809,123456789012345678901234567890]",
       "[18446744073709551616,-9223372036854775808,1.2345678901234568e+29]"},
      {R"(["\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\"])",
       "[\"\xC3\xA9\xF0\x9F\x98\x80/\\b\\f\\n\\r\\t\\\"\\\\\"]"},
      {"[\"\xE2\x80\xA8\"]", "[\"\xE2\x80\xA8\"]"},
      {R"({"a":1,"a":2,"A":3})", R"({"A":3,"a":1})"},
      {R"({"k":{"k":{"k":[[],{}]}}})", R"({"k":{"k":{"k":[[],{}]}}})"},
      {"\t\r\n null \n", "null"},
  };
  for (const auto& c : cases) {
    auto value = SchemaCodec::parseValue(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(encoded(*value), c.reread) << c.text;
  }
}

TEST(JsonReaderGolden, BadTextsAreNotValidJson) {
  // The closing brackets added below match, so that text is well formed and only its 1100 levels
  // of nesting can get it refused.
  const std::string deep(1100, '[');
  // Among these, 1e400 is refused for not fitting a double instead of turning into infinity; a raw
  // tab inside a string and half a surrogate pair, escaped or as UTF-8 bytes, are refused too.
  const std::vector<std::string> cases = {
      "",
      "{\"a\":}",
      "[1,]",
      "{\"a\" 1}",
      "\"\xFF\"",
      "\"\xED\xA0\x80\"",
      "\"tab\there\"",
      R"(["\ud800"])",
      R"(["\x"])",
      "[1e400]",
      "[-]",
      "[.5]",
      "[NaN]",
      "{} x",
      deep + std::string(1100, ']'),
  };
  for (const std::string& text : cases) {
    auto value = SchemaCodec::parseValue(text);
    ASSERT_FALSE(value.has_value()) << text;
    EXPECT_EQ(value.error().kind, DecodeFailure::Kind::invalidJSON) << text;
  }
}

}  // namespace
}  // namespace klovi::delivery
