/*
 * Checks the JSON value type, the segments built on it and the transcript document that holds
 * them, from parsed text to written bytes. Fixtures enter as JSON text through the helpers, which
 * record a failure and hand back an empty value when the text is bad, so a test carries on with
 * its other checks. The value tests fix how numbers are classified and written, and the segment
 * and document tests build on those rules. Much of the rest concerns input that is missing, null
 * or mistyped: segment readers report it as absent, while the document decoder refuses mistyped
 * parts.
 */
#include "klovi/transcription/transcript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace klovi::engine {
namespace {

// Uses EXPECT because gtest's fatal ASSERT macros return without a value and so need a void
// function. A caller therefore still gets a value after a failure, here a default one.
JSONValue parsed(std::string_view text) {
  auto value = parseDocument(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : JSONValue();
}

std::string written(const JSONValue& value) {
  auto text = writeDocument(value);
  EXPECT_TRUE(text.has_value());
  return text ? *text : "";
}

Segment segment(std::string_view json) {
  auto s = Segment::decode(parsed(json));
  EXPECT_TRUE(s.has_value()) << json;
  return s ? *s : Segment();
}

// Whole is judged by value, not spelling, so 3.0 and 3e0 are integers. The value must also fit a
// signed 64-bit integer: 9223372036854775807 is the last that does, while 18446744073709551615 and
// 1e19 are whole but become doubles.
TEST(JSONValueTest, NumbersReadAsIntWhenWholeElseDouble) {
  struct Case {
    const char* text;
    bool isInt;
    double value;
  };
  const Case cases[] = {
      {"3", true, 3},
      {"3.0", true, 3},
      {"3e0", true, 3},
      {"-0.0", true, 0},
      {"3.25", false, 3.25},
      {"1e-05", false, 1e-05},
      {"9223372036854775807", true, 9223372036854775807.0},
      {"-9223372036854775808", true, -9223372036854775808.0},
      {"18446744073709551615", false, 18446744073709551615.0},
      {"1e19", false, 1e19},
  };
  for (const Case& c : cases) {
    JSONValue v = parsed(c.text);
    EXPECT_EQ(v.kind() == JSONValue::Kind::integer, c.isInt) << c.text;
    EXPECT_EQ(v.kind() == JSONValue::Kind::number, !c.isInt) << c.text;
    // Compared as doubles, so the largest integer is checked only to double precision: the literal
    // 9223372036854775807.0 rounds to 2 to the power 63.
    EXPECT_EQ(v.numericValue(), c.value) << c.text;
  }
}

TEST(JSONValueTest, OtherLiteralsKeepTheirCase) {
  EXPECT_TRUE(parsed("null").isNull());
  EXPECT_EQ(parsed("true").boolValue(), true);
  EXPECT_EQ(parsed("false").boolValue(), false);
  EXPECT_EQ(*parsed("\"a\\/b\"").stringValue(), "a/b");
  EXPECT_EQ(parsed("[1,\"x\",null]").arrayValue()->size(), 3u);
  EXPECT_EQ(parsed("{\"k\":{\"n\":[]}}").objectValue()->at("k").objectValue()->size(), 1u);
}

TEST(JSONValueTest, MalformedTextFails) {
  // Besides cut-off text, this covers a trailing comma, extra text after a complete object, and a
  // string holding the byte 0xff, which is never valid UTF-8.
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1} x", "\"\xff\""}) {
    auto v = parseDocument(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error().kind, JSONError::Kind::kMalformed) << text;
  }
}

// Equality compares the kind as well as the value, so integer 1 differs from double 1.0 although
// the parser would read both spellings as integers. Key order in an object doesn't count; element
// order in an array does.
TEST(JSONValueTest, EqualityKeepsIntAndDoubleApart) {
  EXPECT_NE(JSONValue::integer(1), JSONValue::number(1.0));
  EXPECT_EQ(JSONValue::number(0.0), JSONValue::number(-0.0));
  EXPECT_EQ(parsed("{\"a\":[1,2],\"b\":null}"), parsed("{\"b\":null,\"a\":[1,2]}"));
  EXPECT_NE(parsed("{\"a\":1}"), parsed("{\"a\":1,\"b\":1}"));
  EXPECT_NE(parsed("[1,2]"), parsed("[2,1]"));
}

