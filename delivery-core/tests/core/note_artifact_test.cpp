// NoteArtifact: canonical bytes, round trips and the reading rules.
#include "klovi/delivery/core/note_artifact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "klovi/delivery/core/schema_codec.h"

namespace klovi::delivery {
namespace {

// Sets only what an artifact cannot do without; the optional fields stay unset, and the label and
// structured schema keep their defaults. Tests that compare exact bytes depend on this, so a field
// added here changes the lines they expect.
NoteArtifact minimalArtifact() {
  NoteArtifact artifact;
  artifact.artifactId = "a-1";
  artifact.kind = ArtifactKind::quickNote;
  artifact.createdAt = 1700000000;
  artifact.title = "Standup";
  artifact.source.type = ArtifactSourceType::quickNote;
  artifact.content.markdown = "# Standup\n";
  artifact.content.sections.transcriptMarkdown = "hello";
  artifact.summaryStatus = SummaryStatus::skipped;
  return artifact;
}

// Builds on the minimal artifact and fills in the optional fields it left unset, so that a key
// lost in writing or reading shows. The structured schema is 2, since the default 1 would look the
// same whether or not it was carried through.
NoteArtifact fullArtifact() {
  NoteArtifact artifact = minimalArtifact();
  artifact.kind = ArtifactKind::meeting;
  artifact.capturedAt = 1699999000;
  // Aggregate order matters: type, audio path, original path, label. With the two paths swapped
  // this would still compile.
  artifact.source = ArtifactSource{ArtifactSourceType::live, "/rec/a.m4a", "/in/orig.vtt", "Zoom"};
  artifact.content.sections.summaryMarkdown = "## Summary";
  artifact.content.sections.prefixMarkdown = "> prefix";
  artifact.content.sections.frontmatter = std::map<std::string, std::string>{{"tags", "x"}};
  artifact.content.structured.schema = 2;
  artifact.content.structured.extra.emplace("decisions",
                                            JSONValue::array({JSONValue::string("ship")}));
  artifact.summaryStatus = SummaryStatus::failed;
  artifact.summaryErrorClass = "timeout";
  artifact.stats = ArtifactStats{61.5, 120, 30.25, 31, true};
  return artifact;
}

// A failure is recorded but does not end the test, and the empty string returned then makes
// comparisons with expected bytes fail as well.
std::string encode(const NoteArtifact& artifact) {
  auto text = SchemaCodec::encodeLine(artifact);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

TEST(NoteArtifactWriting, MinimalArtifactHasExactlyTheRequiredKeys) {
  // label and schema were never set yet are written with their defaults, while unset optional
  // fields leave no key, not even a null.
  EXPECT_EQ(encode(minimalArtifact()),
            R"({"artifact_id":"a-1","content":{"markdown":"# Standup\n","sections":)"
            R"({"transcript_markdown":"hello"},"structured":{"schema":1}},"created_at":1700000000,)"
            R"("kind":"quick-note","source":{"label":"","type":"quick-note"},)"
            R"("summary_status":"skipped","title":"Standup","v":1})");
}

TEST(NoteArtifactWriting, FullArtifactBytes) {
  EXPECT_EQ(
      encode(fullArtifact()),
      R"({"artifact_id":"a-1","captured_at":1699999000,"content":{"markdown":"# Standup\n",)"
      R"("sections":{"frontmatter":{"tags":"x"},"prefix_markdown":"> prefix",)"
      R"("summary_markdown":"## Summary","transcript_markdown":"hello"},)"
      R"("structured":{"decisions":["ship"],"schema":2}},"created_at":1700000000,)"
      R"("kind":"meeting","source":{"audio_path":"/rec/a.m4a","label":"Zoom",)"
      R"("original_path":"/in/orig.vtt","type":"live"},"stats":{"duration_sec":61.5,)"
      R"("has_speakers":true,"talk_sec_me":30.25,"talk_sec_others":31,"words":120},)"
      R"("summary_error_class":"timeout","summary_status":"failed","title":"Standup","v":1})");
}

TEST(NoteArtifactRoundTrip, ReadsBackEqualAndRewritesIdentically) {
  for (const NoteArtifact& artifact : {minimalArtifact(), fullArtifact()}) {
    std::string text = encode(artifact);
    // The added newline stands for the line end of a stored record, which the decoder has to
    // tolerate.
    auto read = SchemaCodec::decode<NoteArtifact>(text + "\n");
    ASSERT_TRUE(read.has_value()) << read.error().description();
    EXPECT_EQ(*read, artifact);
    // Equality alone is looser than bytes (it accepts different Unicode forms of a title), so the
    // rewritten text is compared as well.
    EXPECT_EQ(encode(*read), text);
  }
}

TEST(NoteArtifactWriting, EmptyFrontmatterIsWrittenAsEmptyObject) {
  NoteArtifact artifact = minimalArtifact();
  // An empty map is not the same as no map: it is written as {} and must come back engaged.
  // Dropping it as empty would turn it into an unset field on the next read.
  artifact.content.sections.frontmatter = std::map<std::string, std::string>{};
  std::string text = encode(artifact);
  EXPECT_NE(text.find(R"("frontmatter":{})"), std::string::npos) << text;
  auto read = SchemaCodec::decode<NoteArtifact>(text);
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->content.sections.frontmatter.has_value());
  EXPECT_TRUE(read->content.sections.frontmatter->empty());
}

TEST(NoteArtifactWriting, NonFiniteStatFailsAndWritesNothing) {
  NoteArtifact artifact = fullArtifact();
  artifact.stats->talkSecMe = NAN;
  auto text = SchemaCodec::encodeLine(artifact);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().path(), "stats.talk_sec_me");
}

TEST(StructuredSlotWriting, SchemaFieldWinsOverAnExtraNamedSchema) {
  NoteArtifact artifact = minimalArtifact();
  artifact.content.structured.schema = 3;
  // Extras share one JSON object with the schema field, so this entry collides with it. The
  // closing brace right after 3 in the search text proves that the extra was dropped, not written
  // as a second key.
  artifact.content.structured.extra.emplace("schema", JSONValue::string("impostor"));
  std::string text = encode(artifact);
  EXPECT_NE(text.find(R"("structured":{"schema":3})"), std::string::npos) << text;
}

// A full artifact line with one member's JSON replaced.
std::string withContent(std::string_view content) {
  // The literal leaves the outer object open at "content" and the final brace closes it, so
  // content must be one complete JSON value. The source label is left out, which the test of
  // defaults relies on.
  return std::string(R"({"v":1,"artifact_id":"a","kind":"meeting","created_at":5,"title":"t",)"
                     R"("source":{"type":"live"},"summary_status":"ok","content":)") +
         std::string(content) + "}";
}

TEST(NoteArtifactReading, DefaultsForLabelAndStructured) {
  auto read = SchemaCodec::decode<NoteArtifact>(
      withContent(R"({"markdown":"m","sections":{"transcript_markdown":"t"}})"));
  ASSERT_TRUE(read.has_value()) << read.error().description();
  EXPECT_EQ(read->source.label, "");
  EXPECT_EQ(read->content.structured.schema, 1);
  EXPECT_TRUE(read->content.structured.extra.empty());
  std::string text = encode(*read);
  EXPECT_NE(text.find(R"("label":"")"), std::string::npos);
  EXPECT_NE(text.find(R"("structured":{"schema":1})"), std::string::npos);

  // The same artifact with null in place of members that the first line omits: null must read as
  // absent for optional and defaulted ones. A null title or created_at is refused, as the failure
  // table further down shows.
  auto nulls = SchemaCodec::decode<NoteArtifact>(
      R"({"v":1,"artifact_id":"a","kind":"meeting","created_at":5,"captured_at":null,"title":"t",)"
      R"("source":{"type":"live","label":null,"audio_path":null},"summary_status":"ok",)"
      R"("summary_error_class":null,"stats":null,"content":{"markdown":"m","structured":null,)"
      R"("sections":{"transcript_markdown":"t","summary_markdown":null,"frontmatter":null}}})");
  ASSERT_TRUE(nulls.has_value()) << nulls.error().description();
  EXPECT_EQ(*nulls, *read);
}

TEST(StructuredSlotReading, KeepsUnknownMembersAndReadsSchema) {
  // In the third row 4.0 is whole and reads as schema 4, and a null among the extras is kept as a
  // value, unlike a null in a known optional field. The second row has no schema, reads as 1 and
  // gains the key when rewritten.
  struct Case {
    std::string_view slot;
    int64_t schema;
    JSONValue::Object extra;
    std::string_view rewritten;
  } cases[] = {
      {R"({"a":[1],"b":true,"schema":2})",
       2,
       {{"a", JSONValue::array({JSONValue::integer(1)})}, {"b", JSONValue::boolean(true)}},
       R"({"a":[1],"b":true,"schema":2})"},
      {R"({"a":[]})", 1, {{"a", JSONValue::array({})}}, R"({"a":[],"schema":1})"},
      {R"({"schema":4.0,"n":null,"summary_of_artifact_id":"orig"})",
       4,
       {{"n", JSONValue::null()}, {"summary_of_artifact_id", JSONValue::string("orig")}},
       R"({"n":null,"schema":4,"summary_of_artifact_id":"orig"})"},
  };
  for (const Case& c : cases) {
    std::string line = withContent(
        std::string(R"({"markdown":"m","sections":{"transcript_markdown":"t"},"structured":)") +
        std::string(c.slot) + "}");
    auto read = SchemaCodec::decode<NoteArtifact>(line);
    ASSERT_TRUE(read.has_value()) << read.error().description();
    EXPECT_EQ(read->content.structured.schema, c.schema) << c.slot;
    EXPECT_EQ(JSONValue::object(read->content.structured.extra), JSONValue::object(c.extra))
        << c.slot;
    // Left in the extras, the schema would be held twice and the two copies could drift apart.
    EXPECT_EQ(read->content.structured.extra.count("schema"), 0u);
    std::string text = encode(*read);
    EXPECT_NE(text.find(std::string(R"("structured":)") + std::string(c.rewritten)),
              std::string::npos)
        << text;
  }
}

TEST(NoteArtifactReading, FailuresNameTheKeyOrPath) {
  const std::string good =
      R"({"v":1,"artifact_id":"a","kind":"meeting","created_at":5,"title":"t","source":{"type":"live"},)"
      R"("content":{"markdown":"m","sections":{"transcript_markdown":"t"}},"summary_status":"ok"})";
  // The baseline has to decode first; if it did not, the altered lines below would fail whatever
  // was changed in them.
  ASSERT_TRUE(SchemaCodec::decode<NoteArtifact>(good).has_value());
  // Swaps the first occurrence only, and from must match the spelling in good character for
  // character. A pattern such as {"type":"live"} takes out the whole value of a member.
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string line = good;
    size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    line.replace(at, from.size(), to);
    return line;
  };
  // A missing key is named bare, even when nested: an empty source reports "type". A wrong value
  // is named by its full path, such as "source.type", down to a map entry like
  // content.sections.frontmatter.a. With several keys missing, {"v":1} reports just one,
  // artifact_id.
  struct Case {
    std::string line;
    std::string_view detail;
  } cases[] = {
      {R"({"v":1})", "missing required key \"artifact_id\""},
      {replace(R"("kind":"meeting")", R"("kind":"lecture")"), "invalid value at \"kind\""},
      {replace(R"("kind":"meeting")", R"("kind":"Meeting")"), "invalid value at \"kind\""},
      {replace(R"("summary_status":"ok")", R"("summary_status":"done")"),
       "invalid value at \"summary_status\""},
      {replace(R"("title":"t")", R"("title":null)"), "invalid value at \"title\""},
      {replace(R"("created_at":5)", R"("created_at":null)"), "invalid value at \"created_at\""},
      {replace(R"("created_at":5)", R"("created_at":5.5)"), "invalid value at \"created_at\""},
      {replace(R"("created_at":5,)", ""), "missing required key \"created_at\""},
      {replace(R"({"type":"live"})", R"({"type":"radio"})"), "invalid value at \"source.type\""},
      {replace(R"({"type":"live"})", R"({})"), "missing required key \"type\""},
      {replace(R"("sections":{"transcript_markdown":"t"})", R"("sections":{})"),
       "missing required key \"transcript_markdown\""},
      {replace(R"("transcript_markdown":"t")",
               R"("transcript_markdown":"t","frontmatter":{"a":1})"),
       "invalid value at \"content.sections.frontmatter.a\""},
      {replace(R"("markdown":"m",)", R"("markdown":"m","structured":{"schema":"2"},)"),
       "invalid value at \"content.structured.schema\""},
      {replace(R"("markdown":"m",)", R"("markdown":"m","structured":[],)"),
       "invalid value at \"content.structured\""},
      {replace(
           R"("summary_status":"ok")",
           R"("summary_status":"ok","stats":{"duration_sec":1,"words":12.5,"talk_sec_me":0,"talk_sec_others":0,"has_speakers":false})"),
       "invalid value at \"stats.words\""},
      {replace(
           R"("summary_status":"ok")",
           R"("summary_status":"ok","stats":{"duration_sec":1,"words":12,"talk_sec_me":0,"talk_sec_others":0})"),
       "missing required key \"has_speakers\""},
  };
  for (const Case& c : cases) {
    auto read = SchemaCodec::decode<NoteArtifact>(c.line);
    ASSERT_FALSE(read.has_value()) << c.line;
    EXPECT_EQ(read.error(), SchemaError::malformed("NoteArtifact", std::string(c.detail)))
        << c.line;
  }
}

