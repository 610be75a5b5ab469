/*
 * Pins the JSON form of a template store and the rules that guard it on the way in and out. Cases
 * feed literal bytes to TemplateStoreCodec::decode or a built store to encode, then compare exact
 * bytes, errors or problem texts, so a change of key order or wording fails here. Two rule sets
 * meet in these tests: capViolations holds the size and control-character limits that also stop a
 * read, while validateForWrite adds rules that stop only a write. Problems are gathered rather
 * than cut off at the first, and their order is part of what is checked.
 */
#include "klovi/templates/template_store_codec.h"

#include <gtest/gtest.h>

#include "klovi/delivery/core/schema_codec.h"
#include "support/test_support.h"

namespace klovi::templates {
namespace {

using delivery::SchemaError;
using testing::makeTemplate;
using testing::repeat;

// The early return is needed because EXPECT_FALSE only records a failure and carries on, and
// calling error() on a result that holds a store is undefined behaviour.
std::string detailOf(const std::expected<TemplateStore, SchemaError>& result) {
  EXPECT_FALSE(result.has_value());
  if (result) return {};
  EXPECT_EQ(result.error().kind(), SchemaError::Kind::malformed);
  EXPECT_EQ(result.error().entity(), "TemplateStore");
  return result.error().detail();
}

// The default argument names a shipped template, so a store built without a second argument has no
// default-id problem, even with no templates in it.
TemplateStore storeOf(std::vector<NoteTemplate> templates,
                      std::string defaultId = "builtin.standard") {
  TemplateStore store;
  store.defaultTemplateId = std::move(defaultId);
  store.templates = std::move(templates);
  return store;
}

TEST(TemplateStoreCodecTest, EncodesCanonicalBytesAndRoundTrips) {
  // The heading has a non-ASCII dash and slashes, which a JSON writer might escape; the expected
  // bytes keep both as they are. The second section has no hint, so its object lacks the key
  // instead of holding null.
  NoteTemplate t = makeTemplate(
      "team.weekly", {TemplateSection("Wins \u2014 /big/", "hint", true),
                      TemplateSection("Tasks", std::nullopt, false, TemplateFill::actionItems)});
  t.name = "Weekly";
  t.basedOn = "builtin.meeting-minutes";
  t.updatedAt = 1767225600;
  t.style.tone = "plain";
  t.style.terminology = {"Kubernetes"};
  t.style.verbosity = TemplateVerbosity::detailed;
  const TemplateStore store = storeOf({t}, "team.weekly");
  auto bytes = TemplateStoreCodec::encode(store);
  ASSERT_TRUE(bytes) << bytes.error().description();
  // Keys are sorted by name at each level, so default_template_id comes before templates and v
  // comes last. Empty lists and a false required are still written out.
  EXPECT_EQ(*bytes,
            "{\"default_template_id\":\"team.weekly\",\"templates\":[{\"based_on\":\"builtin."
            "meeting-minutes\","
            "\"id\":\"team.weekly\",\"name\":\"Weekly\",\"sections\":[{\"heading\":\"Wins \u2014 "
            "/big/\",\"hint\":"
            "\"hint\",\"required\":true},{\"fills\":\"action_items\",\"heading\":\"Tasks\","
            "\"required\":false}],"
            "\"style\":{\"banned_phrases\":[],\"terminology\":[\"Kubernetes\"],\"tone\":\"plain\","
            "\"verbosity\":"
            "\"detailed\"},\"updated_at\":1767225600}],\"v\":1}");
  auto decoded = TemplateStoreCodec::decode(*bytes);
  ASSERT_TRUE(decoded) << decoded.error().description();
  EXPECT_EQ(*decoded, store);
  EXPECT_EQ(decoded->templates[0].sections[1].fills(), TemplateFill::actionItems);
}

TEST(TemplateStoreCodecTest, ReadingDefaultsAndUnknownKeys) {
  // Only v is required. The other keys fall back to the shipped default id and an empty list.
  auto minimal = TemplateStoreCodec::decode("{\"v\":1}");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->defaultTemplateId, "builtin.standard");
  EXPECT_TRUE(minimal->templates.empty());

  // JSON has a single number type, so whole numbers written with a point or an exponent are
  // accepted: 1.0 is version 1 and 2e3 is 2000. A real fraction such as 1.5 is refused further
  // down.
  auto whole =
      TemplateStoreCodec::decode("{\"v\":1.0,\"templates\":[{\"id\":\"a\",\"updated_at\":2e3}]}");
  ASSERT_TRUE(whole) << whole.error().description();
  EXPECT_EQ(whole->templates[0].updatedAt, 2000);

