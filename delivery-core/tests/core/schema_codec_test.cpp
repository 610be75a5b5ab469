// SchemaCodec: the version probe, failure descriptions, error texts and the
// reusable line decoder.
#include "klovi/delivery/core/schema_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/platform/try.h"

namespace klovi::delivery {
namespace {

// A record that declares no schemaVersion (so 1), with a nested list.
struct Widget {
  // Becomes the prefix of the error descriptions, as in "Widget: malformed".
  static constexpr std::string_view entityName = "Widget";
  int64_t v = 1;
  std::string name;
  std::vector<int64_t> counts;

  // KLOVI_TRY returns the first failure at once, so the order of the reads decides which error a
  // record with several faults reports. With {"v":1} the version reads well and the missing name
  // is what comes back.
  [[nodiscard]] static std::expected<Widget, DecodeFailure> decode(const ObjectReader& reader) {
    Widget widget;
    widget.v = KLOVI_TRY(reader.int64("v"));
    widget.name = KLOVI_TRY(reader.string("name"));
    // The list is optional: a record without it decodes with empty counts. Once present it must be
    // an array of objects, each with an integer n.
    if (std::optional<ValueReader> items = reader.findPresent("items")) {
      ArrayReader array = KLOVI_TRY(items->readArray());
      for (size_t i = 0; i < array.size(); ++i) {
        ObjectReader item = KLOVI_TRY(array.at(i).readObject());
        // The failure carries the path walked so far, so a bad n in the second element is
        // described as "items[1].n".
        widget.counts.push_back(KLOVI_TRY(item.int64("n")));
      }
    }
    return widget;
  }
  // Writes v and name but not counts, which serves the decoding tests alone.
  void encode(ObjectWriter& writer) const {
    writer.setInt("v", v);
    writer.setString("name", name);
  }
};

static_assert(VersionedSchema<Widget>);
// A record type that declares no version counts as version 1. The two assertions after this one
// pin the versions that the error texts further down depend on, such as "supported v2" for the
// receipt.
static_assert(schemaVersionOf<Widget>() == 1);
static_assert(schemaVersionOf<DeliveryReceipt>() == 2);
static_assert(schemaVersionOf<NoteArtifact>() == 1);

// One input with the exact description it must produce.
struct ProbeCase {
  std::string_view bytes;
  std::string_view description;  // "" when the record reads
};

TEST(SchemaCodecDecode, ProbeAndRecordFailuresTable) {
  // The version is probed before the record is read, which explains several rows. {"v":0}
  // complains about the version although name is missing too, and a v of the wrong type is
  // reported as "not valid JSON" without a path, while a wrong name gets its path. A null v counts
  // as missing, but a null name is an invalid value. 1.0 passes as the integer 1, and
  // 9223372036854775808 is one more than int64_t can hold. White space around the object is
  // accepted, a second object after it is not.
  const ProbeCase cases[] = {
      {R"({"v":1,"name":"a"})", ""},
      {R"({"v":1.0,"name":"a"})", ""},
      {"{\"v\":1,\"name\":\"a\"}\n", ""},
      {"{\"v\":1,\"name\":\"a\"}\r\n", ""},
      {" \t{\"v\":1,\"name\":\"a\"} ", ""},
      {R"({"v":1,"name":"a","unknown":[1,{"x":null}]})", ""},
      {"{}", "Widget: malformed \u2014 missing required key \"v\""},
      {R"({"v":null,"name":"a"})", "Widget: malformed \u2014 missing required key \"v\""},
      {R"({"v":"1"})", "Widget: malformed \u2014 not valid JSON"},
      {R"({"v":1.5})", "Widget: malformed \u2014 not valid JSON"},
      {R"({"v":true})", "Widget: malformed \u2014 not valid JSON"},
      {R"({"v":[1]})", "Widget: malformed \u2014 not valid JSON"},
      {R"({"v":{}})", "Widget: malformed \u2014 not valid JSON"},
      {R"({"v":9223372036854775808})", "Widget: malformed \u2014 not valid JSON"},
      {"[1]", "Widget: malformed \u2014 not valid JSON"},
      {"7", "Widget: malformed \u2014 not valid JSON"},
      {"null", "Widget: malformed \u2014 not valid JSON"},
      {"", "Widget: malformed \u2014 not valid JSON"},
      {"not json", "Widget: malformed \u2014 not valid JSON"},
      {R"({"v":1,"name":"a")", "Widget: malformed \u2014 not valid JSON"},
      {R"({"v":1,"name":"a"}{"v":1,"name":"b"})", "Widget: malformed \u2014 not valid JSON"},
      {"{\"v\":1,\"name\":\"\xC3\"}", "Widget: malformed \u2014 not valid JSON"},
      {R"({"v":0})", "Widget: malformed \u2014 invalid schema version 0"},
      {R"({"v":-3})", "Widget: malformed \u2014 invalid schema version -3"},
      {R"({"v":2,"name":"a"})", "Widget: schema v2 is newer than the supported v1"},
      {R"({"v":1})", "Widget: malformed \u2014 missing required key \"name\""},
      {R"({"v":1,"name":null})", "Widget: malformed \u2014 invalid value at \"name\""},
      {R"({"v":1,"name":5})", "Widget: malformed \u2014 invalid value at \"name\""},
      {R"({"v":1,"name":"a","items":[{"n":1},{"n":"x"}]})",
       "Widget: malformed \u2014 invalid value at \"items[1].n\""},
      {R"({"v":1,"name":"a","items":[{"n":1},{"n":1.5}]})",
       "Widget: malformed \u2014 invalid value at \"items[1].n\""},
      {R"({"v":1,"name":"a","items":[{}]})", "Widget: malformed \u2014 missing required key \"n\""},
      {R"({"v":1,"name":"a","items":{}})", "Widget: malformed \u2014 invalid value at \"items\""},
  };
  for (const ProbeCase& c : cases) {
    auto widget = SchemaCodec::decode<Widget>(c.bytes);
    if (c.description.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a result that holds a value.
      EXPECT_TRUE(widget.has_value()) << c.bytes << " -> " << widget.error().description();
      // EXPECT_TRUE does not leave the test, so the value needs its own check before it is
      // dereferenced.
      if (widget) {
        EXPECT_EQ(widget->v, 1);
        EXPECT_EQ(widget->name, "a");
      }
    } else {
      // ASSERT_FALSE leaves the test here, because error() below may be called only on a failed
      // result.
      ASSERT_FALSE(widget.has_value()) << c.bytes;
      EXPECT_EQ(widget.error().description(), c.description) << c.bytes;
      EXPECT_EQ(widget.error().entity(), "Widget");
    }
  }
}

TEST(SchemaCodecDecode, ErrorCasesCarryTheirFields) {
  // The record lacks its other members, yet the version is what gets reported: the probe refuses 3
  // against the supported 2 before any member is read.
  auto newer = SchemaCodec::decode<DeliveryReceipt>(R"({"v":3})");
  ASSERT_FALSE(newer.has_value());
  EXPECT_EQ(newer.error(), SchemaError::unsupportedVersion("DeliveryReceipt", 3, 2));
  EXPECT_EQ(newer.error().kind(), SchemaError::Kind::unsupportedVersion);
  EXPECT_EQ(newer.error().found(), 3);
  EXPECT_EQ(newer.error().supported(), 2);
  EXPECT_EQ(newer.error().description(),
            "DeliveryReceipt: schema v3 is newer than the supported v2");

  auto missing = SchemaCodec::decode<NoteArtifact>(R"({"v":1})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            SchemaError::malformed("NoteArtifact", "missing required key \"artifact_id\""));
  EXPECT_EQ(missing.error().kind(), SchemaError::Kind::malformed);
  EXPECT_EQ(missing.error().description(),
            "NoteArtifact: malformed \u2014 missing required key \"artifact_id\"");