TEST(JSONValueTest, WriterForms) {
  struct Case {
    JSONValue value;
    const char* expected;
  };
  const Case cases[] = {
      {JSONValue::number(3.0), "3"},
      {JSONValue::integer(-42), "-42"},
      {JSONValue::number(0.00001), "1e-05"},
      {JSONValue::number(static_cast<double>(0.6f)), "0.6000000238418579"},
      {JSONValue::number(4.5), "4.5"},
      {JSONValue::null(), "null"},
      {JSONValue::boolean(true), "true"},
      {JSONValue::string("a/b \"q\" \\ \n\r\t\b\f\x01 é"),
       "\"a\\/b \\\"q\\\" \\\\ \\n\\r\\t\\b\\f\\u0001 é\""},
      {parsed("{\"b\":[1,{\"c\":null}],\"a\":\"x\"}"), "{\"a\":\"x\",\"b\":[1,{\"c\":null}]}"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.value), c.expected);
}

// JSON has no spelling for infinity or NaN. The bad number sits in an object inside an array, so
// the error must travel up through both levels instead of leaving partial text.
TEST(JSONValueTest, WritingANonFiniteDoubleFails) {
  for (double d : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    JSONValue::Object object;
    object.emplace("start", JSONValue::number(d));
    auto text = writeDocument(JSONValue::array({JSONValue::object(std::move(object))}));
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind, JSONError::Kind::kNotFinite);
  }
}

// Equality here also needs the kinds to survive: 7 returns as an integer, and 1e300, whole but far
// beyond 64 bits, returns as a double.
TEST(JSONValueTest, WrittenValuesReadBackEqual) {
  JSONValue value =
      parsed("{\"t\":\"a/b\\u0007\",\"n\":[0.1,-2.5e-300,1e300,7],\"o\":{\"x\":false}}");
  EXPECT_EQ(parsed(written(value)), value);
}

TEST(SegmentTest, ReadersReportAbsentForMissingOrMistypedKeys) {
  Segment empty = segment("{}");
  EXPECT_FALSE(empty.start());
  EXPECT_FALSE(empty.end());
  EXPECT_FALSE(empty.noSpeechProb());
  EXPECT_FALSE(empty.compressionRatio());
  EXPECT_FALSE(empty.text());
  EXPECT_FALSE(empty.speaker());
  // The speaker reader gives nothing for an absent key and for null alike; hasSpeaker tells them
  // apart, being false here and true for the null speaker below.
  EXPECT_FALSE(empty.hasSpeaker());

  Segment s = segment(
      "{\"start\":\"1\",\"end\":2,\"text\":5,\"no_speech_prob\":0.5,"
      "\"compression_ratio\":null,\"speaker\":null,\"extra\":[1]}");
  EXPECT_FALSE(s.start());
  EXPECT_EQ(s.end(), 2.0);
  EXPECT_FALSE(s.text());
  EXPECT_EQ(s.noSpeechProb(), 0.5);
  EXPECT_FALSE(s.compressionRatio());
  EXPECT_TRUE(s.hasSpeaker());
  EXPECT_FALSE(s.speaker());
  // Unknown keys are written back untouched.
  EXPECT_EQ(s.encode().objectValue()->at("extra"), parsed("[1]"));
}

// The fraction goes when the text is read, not when it is written: 3.0 is already held as an
// integer, so the writer has none left to drop.
TEST(SegmentTest, DecodedWholeNumbersWriteBackWithoutFraction) {
  Segment whole = segment("{\"start\":3.0}");
  EXPECT_EQ(whole.raw().at("start").kind(), JSONValue::Kind::integer);
  EXPECT_EQ(written(whole.encode()), "{\"start\":3}");
  EXPECT_EQ(segment("{\"start\":3.25}").raw().at("start").kind(), JSONValue::Kind::number);
}