  // A null counts as an absent key, here for the default id and the style, and unknown keys are
  // skipped in the store and in a section. The closing newline must be allowed too, since stored
  // files end with one.
  auto store = TemplateStoreCodec::decode(
      "{\"v\":1,\"extra\":true,\"default_template_id\":null,\"templates\":[{\"id\":\"a\",\"style\":"
      "null,"
      "\"sections\":[{\"heading\":\"H\",\"later\":1}]}]}\n");
  ASSERT_TRUE(store) << store.error().description();
  EXPECT_EQ(store->defaultTemplateId, "builtin.standard");
  const NoteTemplate& t = store->templates[0];
  // A template without a name takes its id, which is why the bytes below contain a name that the
  // input never had.
  EXPECT_EQ(t.name, "a");
  EXPECT_EQ(t.style, StyleRules{});
  EXPECT_FALSE(t.sections[0].required);
  auto again = TemplateStoreCodec::encode(*store);
  ASSERT_TRUE(again);
  // The unknown keys extra and later are gone after a round trip, and the defaults are now spelled
  // out. tone, based_on and updated_at hold no value, so they stay absent.
  EXPECT_EQ(*again,
            "{\"default_template_id\":\"builtin.standard\",\"templates\":[{\"id\":\"a\",\"name\":"
            "\"a\",\"sections\":"
            "[{\"heading\":\"H\",\"required\":false}],\"style\":{\"banned_phrases\":[],"
            "\"terminology\":[],"
            "\"verbosity\":\"standard\"}}],\"v\":1}");
}

TEST(TemplateStoreCodecTest, FillsValuesSurviveOnlyInIdentifierForm) {
  // Heading n sits at s[n - 1]. None of the odd fills values makes the decode fail, unlike a bad
  // verbosity or required, so one unfamiliar fill does not cost the user the store.
  auto store = TemplateStoreCodec::decode(
      "{\"v\":1,\"templates\":[{\"id\":\"a\",\"sections\":["
      "{\"heading\":\"1\",\"fills\":\"decisions\"},{\"heading\":\"2\",\"fills\":\"Decisions\"},"
      "{\"heading\":\"3\",\"fills\":\"summary_v2\"},{\"heading\":\"4\",\"fills\":\"two words\"},"
      "{\"heading\":\"5\",\"fills\":7},{\"heading\":\"6\",\"fills\":{\"k\":[]}},{\"heading\":\"7\","
      "\"fills\":null}]}]}");
  ASSERT_TRUE(store) << store.error().description();
  const std::vector<TemplateSection>& s = store->templates[0].sections;
  EXPECT_EQ(s[0].fills(), TemplateFill::decisions);
  // A string that matches no known fill is kept raw. Matching is case-sensitive, so Decisions is
  // unknown although decisions is known.
  EXPECT_EQ(s[1].unknownFill(), "Decisions");
  EXPECT_EQ(s[3].unknownFill(), "two words");
  // A number and an object end up as the same placeholder text, so their original value is not
  // kept. A null leaves no trace at all.
  EXPECT_EQ(s[4].unknownFill(), "<non-string value>");
  EXPECT_EQ(s[5].unknownFill(), "<non-string value>");
  EXPECT_EQ(s[6].unknownFill(), std::nullopt);
  auto bytes = TemplateStoreCodec::encode(*store);
  ASSERT_TRUE(bytes);
  // A fill in identifier form is written back unchanged even when it is unknown, so summary_v2
  // survives a read followed by a write.
  EXPECT_NE(bytes->find("{\"fills\":\"decisions\",\"heading\":\"1\""), std::string::npos);
  EXPECT_NE(bytes->find("{\"fills\":\"Decisions\",\"heading\":\"2\""), std::string::npos);
  EXPECT_NE(bytes->find("{\"fills\":\"summary_v2\",\"heading\":\"3\""), std::string::npos);
  // The text two words and the placeholder both contain spaces, so they are not in identifier form
  // and the whole key is left out.
  EXPECT_NE(bytes->find("{\"heading\":\"4\",\"required\":false}"), std::string::npos);
  EXPECT_NE(bytes->find("{\"heading\":\"5\",\"required\":false}"), std::string::npos);
  auto reread = TemplateStoreCodec::decode(*bytes);
  ASSERT_TRUE(reread);
  // Equality is expected although some sections lost their raw fill in between: section 4 held two
  // words before and nothing after. Comparison therefore has to ignore values that cannot be
  // written back.
  EXPECT_EQ(*reread, *store);
}

TEST(TemplateStoreCodecTest, UnreadableFilesFailWhole) {
  struct Case {
    const char* bytes;
    SchemaError expected;
  };
  // One bad value refuses the whole store. [1] is valid JSON but no object, and gets the same text
  // as broken JSON. Version 0 is malformed while 2 has its own kind, so a newer file can be told
  // from a damaged one. A wrong value is named by its path, such as templates[0].style.verbosity,
  // a missing key by its name alone.
  const Case cases[] = {
      {"not json", SchemaError::malformed("TemplateStore", "not valid JSON")},
      {"[1]", SchemaError::malformed("TemplateStore", "not valid JSON")},
      {"{}", SchemaError::malformed("TemplateStore", "missing required key \"v\"")},
      {"{\"v\":null}", SchemaError::malformed("TemplateStore", "missing required key \"v\"")},
      {"{\"v\":0}", SchemaError::malformed("TemplateStore", "invalid schema version 0")},
      {"{\"v\":2}", SchemaError::unsupportedVersion("TemplateStore", 2, 1)},
      {"{\"v\":1,\"templates\":[{\"name\":\"x\"}]}",
       SchemaError::malformed("TemplateStore", "missing required key \"id\"")},
      {"{\"v\":1,\"templates\":[{\"id\":\"a\",\"sections\":[{}]}]}",
       SchemaError::malformed("TemplateStore", "missing required key \"heading\"")},
      {"{\"v\":1,\"templates\":[{\"id\":\"a\",\"style\":{\"verbosity\":\"verbose\"}}]}",
       SchemaError::malformed("TemplateStore",
                              "invalid value at \"templates[0].style.verbosity\"")},
      {"{\"v\":1,\"templates\":[{\"id\":\"a\",\"sections\":[{\"heading\":\"h\",\"required\":"
       "\"yes\"}]}]}",
       SchemaError::malformed("TemplateStore",
                              "invalid value at \"templates[0].sections[0].required\"")},
      {"{\"v\":1,\"templates\":{}}",
       SchemaError::malformed("TemplateStore", "invalid value at \"templates\"")},
      {"{\"v\":1,\"templates\":[{\"id\":\"a\",\"updated_at\":1.5}]}",
       SchemaError::malformed("TemplateStore", "invalid value at \"templates[0].updated_at\"")},
  };
  for (const Case& c : cases) {
    auto result = TemplateStoreCodec::decode(c.bytes);
    ASSERT_FALSE(result) << c.bytes;
    EXPECT_EQ(result.error(), c.expected) << c.bytes << " gave " << result.error().description();
  }
}

TEST(TemplateStoreCodecTest, CapsRefuseTheWholeStoreOnReading) {
  // Two caps are broken at once, 13 sections against 12 and a tone of 320 against 300, to show
  // that decode joins all findings with a semicolon.
  NoteTemplate big =
      makeTemplate("weekly-sync", std::vector<TemplateSection>(13, TemplateSection("S")));
  big.style.tone = std::string(320, 't');
  // encodeLine does not apply the caps, which makes it the way to get over-cap bytes for decode to
  // refuse.
  const std::string bytes = delivery::SchemaCodec::encodeLine(storeOf({big})).value();
  EXPECT_EQ(detailOf(TemplateStoreCodec::decode(bytes)),
            "template weekly-sync: 13 sections, over the maximum of 12; "
            "template weekly-sync: tone is 320 characters, over the maximum of 300");

  // The ids t0 to t24 differ, so the count is the only problem. It concerns the store, hence no
  // template prefix in the text.
  std::vector<NoteTemplate> many;
  for (int i = 0; i < 25; ++i)
    many.push_back(makeTemplate("t" + std::to_string(i), {TemplateSection("S")}));
  EXPECT_EQ(detailOf(TemplateStoreCodec::decode(
                delivery::SchemaCodec::encodeLine(storeOf(many)).value())),
            "25 templates, over the maximum of 24");

  // Write-only rules do not block reading.
  const std::string lax =
      "{\"v\":1,\"default_template_id\":\"nowhere\",\"templates\":[{\"id\":\"a b/c\",\"name\":\"  "
      "\"},"
      "{\"id\":\"a b/c\"}]}";
  // The default id names nothing, the id has a space and a slash and occurs twice, and the first
  // name is blank, yet the store loads.
  auto store = TemplateStoreCodec::decode(lax);
  ASSERT_TRUE(store);
  // Lookup is first-match. Comparing addresses proves that it was the first of the two entries.
  EXPECT_EQ(store->templateById("a b/c"), &store->templates[0]);
}

TEST(TemplateStoreCodecTest, TemplateCapMessages) {
  // Apart from the id, at 70 against 64, and the name, which has a line break, each value is one
  // past its cap, so raising a limit by one already fails here.
  NoteTemplate t = makeTemplate(std::string(70, 'i'));
  t.name = "line\nbreak";
  t.basedOn = std::string(65, 'b');
  t.sections = {TemplateSection(std::string(65, 'h'), std::string(241, 'x'))};
  t.style.terminology = std::vector<std::string>(33, "term");
  t.style.terminology[1] = std::string(81, 'w');
  t.style.bannedPhrases = std::vector<std::string>(33, "no");
  // Caps count characters as a reader sees them, so a letter and its combining accent count once;
  // a count of scalars would report 130.
  t.style.bannedPhrases[0] = repeat("e\u0301", 65);  // 65 characters, 130 scalars
  std::vector<std::string> messages;
  for (const TemplateProblem& p : t.capViolations()) {
    // The id is itself too long, so a problem carries it cut to 64 with an ellipsis.
    EXPECT_EQ(p.templateId, std::string(64, 'i') + "\u2026");
    messages.push_back(p.message);
  }
  // A quoted heading is cut at 24 here, but the hint message below allows 64 for the same heading.
  const std::string h24 = std::string(24, 'h') + "\u2026";
  // The cut counts scalars, not characters: the banned phrase is shown as 12 accented letters,
  // which are 24 scalars, while its length is given as 65 characters.
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "id is 70 characters, over the maximum of 64",
                "name contains a line break or control character",
                "based_on is 65 characters, over the maximum of 64",
                "section heading \"" + h24 + "\" is 65 characters, over the maximum of 64",
                "hint for section \"" + std::string(64, 'h') +
                    "\u2026\" is 241 characters, over the maximum of 240",
                "33 terminology entries, over the maximum of 32",
                "terminology entry \"" + std::string(24, 'w') +
                    "\u2026\" is 81 characters, over the maximum of 80",
                "33 banned phrases, over the maximum of 32",
                "banned phrase \"" + repeat("e\u0301", 12) +
                    "\u2026\" is 65 characters, over the maximum of 64",
            }));

  // White space alone counts as an empty heading. The template gets one problem, not one for each
  // section, and the line break in the second heading is not reported apart.
  NoteTemplate blank = makeTemplate("blank", {TemplateSection(" "), TemplateSection("\n")});
  ASSERT_EQ(blank.capViolations().size(), 1u);
  EXPECT_EQ(blank.capViolations()[0].description(),
            "template blank: no section is left for the model to write \u2014 every section has an "
            "empty heading");
  // Having no sections breaks no cap; validateForWrite is what asks for at least one.
  EXPECT_TRUE(makeTemplate("nosections").capViolations().empty());
}

