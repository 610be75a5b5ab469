/*
 * Checks how a note's Markdown becomes Notion blocks and then request bodies. Lines go through
 * NotionBlockRenderer::blocks, pageChildren puts the blocks of a whole note in order, and
 * pageCreateBody or appendBody turns them into JSON, with a kind that tells whether the body is
 * ready or too large. Many tests compare blocks and JSON with literal values. Others hand the body
 * to the scripted service, so that its request limits judge the result, and the last one lists the
 * blocks back and compares fingerprints.
 */
#include "klovi/delivery/notion/notion_block_renderer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "klovi/delivery/notion/fixed_notion_credentials.h"
#include "klovi/delivery/notion/notion_response.h"
#include "klovi/delivery/notion/scripted_notion_transport.h"
#include "klovi/platform/clock.h"
#include "support/delivery_values.h"
#include "support/said_words.h"

namespace klovi::delivery {
namespace {

using Kind = NotionBlock::Kind;
using Method = NotionHTTPRequest::Method;

constexpr char kSource[] = "fedcba98-7654-3210-fedc-ba9876543210";

// NotionRun takes its text, then bold, then italic.
NotionRun plain(std::string text) { return {std::move(text), false, false}; }
NotionRun italic(std::string text) { return {std::move(text), false, true}; }

std::string written(const NotionJSON& value) {
  ByteBufferSink sink;
  NotionJSONWriter::write(value, sink);
  return sink.take();
}

// The lines are views into `markdown`, which has to stay alive and unchanged until the blocks are
// made. The source line that comes with each block is dropped here; the offset test looks at
// those.
std::vector<NotionBlock> render(const std::string& markdown) {
  std::vector<std::string_view> lines = TextLine::lines(markdown);
  std::vector<NotionBlock> out;
  for (auto& sourced : NotionBlockRenderer::blocks(lines, 0)) out.push_back(sourced.block);
  return out;
}

// The time is 08:00 UTC on 15 January 2027, which is 09:00 in Berlin.
DeliveryContext context() {
  return {platform::fromUnixSeconds(1'800'000'000),
          platform::TimeZone::named("Europe/Berlin").value(), [] { return ""; }};
}

// The capture time is 08:05 UTC on 7 March 2026, so titles and dates show 09:05 in Berlin. A
// summary or prefix given as nullopt overwrites whatever makeArtifact has put there.
NoteArtifact artifact(std::optional<std::string> summary, std::string transcript,
                      std::optional<std::string> prefix = std::nullopt) {
  NoteArtifact note = testing::makeArtifact("A1");
  note.title = "Weekly sync";
  note.capturedAt = 1'772'870'700;
  note.content.sections.summaryMarkdown = std::move(summary);
  note.content.sections.transcriptMarkdown = std::move(transcript);
  note.content.sections.prefixMarkdown = std::move(prefix);
  return note;
}

// Each line renders as one paragraph, so `count` is also the number of blocks. Numbering starts at
// 0, and the last line ends in a newline too.
std::string numberedLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// What Notion itself makes of a body: the scripted service enforces the
// request limits and keeps the blocks.
NotionExchange created(ScriptedNotionTransport& notion, const NotionPageBody& body) {
  return notion.send(
      NotionHTTPRequest(Method::post, "/v1/pages", body.body, NotionAccessToken("t")), 5);
}

// Fenced text is kept literally in one paragraph without its language word. A fence left open runs
// to the end of the text, blank lines included, and an empty fence makes nothing. Each quoted line
// becomes an italic paragraph of its own; bold inside it is dropped and a bare quote sign is
// skipped.
TEST(NotionBlockRenderer, LineGrammarTable) {
  // Heading level 4 comes out as 3, and heading text loses its bold. Thematic breaks, blank lines
  // and the details tags make no block, while two hyphens are too few for a break and stay text. A
  // list marker needs a space after it, and ten digits are too many for a list number. The last
  // row gives the string an explicit length, because a plain C string would end at its NUL and
  // test empty input instead.
  const std::vector<std::pair<std::string, std::vector<NotionBlock>>> cases = {
      {"#### Deep", {NotionBlock::heading(3, {plain("Deep")})}},
      {"# A **b**", {NotionBlock::heading(1, {plain("A b")})}},
      {"---\n***\n___\n- - -\n\n<details>\n</details>", {}},
      {"--", {NotionBlock::paragraph({plain("--")})}},
      {"<summary>Transcript</summary>", {NotionBlock::heading(2, {plain("Transcript")})}},
      {"- [x] done", {NotionBlock::toDo({plain("done")}, true)}},
      {"* [ ] open", {NotionBlock::toDo({plain("open")}, false)}},
      {"+ item", {NotionBlock::bulletedListItem({plain("item")})}},
      {"-item", {NotionBlock::paragraph({plain("-item")})}},
      {"3. step\n12) step",
       {NotionBlock::numberedListItem({plain("step")}),
        NotionBlock::numberedListItem({plain("step")})}},
      {"1234567890. step", {NotionBlock::paragraph({plain("1234567890. step")})}},
      {"> quoted **bold**\n>\n> *b*",
       {NotionBlock::paragraph({italic("quoted bold")}), NotionBlock::paragraph({italic("b")})}},
      {"```swift\n**a**\n  b\n```\nafter",
       {NotionBlock::paragraph({plain("**a**\n  b")}), NotionBlock::paragraph({plain("after")})}},
      {"~~~\nx\n\ny", {NotionBlock::paragraph({plain("x\n\ny")})}},
      {"```\n```", {}},
      {std::string("\0", 1), {}},
  };
  for (const auto& [markdown, expected] : cases) {
    EXPECT_EQ(render(markdown), expected) << markdown;
  }
}

TEST(NotionBlockRenderer, BlocksCarryTheirSourceLineAfterTheOffset) {
  // Lines that make no block still count. With offset 10 the heading gives 10, the fence gives 12
  // for its opening line and not for its text, the quotes at index 5 and 6 give 15 and 16, and the
  // last line gives 17.
  const std::vector<std::string_view> lines = {"# H", "", "```", "a", "```", "> q", "> r", "p"};
  std::vector<size_t> starts;
  for (const auto& sourced : NotionBlockRenderer::blocks(lines, 10)) starts.push_back(sourced.line);
  EXPECT_EQ(starts, (std::vector<size_t>{10, 12, 15, 16, 17}));
}

TEST(NotionBlockRenderer, BlockJSONAsWritten) {
  // Heading levels are held between 1 and 3, so 0 writes heading_1 and 7 writes heading_3.
  // Annotations name only the styles that are on and are left out when there are none. A toggle
  // without children has no children member, whereas rich_text is written even when it is empty.
  const std::vector<std::pair<NotionBlock, std::string>> cases = {
      {NotionBlock::heading(0, {plain("a")}),
       R"({"type":"heading_1","heading_1":{"rich_text":[{"type":"text","text":{"content":"a"}}]}})"},
      {NotionBlock::heading(7, {}), R"({"type":"heading_3","heading_3":{"rich_text":[]}})"},
      {NotionBlock::toDo({{"x", true, true}}, false),
       R"({"type":"to_do","to_do":{"rich_text":[{"type":"text","text":{"content":"x"},)"
       R"("annotations":{"bold":true,"italic":true}}],"checked":false}})"},
      {NotionBlock::toggle({italic("t")}, {}),
       R"({"type":"toggle","toggle":{"rich_text":[{"type":"text","text":{"content":"t"},)"
       R"("annotations":{"italic":true}}]}})"},
      {NotionBlock::toggle({}, {NotionBlock::numberedListItem({})}),
       R"({"type":"toggle","toggle":{"rich_text":[],"children":[)"
       R"({"type":"numbered_list_item","numbered_list_item":{"rich_text":[]}}]}})"},
  };
  for (const auto& [block, json] : cases) {
    EXPECT_EQ(written(NotionBlockRenderer::json(block)), json);
  }
  // Notion takes at most 2000 characters in one text, so 4500 need three runs.
  const auto runs = NotionBlockRenderer::richText({plain(std::string(4500, 'a'))});
  EXPECT_EQ(runs.as<NotionJSON::Array>().size(), 3u);
}

TEST(NotionBlockRenderer, DateStartAlwaysCarriesANumericOffset) {
  const auto at = platform::fromUnixSeconds(1'773'234'309);  // 13:05:09 UTC
  // On 11 March 2026 Berlin is still on winter time and St John's already on summer time, so one
  // instant gives +01:00 and -02:30: 13:05 less two and a half hours is 10:35. UTC is written as
  // +00:00 and not as Z.
  EXPECT_EQ(NotionBlockRenderer::dateStart(at, platform::TimeZone::named("Europe/Berlin").value()),
            "2026-03-11T14:05:09+01:00");
  EXPECT_EQ(NotionBlockRenderer::dateStart(at, platform::TimeZone::utc()),
            "2026-03-11T13:05:09+00:00");
  EXPECT_EQ(
      NotionBlockRenderer::dateStart(at, platform::TimeZone::named("America/St_Johns").value()),
      "2026-03-11T10:35:09-02:30");
}

TEST(NotionBlockRenderer, AnEmptyNoteHasNoChildrenMemberButAnEmptyAppendArray) {
  // With no summary and a transcript of blank lines alone, no blocks come out at all.
  const NoteArtifact note = artifact(std::nullopt, "\n  \n");
  const NotionJSON page = NotionBlockRenderer::pageJSON(note, "K-1", kSource, context());
  // Title and date property show the same moment in the context's zone, but the title has a hyphen
  // between hour and minute where the date has a colon.
  EXPECT_EQ(
      written(page),
      std::string(R"({"parent":{"type":"data_source_id","data_source_id":")") + kSource +
          R"("},"properties":{"Name":{"title":[{"type":"text","text":{"content":)"
          R"("2026-03-07 09-05 Weekly sync"}}]},"Klovi ID":{"rich_text":[{"type":"text",)"
          R"("text":{"content":"K-1"}}]},"Date":{"date":{"start":"2026-03-07T09:05:00+01:00"}}}})");
  const NotionPageBody append = NotionBlockRenderer::appendBody(note);
  ASSERT_EQ(append.kind, NotionPageBody::Kind::ready);
  // The array stays even when it is empty, unlike in a new page, and the body still counts as
  // ready.
  EXPECT_EQ(append.body, R"({"children":[]})");

  NoteArtifact undated = note;
  // Without a capture time the date falls back to the context's time.
  undated.capturedAt.reset();
  EXPECT_NE(written(NotionBlockRenderer::pageJSON(undated, "K-1", kSource, context()))
                .find(R"("start":"2027-01-15T09:00:00+01:00")"),
            std::string::npos);
}

TEST(NotionBlockRenderer, PagesFoldPastOneHundredChildrenAndNotionTakesThem) {
  struct Case {
    int lines;
    bool toggle;
    size_t kept;  // blocks before the folded paragraph, or all when nothing folds
    bool folds;
  };
  // Notion takes one hundred children in a request. 150 lines alone keep 99 and fold 51 into the
  // hundredth block; a toggle takes one place more, so 98 stay and 52 fold. 100 lines, or 99 and a
  // toggle, fill the page exactly and nothing folds. The break after the lines makes no block, so
  // it does not push those two over the limit.
  const std::vector<Case> cases = {
      {150, false, 99, true},
      {150, true, 98, true},
      {100, false, 100, false},
      {99, true, 99, false},
  };
  for (const Case& c : cases) {
    const std::string transcript = c.toggle ? "## Transcript\n\nhello" : "";
    const NoteArtifact note = artifact(numberedLines(c.lines) + "\n---\n\n", transcript);
    const std::vector<NotionBlock> children = NotionBlockRenderer::pageChildren(note);
    const size_t expected = c.kept + (c.folds ? 1 : 0) + (c.toggle ? 1 : 0);
    ASSERT_EQ(children.size(), expected) << c.lines;
    if (c.folds) {
      std::string rest;
      for (int i = static_cast<int>(c.kept); i < c.lines; ++i) {
        rest += (rest.empty() ? "" : "\n") + std::string("line ") + std::to_string(i);
      }
      rest += "\n\n---";  // a thematic break made no block, yet folds as text
      EXPECT_EQ(children[c.kept], NotionBlock::paragraph({plain(rest)})) << c.lines;
    }
    // The toggle comes last and stays out of the fold, so the transcript keeps a block of its own.
    EXPECT_EQ(children.back().kind, c.toggle ? Kind::toggle : Kind::paragraph);

    ScriptedNotionTransport notion({ScriptedNotionTransport::Step::ok});
    const NotionPageBody body =
        NotionBlockRenderer::pageCreateBody(note, "K-1", kSource, context());
    ASSERT_EQ(body.kind, NotionPageBody::Kind::ready);
    EXPECT_EQ(created(notion, body).status, 200) << body.body.size();
    // Counts top-level blocks, so the paragraph inside the toggle is not among them.
    EXPECT_EQ(notion.blockSummary(notion.pages().front().pageId).size(), expected);
  }
}

// A transcript as its writer puts it down, escaped words and all: the page
// body Notion gets holds them as plain paragraph text, no backslash left,
// and a quick-note line's words likewise.
TEST(NotionBlockRenderer, TranscriptWordsReachThePageAsSaid) {
  const NoteArtifact note = artifact(std::nullopt, testing::saidTranscript());
  const std::vector<NotionBlock> children = NotionBlockRenderer::pageChildren(note);
  std::string turns;
  // Turns alternate between me and others, beginning with me. They share one paragraph, with a
  // newline between turns and none after the last.
  for (size_t i = 0; i < testing::saidLines().size(); ++i) {
    if (i > 0) turns += "\n";
    turns += std::string(i % 2 == 0 ? "me" : "others") + " [" + testing::saidStamp(i) + "] " +
             testing::saidLines()[i];
  }
  EXPECT_EQ(
      children,
      (std::vector<NotionBlock>{NotionBlock::toggle({plain("\U0001F399\uFE0F Transcript")},
                                                    {NotionBlock::paragraph({plain(turns)})})}));

  ScriptedNotionTransport notion({ScriptedNotionTransport::Step::ok});
  const NotionPageBody body = NotionBlockRenderer::pageCreateBody(note, "K-1", kSource, context());
  ASSERT_EQ(body.kind, NotionPageBody::Kind::ready);
  // JSON writes a backslash as two, so a leftover escape would show up as a pair. Single ones are
  // normal in the body, for example in the escaped newline between turns.
  EXPECT_EQ(body.body.find("\\\\"), std::string::npos) << body.body;
  EXPECT_EQ(created(notion, body).status, 200);

  // The words follow a time on the same line, so they are escaped for the middle of a line and not
  // for its start. Rendering has to undo that exactly, even for words that look like tags or
  // embeds.
  const std::string line =
      "- 09:30 " + MarkdownEscape::escaped(testing::saidLines()[5] + " " + testing::saidLines()[6],
                                           MarkdownEscape::Start::midLine);
  EXPECT_EQ(render(line),
            (std::vector<NotionBlock>{NotionBlock::bulletedListItem(
                {plain("09:30 <script>alert(1)</script> and <b>bold</b> ![[embed.png]]")})}));
}

TEST(NotionBlockRenderer, FoldedLinesLoseTheirInlineMarkdown) {
  // The 99 lines, the bold line and the quote would make 101 blocks, so 99 stay and the rest folds
  // into the hundredth. Inline marks go but the quote sign stays as text, the line of two spaces
  // becomes an empty one, and the blank end is cut.
  std::string summary = numberedLines(99) + "**bold** and _it_\n  \n> q\n\n";
  const auto children = NotionBlockRenderer::pageChildren(artifact(summary, ""));
  ASSERT_EQ(children.size(), 100u);
  EXPECT_EQ(children.back(), NotionBlock::paragraph({plain("bold and it\n\n> q")}));
}

TEST(NotionBlockRenderer, PageReadsPrefixSummaryInlineTranscript) {
  // A transcript without a heading, as here, goes in as plain blocks and not as a toggle.
  const auto children =
      NotionBlockRenderer::pageChildren(artifact("# Summary", "Speaker 1: hi", "Before"));
  EXPECT_EQ(children, (std::vector<NotionBlock>{NotionBlock::paragraph({plain("Before")}),
                                                NotionBlock::heading(1, {plain("Summary")}),
                                                NotionBlock::paragraph({plain("Speaker 1: hi")})}));
  // The summary passed in takes the place of the note's own, and the prefix stays in front. One
  // prefix line and 120 summary lines would be 121 blocks; 99 come out, one short of the hundred a
  // request may hold.
  const auto head = NotionBlockRenderer::summaryHeadBlocks(
      artifact("# Old", "## Transcript", "Before"), numberedLines(120));
  ASSERT_EQ(head.size(), 99u);
  EXPECT_EQ(head.front(), NotionBlock::paragraph({plain("Before")}));
}

TEST(NotionBlockRenderer, AnOverlongBodyIsTooLargeBeforeAnythingIsWritten) {
  std::string summary;
  // 90 blocks stay below one hundred children, so size alone can fail here: 90 times 6000 is
  // 540,000 bytes of text before any JSON around it.
  for (int i = 0; i < 90; ++i) summary += std::string(6000, 'x') + "\n";
  const NotionPageBody body = NotionBlockRenderer::appendBody(artifact(summary, ""));
  EXPECT_EQ(body.kind, NotionPageBody::Kind::tooLarge);
  EXPECT_GT(body.bytes, NotionBlockRenderer::maxRequestBodyBytes);
  // A body that is too large reports its size but holds no text, so callers have to look at `kind`
  // first.
  EXPECT_TRUE(body.body.empty());
}

TEST(NotionBlockRenderer, FingerprintsMatchWhatNotionListsBack) {
  // Several blocks change form on the way out: the long run is split, heading level 5 is written
  // as 3, and x and y are neighbours of one style. The two toggles share a title and differ only
  // in having a child.
  const std::vector<NotionBlock> blocks = {
      NotionBlock::paragraph({plain("a "), {"b", true, false}, plain(std::string(4100, 'c'))}),
      NotionBlock::heading(5, {italic("h")}),
      NotionBlock::bulletedListItem({plain("x"), plain("y")}),
      NotionBlock::numberedListItem({{"n", true, true}}),
      NotionBlock::toDo({plain("t")}, true),
      NotionBlock::toggle({plain("T")}, {NotionBlock::paragraph({plain("inside")})}),
      NotionBlock::toggle({plain("T")}, {}),
  };
  NotionJSON::Array children;
  for (const NotionBlock& block : blocks) children.push_back(NotionBlockRenderer::json(block));
  ScriptedNotionTransport notion({ScriptedNotionTransport::Step::ok});
  const std::string page = "a0000000-0000-4000-8000-000000000009";
  // The page has to exist before blocks can be appended to it.
  notion.seed(page, "K", std::nullopt);
  // Appending and listing use the same path; the method alone tells them apart.
  const auto request = [&](Method method, std::optional<std::string> body) {
    return notion.send(NotionHTTPRequest(method, "/v1/blocks/" + page + "/children",
                                         std::move(body), NotionAccessToken("t")),
                       5);
  };
  const NotionExchange appended = request(
      Method::patch,
      written(NotionJSON::object({NotionJSONMember("children", NotionJSON::array(children))})));
  ASSERT_EQ(appended.status, 200) << appended.body;

  const auto listing = NotionResponse::jsonObject(request(Method::get, std::nullopt).body);
  ASSERT_TRUE(listing.has_value());
  // Points into `listing`, which therefore has to outlive the loop below.
  const JSONValue::Array* results = listing->at("results").arrayValue();
  ASSERT_NE(results, nullptr);
  // Equal sizes are required before one index walks both lists.
  ASSERT_EQ(results->size(), blocks.size());
  std::set<std::string> digests;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto listed = NotionBlockReading::listed(results->at(i));
    ASSERT_TRUE(listed && listed->fingerprint) << i;
    EXPECT_EQ(*listed->fingerprint, NotionBlockRenderer::fingerprint(blocks[i])) << blocks[i];
    digests.insert(NotionBlockRenderer::fingerprint(blocks[i]).digest());
  }
  // All seven digests differ, even those of the two toggles, which only the has_children flag
  // tells apart.
  EXPECT_EQ(digests.size(), blocks.size());
  // Runs split differently but reading the same are one block.
  EXPECT_EQ(NotionBlockRenderer::fingerprint(NotionBlock::paragraph({plain("ab")})),
            NotionBlockRenderer::fingerprint(NotionBlock::paragraph({plain("a"), plain("b")})));
}

}  // namespace
}  // namespace klovi::delivery