// Non-finite floats turn into null because the writer refuses them, and one would fail the whole
// document. Their keys stay, so all six fields are still present while the readers report the null
// ones as absent.
TEST(SegmentTest, FromFieldsWidensFloatsAndNullsNonFinite) {
  SondrelSegmentFields fields{
      0.6f,  std::numeric_limits<float>::infinity(), " Hi<|en|>  there", std::nanf(""), 1.5f,
      -0.25f};
  Segment s = Segment::fromFields(fields);
  EXPECT_EQ(s.raw().size(), 6u);
  EXPECT_EQ(written(s.raw().at("start")), "0.6000000238418579");
  EXPECT_TRUE(s.raw().at("end").isNull());
  EXPECT_FALSE(s.end());
  EXPECT_TRUE(s.raw().at("no_speech_prob").isNull());
  EXPECT_FALSE(s.noSpeechProb());
  EXPECT_EQ(s.compressionRatio(), 1.5);
  EXPECT_EQ(s.raw().at("avg_logprob"), JSONValue::number(-0.25));
  EXPECT_EQ(s.text(), " Hi there");
  EXPECT_TRUE(written(s.encode()).find("Infinity") == std::string::npos);
}

// A mark goes only when no bar stands between its delimiters, so <|a|b|> stays and the empty <||>
// goes. A run of two or more whitespace characters becomes one space, but a lone tab is kept, as
// are single spaces at the ends.
TEST(SegmentTest, CleanSegmentText) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {" Hello<|en|>  world", " Hello world"},
      {"<|0.00|> a <|2.50|>", " a "},
      {" trailing ", " trailing "},
      {"a\t\tb \t c", "a b c"},
      {"a\tb", "a\tb"},
      {"keep <| not | closed |>", "keep <| not | closed |>"},
      {"<|a|b|>x", "<|a|b|>x"},
      {"<||>", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanSegmentText(c.in), c.out) << c.in;
}

// The offset is added only to times that are numbers: 3 + 1.5 gives 4.5, turning an integer into a
// double. The string "3" stays as it is and a missing end isn't invented, but the speaker is set
// in every case.
TEST(SegmentTest, LabeledShiftsNumbersAndSetsSpeaker) {
  Segment s = segment("{\"start\":3,\"end\":4.25,\"speaker\":\"x\"}");
  Segment l = s.labeled("me", 1.5);
  EXPECT_EQ(l.raw().at("start").kind(), JSONValue::Kind::number);
  EXPECT_EQ(l.start(), 4.5);
  EXPECT_EQ(l.end(), 5.75);
  EXPECT_EQ(l.speaker(), "me");
  EXPECT_EQ(s.speaker(), "x");  // the original is unchanged

  Segment odd = segment("{\"start\":\"3\"}").labeled("others", 2);
  EXPECT_EQ(odd.raw().at("start"), JSONValue::string("3"));
  EXPECT_FALSE(odd.raw().contains("end"));

  Segment bare = segment("{\"text\":\"a\"}").labeled("me", 2);
  EXPECT_EQ(bare.raw().size(), 2u);
  EXPECT_EQ(bare.speaker(), "me");
}

// Offsets apply before sorting: with 0 for the system and 2 for the microphone, m2 moves from 0 to
// 2 and m5 from 3 to 5. There m5 ties with s5, and the system segment goes first. The segment
// without a start, last in its own list, comes out ahead of the one at 1.
TEST(SegmentTest, MergeOrdersStablyBySystemThenMic) {
  std::vector<Segment> system = {segment("{\"start\":1,\"text\":\"s1\"}"),
                                 segment("{\"start\":5,\"text\":\"s5\"}"),
                                 segment("{\"text\":\"s-nostart\"}")};
  std::vector<Segment> mic = {segment("{\"start\":0,\"text\":\"m2\"}"),
                              segment("{\"start\":3,\"text\":\"m5\"}")};
  auto merged = mergeTrackSegments(system, mic, 0, 2);
  std::vector<std::string> order;
  for (const Segment& s : merged) order.push_back(*s.text() + "/" + *s.speaker());
  EXPECT_EQ(order, (std::vector<std::string>{"s-nostart/others", "s1/others", "m2/me", "s5/others",
                                             "m5/me"}));
  EXPECT_EQ(merged[2].start(), 2.0);
}