TEST(NoteArtifactReading, WholeWordsWithFractionAndUnknownMembers) {
  // 12.0 counts as whole and reads as 12, where 12.5 is refused in the table above. Unknown
  // members beside known ones are accepted but not kept, in contrast to those inside structured.
  auto read = SchemaCodec::decode<NoteArtifact>(
      R"({"v":1,"artifact_id":"a","kind":"import-audio","created_at":5,"title":"t","mood":"happy",)"
      R"("source":{"type":"import-audio","extra":1},"summary_status":"ok",)"
      R"("content":{"markdown":"m","sections":{"transcript_markdown":"t","x":2}},)"
      R"("stats":{"duration_sec":1,"words":12.0,"talk_sec_me":0.5,"talk_sec_others":2,"has_speakers":false}})");
  ASSERT_TRUE(read.has_value()) << read.error().description();
  EXPECT_EQ(read->stats->words, 12);
  std::string text = encode(*read);
  for (std::string_view gone : {"mood", "\"extra\"", "\"x\""}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  }
}

TEST(NoteArtifactEquality, CanonicalTextsAndCreatedAt) {
  NoteArtifact a = fullArtifact();
  NoteArtifact b = a;
  // This title has its accented letter as the single code point U+00E9, the next one as e followed
  // by the combining accent U+0301. The bytes differ, but the two are canonically equivalent and
  // must compare equal.
  b.title = "Caf\xC3\xA9";
  a.title = "Cafe\xCC\x81";
  EXPECT_EQ(a, b);

  NoteArtifact later = a;
  later.createdAt += 10;
  EXPECT_NE(a, later);
  EXPECT_TRUE(a.equalsIgnoringCreatedAt(later));

  // Each entry alters a single field, and the lambdas capture nothing so that they convert to
  // plain function pointers. Several dereference optionals, which works because fullArtifact()
  // sets them.
  struct Change {
    std::string_view what;
    void (*apply)(NoteArtifact&);
  } changes[] = {
      {"captured", [](NoteArtifact& x) { x.capturedAt.reset(); }},
      {"label", [](NoteArtifact& x) { x.source.label = "Meet"; }},
      {"frontmatter", [](NoteArtifact& x) { (*x.content.sections.frontmatter)["tags"] = "y"; }},
      {"extra",
       [](NoteArtifact& x) { x.content.structured.extra["decisions"] = JSONValue::integer(1); }},
      {"stats", [](NoteArtifact& x) { x.stats->durationSec = 61.25; }},
      {"no stats", [](NoteArtifact& x) { x.stats.reset(); }},
      {"error class", [](NoteArtifact& x) { x.summaryErrorClass = ""; }},
  };
  for (const Change& change : changes) {
    // A fresh copy for each change keeps an earlier one from hiding that a later one goes
    // unnoticed.
    NoteArtifact changed = a;
    change.apply(changed);
    EXPECT_FALSE(changed.equalsIgnoringCreatedAt(a)) << change.what;
  }
}