TEST(TemplateStoreCodecTest, ComposedPromptCapOnlyWhenOtherCapsHold) {
  // Twelve sections with 240-character hints stay within every field cap but
  // compose a prompt far over 8000 scalars.
  std::vector<TemplateSection> sections;
  // The headings give 768 scalars, the hints 2880, and the two lists below 2560 and 2048, so the
  // fields alone reach 8256. Each hint is 240 characters but 720 bytes, so a cap measured in bytes
  // would report it.
  for (int i = 0; i < 12; ++i) {
    sections.emplace_back(std::string(64, static_cast<char>('a' + i)), repeat("\u4E00", 240));
  }
  NoteTemplate t = makeTemplate("huge", sections);
  t.style.terminology = std::vector<std::string>(32, std::string(80, 'T'));
  t.style.bannedPhrases = std::vector<std::string>(32, std::string(64, 'B'));
  const std::vector<TemplateProblem> problems = t.capViolations();
  ASSERT_EQ(problems.size(), 1u);
  // The count in the middle is left open because it depends on the fixed wording of the prompt.
  EXPECT_TRUE(problems[0].message.starts_with("composed prompt is "));
  EXPECT_TRUE(problems[0].message.ends_with(" characters, over the maximum of 8000"));

  // The sections and lists are unchanged, yet the prompt problem gives way to the name: the
  // composed length is reported only when no other cap is broken.
  t.name = std::string(65, 'n');
  const std::vector<TemplateProblem> withCap = t.capViolations();
  ASSERT_EQ(withCap.size(), 1u);
  EXPECT_EQ(withCap[0].message, "name is 65 characters, over the maximum of 64");
}