// Each text is trimmed on its own, including the no-break space, then joined with single spaces.
// The segment without text still takes its place, which gives two spaces between the words, but
// the mistyped one at the end leaves no trailing space.
TEST(SegmentTest, JoinedTextTrimsAndKeepsEmptySeparators) {
  std::vector<Segment> segments = {segment("{\"text\":\" Hello \"}"), segment("{}"),
                                   segment("{\"text\":\"\\u00a0world\\n\"}"),
                                   segment("{\"text\":7}")};
  EXPECT_EQ(joinedText(segments), "Hello  world");
  EXPECT_EQ(joinedText({}), "");
}

TEST(TranscriptTest, DecodesOptionalKeys) {
  auto t = Transcript::decode("{\"segments\":null,\"text\":\"x\"}");
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->segments.empty());
  EXPECT_EQ(t->text, "x");
  EXPECT_FALSE(t->language);

  auto empty = Transcript::decode("{\"other\":1}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->segments.empty());
  EXPECT_FALSE(empty->language);
  EXPECT_FALSE(empty->text);

  auto one = Transcript::decode("{\"segments\":[{}],\"language\":\"en\"}");
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->segments.size(), 1u);
  EXPECT_FALSE(one->segments[0].start());
  EXPECT_EQ(one->language, "en");
}

// The location points at the offending part with a zero-based index: segments[1] is the second
// element, after a valid empty object. Unlike a segment's own fields, a mistyped document key is
// an error and isn't read as absent.
TEST(TranscriptTest, RefusesMistypedDocuments) {
  struct Case {
    const char* text;
    JSONError::Kind kind;
    const char* location;
  };
  const Case cases[] = {
      {"{\"segments\":[{},1]}", JSONError::Kind::kTypeMismatch, "segments[1]"},
      {"{\"segments\":{}}", JSONError::Kind::kTypeMismatch, "segments"},
      {"{\"language\":5}", JSONError::Kind::kTypeMismatch, "language"},
      {"{\"text\":[]}", JSONError::Kind::kTypeMismatch, "text"},
      {"[]", JSONError::Kind::kTypeMismatch, ""},
      {"{\"segments\":[", JSONError::Kind::kMalformed, ""},
  };
  for (const Case& c : cases) {
    auto t = Transcript::decode(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().kind, c.kind) << c.text;
    EXPECT_EQ(t.error().location, c.location) << c.text;
  }
  EXPECT_EQ(Transcript::decode("{\"segments\":[1]}").error().message,
            "segment must be a JSON object");
}

TEST(TranscriptTest, DocumentRoundTrip) {
  std::vector<Segment> segments = {segment("{\"start\":0,\"text\":\" a/b \",\"speaker\":\"me\"}"),
                                   segment("{\"start\":1.5,\"text\":\"c\"}")};
  // The document's text is derived from the segments: " a/b " is trimmed and joined to "c". The
  // segments keep their own spaces, so they compare equal after the trip.
  JSONValue document = transcriptDocument(segments, std::string("en"));
  std::string bytes = written(document);
  auto back = Transcript::decode(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->segments, segments);
  EXPECT_EQ(back->language, "en");
  EXPECT_EQ(back->text, "a/b c");
  EXPECT_NE(bytes.find("a\\/b"), std::string::npos);

  // A document without segments or language still writes all three keys, with null for the
  // language.
  EXPECT_EQ(written(transcriptDocument({}, std::nullopt)),
            "{\"language\":null,\"segments\":[],\"text\":\"\"}");
}

}  // namespace
}  // namespace klovi::engine