TEST(NoteArtifactVocabulary, EnumerationsRoundTripTheirRawValues) {
  const std::pair<ArtifactKind, std::string_view> kinds[] = {
      {ArtifactKind::meeting, "meeting"},
      {ArtifactKind::quickNote, "quick-note"},
      {ArtifactKind::importText, "import-text"},
      {ArtifactKind::importAudio, "import-audio"}};
  // The index ties the table to the order of kAllArtifactKinds, so a new or moved enumerator has
  // to take the same position in both. Raw values are what written lines contain; changing one
  // makes lines that already hold it unreadable.
  for (size_t i = 0; i < std::size(kinds); ++i) {
    EXPECT_EQ(kAllArtifactKinds[i], kinds[i].first);
    EXPECT_EQ(rawValue(kinds[i].first), kinds[i].second);
    EXPECT_EQ(parseArtifactKind(kinds[i].second), kinds[i].first);
  }
  const std::pair<ArtifactSourceType, std::string_view> types[] = {
      {ArtifactSourceType::live, "live"},
      {ArtifactSourceType::import, "import"},
      {ArtifactSourceType::importAudio, "import-audio"},
      {ArtifactSourceType::quickNote, "quick-note"}};
  for (size_t i = 0; i < std::size(types); ++i) {
    EXPECT_EQ(kAllArtifactSourceTypes[i], types[i].first);
    EXPECT_EQ(rawValue(types[i].first), types[i].second);
    EXPECT_EQ(parseArtifactSourceType(types[i].second), types[i].first);
  }
  const std::pair<SummaryStatus, std::string_view> statuses[] = {
      {SummaryStatus::ok, "ok"},
      {SummaryStatus::failed, "failed"},
      {SummaryStatus::skipped, "skipped"}};
  for (size_t i = 0; i < std::size(statuses); ++i) {
    EXPECT_EQ(kAllSummaryStatuses[i], statuses[i].first);
    EXPECT_EQ(rawValue(statuses[i].first), statuses[i].second);
    EXPECT_EQ(parseSummaryStatus(statuses[i].second), statuses[i].first);
  }
  // Parsing is exact: the C++ enumerator name, an underscore for the hyphen, and capitals are all
  // rejected.
  EXPECT_EQ(parseArtifactKind("quickNote"), std::nullopt);
  EXPECT_EQ(parseArtifactSourceType("import_audio"), std::nullopt);
  EXPECT_EQ(parseSummaryStatus("OK"), std::nullopt);
}

}  // namespace
}  // namespace klovi::delivery