  // Equality covers both the detail and the entity, so a difference in either one makes two errors
  // unequal.
  EXPECT_NE(SchemaError::malformed("A", "x"), SchemaError::malformed("A", "y"));
  EXPECT_NE(SchemaError::malformed("A", "x"), SchemaError::malformed("B", "x"));
}

TEST(SchemaCodecDecode, VersionOneAndTwoPassTheReceiptProbe) {
  // Both the current version and the older one must get through the probe. The records are
  // otherwise empty, so decoding still fails, but at a later stage.
  for (std::string_view v : {"1", "2"}) {
    std::string line = std::string(R"({"v":)") + std::string(v) + "}";
    auto receipt = SchemaCodec::decode<DeliveryReceipt>(line);
    ASSERT_FALSE(receipt.has_value());
    // Past the probe: the record itself complains about its first member.
    EXPECT_EQ(receipt.error().detail(), "missing required key \"receipt_id\"") << line;
  }
}

TEST(DecodeFailureDescribe, TableOfKindsAtRootAndBelow) {
  using Kind = DecodeFailure::Kind;
  // A failure's parts and the text they must give. The path is joined with dots, and an entry
  // "Index 12" becomes [12] without a dot before it. A missing key is named alone and its path is
  // dropped, as the row with content and sections shows. Accepted values are added in brackets
  // when there are some. At the root, where there is no path to name, the text falls back to one
  // fixed phrase per kind.
  struct Case {
    Kind kind;
    std::vector<std::string> path;
    std::string key;
    std::string_view text;
    // The default lets the rows without accepted values leave this member out.
    std::vector<std::string> accepted = {};
  } cases[] = {
      {Kind::typeMismatch, {}, "", "type mismatch"},
      {Kind::typeMismatch,
       {"profiles", "Index 1", "connector"},
       "",
       "invalid value at \"profiles[1].connector\""},
      {Kind::dataCorrupted,
       {"profiles", "Index 12", "connector"},
       "",
       "invalid value at \"profiles[12].connector\" (valid values: obsidian, notion)",
       {"obsidian", "notion"}},
      {Kind::dataCorrupted, {"Index 0", "Index 3"}, "", "invalid value at \"[0][3]\""},
      // Only a position is bracketed, never a key that looks like one.
      {Kind::dataCorrupted,
       {"a", "Index x", "Index "},
       "",
       "invalid value at \"a.Index x.Index \""},
      {Kind::valueNotFound, {}, "", "type mismatch"},
      {Kind::valueNotFound, {"title"}, "", "invalid value at \"title\""},
      {Kind::keyNotFound, {}, "v", "missing required key \"v\""},
      {Kind::keyNotFound,
       {"content", "sections"},
       "transcript_markdown",
       "missing required key \"transcript_markdown\""},
      {Kind::dataCorrupted, {}, "", "data corrupted"},
      {Kind::dataCorrupted, {"kind"}, "", "invalid value at \"kind\""},
      {Kind::invalidJSON, {}, "", "not valid JSON"},
      {Kind::other, {"a"}, "", "undecodable"},
  };
  for (const Case& c : cases) {
    DecodeFailure failure{c.kind, c.path, c.key, c.accepted};
    EXPECT_EQ(failure.describe(), c.text);
  }
}

TEST(LineDecoder, ReusedAcrossLinesOfEverySizeGivesFreshAnswers) {
  // One decoder serves all lines, because the test is about state left over from the previous
  // call. The order of the rows matters: each failing line stands between two good ones, so it
  // also shows that a failure does not spoil the next decode.
  LineDecoder decoder;
  std::string longName(5000, 'n');
  // The text before the name is 15 bytes long, so the 20-byte prefix used below ends after five
  // n's, inside an open string. If the decoder read on into old buffer contents, it would find the
  // rest of a valid record there.
  std::string longLine = R"({"v":1,"name":")" + longName + R"("})";
  const struct {
    std::string bytes;
    std::string expectedName;  // "" when the line must fail
  } lines[] = {
      {longLine, longName},
      // A prefix of the previous line: leftovers of the longer line in the
      // decoder's buffer must not complete it.
      {longLine.substr(0, 20), ""},
      {R"({"v":1,"name":"b"})", "b"},
      {"", ""},
      {R"({"v":1,"name":"c"})", "c"},
  };
  for (const auto& line : lines) {
    auto widget = SchemaCodec::decode<Widget>(line.bytes, decoder);
    // An empty expected name marks a line that must fail, so a record whose name is really empty
    // cannot be put in this table.
    if (line.expectedName.empty()) {
      ASSERT_FALSE(widget.has_value());
      EXPECT_EQ(widget.error().detail(), "not valid JSON");
    } else {
      ASSERT_TRUE(widget.has_value()) << widget.error().description();
      EXPECT_EQ(widget->name, line.expectedName);
    }
  }
}

TEST(LineDecoder, VisitHandsTheRootAndRefusesBadText) {
  LineDecoder decoder;
  auto name =
      decoder.visit(R"({"name":"x","name":"y"})",
                    [](const ValueReader& root) -> std::expected<std::string, DecodeFailure> {
                      // A failure inside the callback becomes the result of visit, just as a
                      // returned value does.
                      ObjectReader object = KLOVI_TRY(root.readObject());
                      return object.string("name");
                    });
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "x");  // the first of a repeated key

