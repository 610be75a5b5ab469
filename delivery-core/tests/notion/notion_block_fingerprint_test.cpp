/*
 * Checks that a block Klovi writes to Notion and the same block read back from a listing come out
 * with one fingerprint, and that a changed block does not. In the main comparisons one side is a
 * hand-filled block put through NotionBlockFingerprint::of, and the other is JSON in the listed
 * shape, parsed and put through NotionBlockReading::listed. Both sides end in a canonical string,
 * and the digest is taken from that string. The later tests look at the reading side alone: which
 * blocks are refused outright, which are read but get no fingerprint, and what can still be read
 * from those.
 */
#include "klovi/delivery/notion/notion_block_fingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/delivery/notion/notion_response.h"
#include "klovi/delivery/notion/scripted_notion_transport.h"

namespace klovi::delivery {
namespace {

using Block = NotionBlockFingerprint::Block;

// Type, colour and link keep the face's own defaults, which the canonical string below shows to be
// text, default and null.
NotionCanonicalRun textRun(std::string text, bool bold = false, bool italic = false) {
  NotionCanonicalRun run;
  run.text = std::move(text);
  run.face.bold = bold;
  run.face.italic = italic;
  return run;
}

// Fills in what these types need before they can match a listed block: an unticked to_do and a
// heading that is no toggle. hasChildren keeps its default, so a block with children has to set it
// afterwards, as the toggle test does.
Block written(std::string type, std::vector<NotionCanonicalRun> runs) {
  Block block;
  block.type = std::move(type);
  block.runs = std::move(runs);
  if (block.type == "to_do") block.checked = false;
  if (block.type.starts_with("heading_")) block.isToggleable = false;
  return block;
}

// The text has to be valid JSON, because the result is dereferenced unchecked. The value is
// returned by copy, so a pointer taken from the call with arrayValue() lasts only until the end of
// the full expression.
JSONValue parsed(const std::string& text) { return *json::parseValue(text); }

// A listed block in Notion's shape, one plain run of `text`, with `body`
// members added to the type object.
std::string listing(const std::string& type, const std::string& text, const std::string& body = "",
                    const std::string& top = "") {
  // Both `body` and `top` are pasted in right after a finished member, so each has to be empty or
  // begin with a comma. `text` goes into plain_text and content without JSON escaping, so it must
  // hold no quotes or backslashes. The block's own colour stands ahead of rich_text, which a later
  // test counts on when it replaces the first colour it finds.
  return R"({"object":"block","id":"b0000000000040008000000000000001","type":")" + type +
         R"(","has_children":false)" + top + R"(,")" + type +
         R"(":{"color":"default","rich_text":[{"type":"text","plain_text":")" + text +
         R"(","href":null,"text":{"content":")" + text +
         R"(","link":null},"annotations":{"bold":false,"italic":false,"strikethrough":false,"underline":false,"code":false,"color":"default"}}])" +
         body + "}}";
}

// An empty result has two causes that look the same here: the block was refused, or it was read
// but has no fingerprint. The tests about that difference call NotionBlockReading::listed
// themselves.
std::optional<NotionBlockFingerprint> listedFingerprint(const std::string& json) {
  const auto block = NotionBlockReading::listed(parsed(json));
  if (!block) return std::nullopt;
  return block->fingerprint;
}

TEST(NotionBlockFingerprint, CanonicalStringOfAPlainParagraph) {
  const NotionBlockFingerprint print =
      NotionBlockFingerprint::of(written("paragraph", {textRun("Hi")}));
  // Objects open with their member count and list the members in key order, arrays open with their
  // length, and strings carry theirs: has_children has 12 characters, so it is written
  // s12:has_children;. The block is o4 (color, has_children, rich_text, type) and its single run
  // is o10. Null is z; and false is f;.
  EXPECT_EQ(print.canonical,
            "o4{s5:color;s7:default;s12:has_children;f;s9:rich_text;a1[o10{s4:bold;f;s4:code;f;s5:"
            "color;s7:default;s4:href;z;s6:italic;f;s4:link;z;s13:strikethrough;f;s4:text;s2:Hi;s4:"
            "type;s4:text;s9:underline;f;}]s4:type;s9:paragraph;}");
  // Four characters of prefix and 32 more.
  EXPECT_EQ(print.digest().size(), 36u);
  EXPECT_TRUE(print.digest().starts_with("nb2-"));
  // The digest hangs on the canonical string alone, so a fingerprint rebuilt from that string has
  // the same one.
  EXPECT_EQ(print.digest(), NotionBlockFingerprint{print.canonical}.digest());
  EXPECT_NE(print.digest(),
            NotionBlockFingerprint::of(written("paragraph", {textRun("Ho")})).digest());
  // Lengths count bytes and not characters: the accented letter takes two bytes in UTF-8, hence
  // s2.
  EXPECT_EQ(NotionCanonical::string("\u00e9").encoded(), "s2:\u00e9;");
  // A number carries the length of its written form, so 1 is n1 and 2.5 is n3.
  EXPECT_EQ(NotionCanonical::fromJSON(parsed(R"({"b":[1,2.5,null,true]})")).encoded(),
            "o1{s1:b;a4[n1:1;n3:2.5;z;t;]}");
}

TEST(NotionBlockFingerprint, RunsNormaliseBeforeEncoding) {
  NotionCanonicalRun mention;
  mention.face.type = "mention";
  mention.face.mention = NotionCanonical::null();
  const std::vector<NotionCanonicalRun> runs = {textRun("a", true), textRun("b", true),
                                                textRun("", false), textRun("c"), mention};
  // The bold a and b join into ab, the empty run goes, c stays on its own because its face
  // differs, and the mention survives although its text is empty too. Five runs become three.
  const auto normal = NotionBlockFingerprint::normalised(runs);
  ASSERT_EQ(normal.size(), 3u);
  EXPECT_EQ(normal[0], textRun("ab", true));
  EXPECT_EQ(normal[1], textRun("c"));
  EXPECT_EQ(normal[2], mention);
  // However the text of one style is cut, the fingerprint is the same.
  EXPECT_EQ(NotionBlockFingerprint::of(written(
                "paragraph", {textRun(std::string(2000, 'x')), textRun(std::string(500, 'x'))})),
            NotionBlockFingerprint::of(written("paragraph", {textRun(std::string(2500, 'x'))})));
}

// The written block, sent through the scripted service and listed back,
// agrees with its fingerprint; any change to what Notion shows breaks it.
TEST(NotionBlockFingerprint, AListedBlockAgreesOnlyWhenUnchanged) {
  const NotionBlockFingerprint paragraph =
      NotionBlockFingerprint::of(written("paragraph", {textRun("Hi")}));
  EXPECT_EQ(listedFingerprint(listing("paragraph", "Hi")), paragraph);

  ScriptedNotionTransport notion({ScriptedNotionTransport::Step::ok});
  const std::string page = "a0000000-0000-4000-8000-000000000009";
  notion.seed(page, "K", std::nullopt);
  // The seeded block has no colour, annotations, link or has_children. The listing has to supply
  // what is needed, since a block without has_children gets no fingerprint, as the reading test
  // below shows.
  notion.seedBlocks(
      page,
      {*parsed(
            R"({"type":"paragraph","paragraph":{"rich_text":[{"type":"text","text":{"content":"Hi"}}]}})")
            .objectValue()});
  const NotionExchange list = notion.send(
      NotionHTTPRequest(NotionHTTPRequest::Method::get, "/v1/blocks/" + page + "/children",
                        std::nullopt, NotionAccessToken("t")),
      5);
  // Held by value, because the parsed object is a temporary that is gone after this statement.
  const auto results = NotionResponse::jsonObject(list.body)->at("results");
  EXPECT_EQ(NotionBlockReading::listed(results.arrayValue()->at(0))->fingerprint, paragraph);

  const struct {
    std::string json;
    const char* what;
  } changed[] = {
      {listing("paragraph", "Ho"), "other text"},
      {R"({"id":"b0000000000040008000000000000001","type":"paragraph","has_children":false,"paragraph":{"color":"red","rich_text":[]}})",
       "another colour"},
      {R"({"id":"b0000000000040008000000000000001","type":"paragraph","has_children":false,"paragraph":{"color":"default","rich_text":[{"type":"text","plain_text":"Hi","href":"https://x.test","text":{"content":"Hi","link":{"url":"https://x.test"}},"annotations":{"bold":false,"italic":false,"strikethrough":false,"underline":false,"code":false,"color":"default"}}]}})",
       "a link"},
  };
  for (const auto& c : changed) {
    const auto print = listedFingerprint(c.json);
    // A changed block must still be readable, so that it shows up as different and not as one
    // without a fingerprint.
    ASSERT_TRUE(print) << c.what;
    EXPECT_NE(*print, paragraph) << c.what;
  }
}

// Notion lists members the renderer never writes; a block Klovi wrote still
// fingerprints as written, whatever Notion adds beside its content.
TEST(NotionBlockFingerprint, MembersNotionAddsLeaveTheFingerprintAlone) {
  const NotionBlockFingerprint paragraph =
      NotionBlockFingerprint::of(written("paragraph", {textRun("Hi")}));
  const NotionBlockFingerprint todo = NotionBlockFingerprint::of(written("to_do", {textRun("x")}));
  const NotionBlockFingerprint heading =
      NotionBlockFingerprint::of(written("heading_3", {textRun("x")}));
  const NotionBlockFingerprint item =
      NotionBlockFingerprint::of(written("bulleted_list_item", {textRun("x")}));
  // Rows marked same add members around content that is as written. The others change the text,
  // the tick, the toggle flag or the type, and they carry the same null icon, so the icon cannot
  // be what sets them apart.
  const struct {
    std::string json;
    // Refers to one of the fingerprints above, which have to outlive the table.
    const NotionBlockFingerprint& rendered;
    bool same;
    const char* what;
  } cases[] = {
      {listing("paragraph", "Hi", R"(,"icon":null)"), paragraph, true, "a null icon"},
      {listing("paragraph", "Hi", R"(,"icon":{"type":"emoji","emoji":"x"})"), paragraph, true,
       "an icon"},
      {listing("paragraph", "Hi", R"(,"extra_member":1)"), paragraph, true, "a new member"},
      {listing("paragraph", "Hi", R"(,"children":[])", R"(,"icon":null,"created_by":{})"),
       paragraph, true, "members beside the type object"},
      {listing("to_do", "x", R"(,"checked":false,"icon":null)"), todo, true, "a to_do's icon"},
      {listing("heading_3", "x", R"(,"is_toggleable":false,"icon":null,"x":[1])"), heading, true,
       "a heading's members"},
      {listing("bulleted_list_item", "x", R"(,"icon":null)"), item, true, "a list item's icon"},
      {listing("paragraph", "Ho", R"(,"icon":null)"), paragraph, false, "other text"},
      {listing("to_do", "x", R"(,"checked":true,"icon":null)"), todo, false, "checked"},
      {listing("heading_3", "x", R"(,"is_toggleable":true,"icon":null)"), heading, false,
       "made a toggle"},
      {listing("bulleted_list_item", "x", R"(,"icon":null)"), paragraph, false, "another type"},
  };
  for (const auto& c : cases) {
    const auto print = listedFingerprint(c.json);
    ASSERT_TRUE(print) << c.what;
    EXPECT_EQ(*print == c.rendered, c.same) << c.what;
    if (c.same) {
      EXPECT_EQ(print->digest(), c.rendered.digest()) << c.what;
    }
  }
  // A colour Notion fills in as "default" is the renderer's own.
  std::string coloured = listing("paragraph", "Hi", R"(,"icon":null)");
  // An empty optional never equals a plain value, so this also proves that there is a fingerprint.
  EXPECT_EQ(listedFingerprint(coloured), paragraph);
  // The first match is the block's own colour, since it stands ahead of the runs; the run's
  // annotation keeps default. The 17 is the length of the replaced member with its quotes and
  // colon.
  coloured.replace(coloured.find(R"("color":"default")"), 17, R"("color":"blue")");
  EXPECT_NE(listedFingerprint(coloured), paragraph);
}

TEST(NotionBlockFingerprint, ToDosHeadingsAndToggles) {
  Block todo = written("to_do", {textRun("x")});
  EXPECT_EQ(listedFingerprint(listing("to_do", "x", R"(,"checked":false)")),
            NotionBlockFingerprint::of(todo));
  EXPECT_NE(listedFingerprint(listing("to_do", "x", R"(,"checked":true)")),
            NotionBlockFingerprint::of(todo));
  EXPECT_EQ(listedFingerprint(listing("heading_2", "x", R"(,"is_toggleable":false)")),
            NotionBlockFingerprint::of(written("heading_2", {textRun("x")})));
  // The listing tells that a toggle has children but not what they are, so the two sides can agree
  // only on the title and the has_children flag. The flag has to be set by hand on both.
  Block toggle = written("toggle", {textRun("t")});
  toggle.hasChildren = true;
  std::string listedToggle = listing("toggle", "t");
  // The replaced member is 20 characters long, quotes and colon included.
  listedToggle.replace(listedToggle.find("\"has_children\":false"), 20, "\"has_children\":true");
  EXPECT_EQ(listedFingerprint(listedToggle), NotionBlockFingerprint::of(toggle));
}

TEST(NotionBlockReading, WhatGetsNoFingerprintOrNoBlock) {
  // Where `listed` is true the block is read but gets no fingerprint, because a needed member is
  // absent, a run has an unknown type, or the block's own type is not covered. Where it is false
  // there is no block at all. The bad id row overwrites the 32 characters of the id, which begin
  // at offset 24 of the listing text.
  const struct {
    std::string json;
    bool listed;
    const char* what;
  } cases[] = {
      {listing("heading_1", "x"), true, "a heading without is_toggleable"},
      {R"({"id":"b0000000000040008000000000000001","type":"paragraph","paragraph":{"color":"default","rich_text":[]}})",
       true, "no has_children"},
      {R"({"id":"b0000000000040008000000000000001","type":"paragraph","has_children":false,"paragraph":{"color":"default","rich_text":[{"type":"image","plain_text":"","annotations":{"bold":false,"italic":false,"strikethrough":false,"underline":false,"code":false,"color":"default"}}]}})",
       true, "a run of another type"},
      {listing("quote", "x"), true, "a quote"},
      {R"({"id":"b0000000000040008000000000000001","type":"divider","has_children":false,"divider":{}})",
       true, "a divider"},
      {listing("paragraph", "x").replace(24, 32, "not-an-id"), false, "a bad id"},
      {R"({"id":"b0000000000040008000000000000001","type":""})", false, "an empty type"},
  };
  for (const auto& c : cases) {
    const auto block = NotionBlockReading::listed(parsed(c.json));
    EXPECT_EQ(block.has_value(), c.listed) << c.what;
    if (block) {
      EXPECT_EQ(block->fingerprint, std::nullopt) << c.what;
    }
  }
  // A quote gets no fingerprint, yet its text and its trash state are still read.
  const auto quote = NotionBlockReading::listed(parsed(listing("quote", "q")));
  EXPECT_EQ(quote->plainText, "q");
  EXPECT_FALSE(quote->trashed);
  // Either member, in_trash or archived, is enough to mark the block as trashed.
  EXPECT_TRUE(NotionBlockReading::listed(parsed(listing("quote", "q", "", R"(,"in_trash":true)")))
                  ->trashed);
  EXPECT_TRUE(NotionBlockReading::listed(parsed(listing("quote", "q", "", R"(,"archived":true)")))
                  ->trashed);
}

TEST(NotionBlockReading, MentionsNameTheirTarget) {
  const auto runs = NotionBlockReading::readRuns(
      *parsed(
           R"([{"type":"mention","plain_text":"Page","href":null,"mention":{"type":"page","page":{"id":"p-1"}},"annotations":{"bold":false,"italic":false,"strikethrough":false,"underline":false,"code":false,"color":"default"}}])")
           .arrayValue());
  ASSERT_TRUE(runs);
  // The mention is cut down to its kind and the id it points at. The id sits under a member named
  // after the type, so type page with page.id p-1 becomes type page and target p-1.
  EXPECT_EQ(runs->at(0).face.mention,
            NotionCanonical::object({{"type", NotionCanonical::string("page")},
                                     {"target", NotionCanonical::string("p-1")}}));
  EXPECT_EQ(NotionBlockReading::plainText(
                *parsed(R"([{"plain_text":"a"},{"plain_text":"b"}])").arrayValue()),
            "ab");
  // One run without plain_text spoils the whole text: the answer is empty, and not the a that
  // could be read.
  EXPECT_EQ(NotionBlockReading::plainText(*parsed(R"([{"plain_text":"a"},{}])").arrayValue()),
            std::nullopt);
}

}  // namespace
}  // namespace klovi::delivery