TEST(TemplateStoreCodecTest, WriteRulesReportEveryProblem) {
  NoteTemplate empty = makeTemplate("");
  empty.name = "Empty";
  NoteTemplate reserved = makeTemplate("builtin.mine", {TemplateSection("A")});
  // Headings are compared trimmed, without regard to case and in normalized Unicode form. Notes
  // therefore clashes with the padded notes, and the precomposed ö with o plus a combining
  // diaeresis. The ideographic space in the name below is white space, so that name is empty.
  NoteTemplate first = makeTemplate(
      "dup", {TemplateSection("Notes"), TemplateSection(" notes  "), TemplateSection("\t"),
              TemplateSection("N\u00F6tes"), TemplateSection("No\u0308tes")});
  first.name = " \u3000 ";
  first.basedOn = "not an id";
  NoteTemplate second = makeTemplate("dup", {TemplateSection("Notes")});
  // The reserved prefix is matched case-sensitively, so this id yields no entry in the list below.
  NoteTemplate capitalB = makeTemplate("Builtin.fine", {TemplateSection("A")});
  const TemplateStore store = storeOf({empty, reserved, first, second, capitalB}, "missing");
  std::vector<std::string> descriptions;
  for (const TemplateProblem& p : store.validateForWrite()) descriptions.push_back(p.description());
  // Problems follow the order of the templates, with the default id last. A duplicate is reported
  // where it occurs the second time, and a duplicate heading is quoted from the later section,
  // trimmed.
  EXPECT_EQ(
      descriptions,
      (std::vector<std::string>{
          "template : id must be 1-64 characters from [A-Za-z0-9._-]",
          "template : a template needs at least one section",
          "template builtin.mine: the \"builtin.\" prefix is reserved for shipped templates",
          "template dup: name is empty",
          "template dup: based_on must name a template id (1-64 characters from [A-Za-z0-9._-])",
          "template dup: duplicate section heading \"notes\"",
          "template dup: a section heading is empty",
          "template dup: duplicate section heading \"No\u0308tes\"",
          "template dup: duplicate id (reads are first-match, so the duplicate would be shadowed)",
          "default_template_id \"missing\" names no built-in or template in this store",
      }));
  // encode refuses on these same findings and puts them into the error detail in the same order.
  auto encoded = TemplateStoreCodec::encode(store);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().detail().find("template : id must be"), 0u);
  EXPECT_NE(encoded.error().detail().find("; template builtin.mine: the"), std::string::npos);

  // An empty store may be written. The default id may name a template of the store or a shipped
  // one that is not in the list.
  EXPECT_TRUE(storeOf({}).validateForWrite().empty());
  EXPECT_TRUE(storeOf({capitalB}, "Builtin.fine").validateForWrite().empty());
  EXPECT_TRUE(storeOf({capitalB}, "builtin.journal-dictation").validateForWrite().empty());
}

TEST(TemplateStoreCodecTest, DefaultIdCaps) {
  // At 65 characters the id breaks the length rule and also names nothing, so both problems
  // appear.
  const std::string longId(65, 'd');
  std::vector<std::string> descriptions;
  for (const TemplateProblem& p : storeOf({}, longId).validateForWrite())
    descriptions.push_back(p.description());
  EXPECT_EQ(
      descriptions,
      (std::vector<std::string>{
          "default_template_id must be at most 64 characters and contain no control characters",
          "default_template_id \"" + std::string(64, 'd') +
              "\u2026\" names no built-in or template in this store"}));
  // The explicit length keeps the NUL; without it the string would end after bad and break no cap.
  EXPECT_EQ(storeOf({}, std::string("bad\0id", 6)).capViolations().size(), 1u);
  EXPECT_TRUE(storeOf({}, "nowhere").capViolations().empty());
}

}  // namespace
}  // namespace klovi::templates