  // Records whether the callback ran. Text that does not parse must be refused before it, so the
  // callback can rely on a valid root.
  bool called = false;
  auto bad = decoder.visit("{", [&](const ValueReader&) -> std::expected<int, DecodeFailure> {
    called = true;
    return 1;
  });
  EXPECT_FALSE(called);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, DecodeFailure::Kind::invalidJSON);
}

// Objects of every size find each member, the first of a repeated key, and
// nothing for keys that share a prefix or a length with a member.
TEST(ObjectReaderLookup, FindsMembersInObjectsOfEverySize) {
  LineDecoder decoder;
  // The sizes go from no generated member up to 100, with neighbouring values around 24 and 32.
  // The lookup must give the same answers for each of them.
  for (size_t count : {0, 1, 23, 24, 25, 32, 33, 100}) {
    std::string text = "{";
    for (size_t i = 0; i < count; ++i) {
      // The trailing comma is fine because more members follow, and "z" closes the object without
      // one.
      text += "\"member_key_" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    // Repeats of the first and the last key, plus near misses of long and
    // short keys, and the empty key.
    text += R"("member_key_0":-1,"abcdefgh_1":"one","abcdefgh_2":"two","":"empty","ab":"x",)";
    if (count > 0) text += "\"member_key_" + std::to_string(count - 1) + "\":-2,";
    text += R"("z":0})";
    auto checked =
        decoder.visit(text, [&](const ValueReader& root) -> std::expected<int, DecodeFailure> {
          ObjectReader object = KLOVI_TRY(root.readObject());
          for (size_t i = 0; i < count; ++i) {
            std::string key = "member_key_" + std::to_string(i);
            // The value i, and not -1 or -2, proves that the first of a repeated key wins, since
            // the repeats come after the generated members.
            EXPECT_EQ(object.int64(key), static_cast<int64_t>(i)) << count << " " << key;
            // Members keep the order of the text, so the generated ones take the positions from 0
            // to count - 1.
            EXPECT_EQ(object.keyAt(i), key);
          }
          if (count == 0) {
            // Without generated members the -1 entry is the first and only one of that key, so
            // here it is the right answer.
            EXPECT_EQ(object.int64("member_key_0"), -1);
          }
          EXPECT_EQ(object.string("abcdefgh_1"), "one");
          EXPECT_EQ(object.string("abcdefgh_2"), "two");
          EXPECT_EQ(object.string(""), "empty");
          // Near misses: the first key has the length and the first eight characters of two
          // members, the second is only their common prefix, and "a" is a prefix of "ab".
          EXPECT_FALSE(object.find("abcdefgh_3").has_value());
          EXPECT_FALSE(object.find("abcdefgh").has_value());
          EXPECT_FALSE(object.find("a").has_value());
          EXPECT_FALSE(object.find("member_key_" + std::to_string(count + 1)).has_value());
          auto missing = object.int64("absent_member_key");
          EXPECT_FALSE(missing.has_value());
          if (!missing) {
            EXPECT_EQ(missing.error().kind, DecodeFailure::Kind::keyNotFound);
            EXPECT_EQ(missing.error().describe(), "missing required key \"absent_member_key\"");
          }
          return static_cast<int>(object.size());
        });
    ASSERT_TRUE(checked.has_value()) << count;
    // Size counts repeated keys too. Six members are fixed, and the -2 repeat is added when count
    // is above 0: count 0 gives 6, count 1 gives 8 and count 100 gives 107.
    EXPECT_EQ(*checked, static_cast<int>(count + 6 + (count > 0 ? 1 : 0)));
  }
}

TEST(SchemaCodecEncode, RecordIsOneSortedLineWithoutLineEnd) {
  Widget widget;
  // Holds a real line feed, which has to leave as the two characters \n, or the record would break
  // into two lines. The slash stays unescaped.
  widget.name = "line\nbreak/slash";
  auto text = SchemaCodec::encodeLine(widget);
  ASSERT_TRUE(text.has_value());
  // The keys come out sorted, name before v, although encode sets v first. No line end is added,
  // so a caller writing a file of lines has to supply it.
  EXPECT_EQ(*text, R"({"name":"line\nbreak/slash","v":1})");
}

}  // namespace
}  // namespace klovi::delivery
