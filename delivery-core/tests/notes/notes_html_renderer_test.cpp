// The Apple Notes body shapes, Markdown rendering, settled form and block
// cutting, from tables of inputs with their expected HTML written out.
#include "klovi/delivery/notes/notes_html_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/markdown_rules.h"
#include "klovi/delivery/notes/notes_summary_splice.h"
#include "support/delivery_values.h"
#include "support/said_words.h"

namespace klovi::delivery {
namespace {

using R = NotesHTMLRenderer;
// The blank line Notes shows between parts, spelled out here so that a change to the renderer's
// own separator makes these tests fail.
constexpr std::string_view kSep = "<div><br></div>";

// Replaces the summary, transcript and prefix of the shared test artifact and keeps the rest. The
// title "Standup" in the expected bodies comes from that shared artifact.
NoteArtifact artifact(std::string id, std::optional<std::string> summary, std::string transcript,
                      std::optional<std::string> prefix = std::nullopt) {
  NoteArtifact a = testing::makeArtifact(std::move(id));
  a.content.sections.summaryMarkdown = std::move(summary);
  a.content.sections.transcriptMarkdown = std::move(transcript);
  a.content.sections.prefixMarkdown = std::move(prefix);
  return a;
}

// Letters, digits, "-", "." and "_" pass through and other bytes become %XX, one byte at a time.
// The space gives %20, the slash %2F, the two UTF-8 bytes of the u-umlaut %C3%BC and the quote
// %22, so an id cannot end the href attribute early.
TEST(NotesHTMLRendererTest, SentinelEscapesEveryByteOutsideTheIdAlphabet) {
  EXPECT_EQ(R::sentinel("rec-1.a_B"), R"(<div><a href="klovi-artifact:rec-1.a_B"><br></a></div>)");
  EXPECT_EQ(R::markerHref("a b/\xC3\xBC\""), "klovi-artifact:a%20b%2F%C3%BC%22");
  EXPECT_EQ(R::escapeCommentPayload(""), "");
}

// With no summary and an empty transcript the block shrinks to its sentinel, which leaves the
// frame around it visible: a created body is title, separator and block, an appended one only
// separator and block.
TEST(NotesHTMLRendererTest, BodyShapesOfAnEmptyArtifact) {
  const NoteArtifact a = artifact("A1", std::nullopt, "");
  const std::string title = R"(<div><b><span style="font-size: 24px">Standup</span></b></div>)";
  EXPECT_EQ(R::createBody(a), title + std::string(kSep) + R::sentinel("A1"));
  EXPECT_EQ(R::appendBlock(a), std::string(kSep) + R::sentinel("A1"));
  // A title passed in takes the place of the artifact's own.
  EXPECT_EQ(R::createBody(a, std::string("T")),
            R"(<div><b><span style="font-size: 24px">T</span></b></div>)" + std::string(kSep) +
                R::sentinel("A1"));
}

// The separator stands between summary and transcript only. Without a transcript the block ends at
// the summary, and a prefix goes straight after the sentinel with no separator around it.
TEST(NotesHTMLRendererTest, SummaryIsFollowedByASeparatorOnlyBeforeATranscript) {
  EXPECT_EQ(R::block(artifact("A1", "ok", "")), R::sentinel("A1") + "<div>ok</div>");
  EXPECT_EQ(
      R::block(artifact("A1", "ok", "words", "pre")),
      R::sentinel("A1") + "<div>pre</div><div>ok</div>" + std::string(kSep) + "<div>words</div>");
}

// One row of a table: the Markdown given and the exact HTML expected, compared byte for byte.
struct Case {
  std::string markdown;
  std::string html;
};

// The tables below share this fixture, so a new case needs only a row in the table it belongs to.
class RenderTable : public ::testing::TestWithParam<Case> {};

TEST_P(RenderTable, RendersAsWritten) {
  EXPECT_EQ(R::render(GetParam().markdown), GetParam().html);
}

// Runs of blank lines become one separator, and blank lines at either end vanish. A list brings
// its own closing separator, so a blank line after it adds no second one. Nested items are
// flattened into the outer list, and ordered items lose their own numbers: 3 and 7 come out as
// plain items. "10)" starts an item, but a ten-digit number is plain text. A heading is bold
// already, so bold inside it is dropped, and "#Tag" without a space is no heading. Fence lines and
// details tags disappear while their content stays.
INSTANTIATE_TEST_SUITE_P(
    Blocks, RenderTable,
    ::testing::Values(
        Case{"one\ntwo", "<div>one</div><div>two</div>"},
        Case{"one\n\n\ntwo", "<div>one</div><div><br></div><div>two</div>"},
        Case{"\n\none\n\n", "<div>one</div>"},
        Case{"- a\n- b", "<ul><li>a</li><li>b</li></ul><div><br></div>"},
        Case{"- a\n\nx", "<ul><li>a</li></ul><div><br></div><div>x</div>"},
        Case{"- a\n  - c", "<ul><li>a</li><li>c</li></ul><div><br></div>"},
        Case{"3. x\n7. y", "<ol><li>x</li><li>y</li></ol><div><br></div>"},
        Case{"10) z", "<ol><li>z</li></ol><div><br></div>"},
        Case{"1234567890. z", "<div>1234567890. z</div>"},
        Case{"- [x] done", "<ul><li>done</li></ul><div><br></div>"},
        Case{"a\n---\nb", "<div>a</div><div><br></div><div>b</div>"},
        Case{"a\n* * *\nb", "<div>a</div><div><br></div><div>b</div>"},
        Case{"a\n- -\nb", "<div>a</div><div><br></div><div>b</div>"}, Case{"--", "<div>--</div>"},
        Case{"## Decisions", R"(<div><b><span style="font-size: 18px">Decisions</span></b></div>)"},
        Case{"#### Notes", R"(<div><b><span style="font-size: 14px">Notes</span></b></div>)"},
        Case{"#Tag", "<div>#Tag</div>"},
        Case{"## **Bold** title",
             R"(<div><b><span style="font-size: 18px">Bold title</span></b></div>)"},
        Case{"```py\n\tif a < b:\n```\nafter",
             "<div>if a &lt; b:</div><div><br></div><div>after</div>"},
        Case{"<details>\n<summary>More</summary>\nx\n</details>",
             R"(<div><b><span style="font-size: 18px">More</span></b></div><div>x</div>)"},
        Case{"> quoted\n>\n> more",
             "<div><i>quoted</i></div><div><br></div><div><i>more</i></div>"}));

// Emphasis does not nest: inside bold, the inner markers are removed and the words kept. An
// unclosed marker is shown as typed, and underscores within a word mean nothing. Code spans become
// plain escaped text. A wiki link shows the last part of its path, or the part before the slash
// when nothing follows it. A link survives only if its target has a scheme; a relative one leaves
// its label, and a target with a space is no link. The NUL case passes its length, 3, because the
// string would otherwise stop after "a".
INSTANTIATE_TEST_SUITE_P(
    Inline, RenderTable,
    ::testing::Values(
        Case{"***a***", "<div><i>a</i></div>"}, Case{"**a *b* c**", "<div><b>a b c</b></div>"},
        Case{"snake_case_name", "<div>snake_case_name</div>"}, Case{"**a", "<div>**a</div>"},
        Case{"`a<b`", "<div>a&lt;b</div>"}, Case{"``", "<div>``</div>"},
        Case{"*`x`*", "<div><i>x</i></div>"}, Case{"[[Projects/Q3 Plan]]", "<div>Q3 Plan</div>"},
        Case{"[[Projects/]]", "<div>Projects</div>"}, Case{"[[Teams/`a/b`]]", "<div>b</div>"},
        Case{"[site](x-app:open?a=1&b=2)",
             R"(<div><a href="x-app:open?a=1&amp;b=2">site</a></div>)"},
        Case{"[doc](notes/plan.md)", "<div>doc</div>"}, Case{"[a](b c)", "<div>[a](b c)</div>"},
        Case{std::string("a\0b", 3), "<div>ab</div>"}));

// A backslash escape shows its character as typed and takes part in no
// markup; inside a code span it stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Escapes, RenderTable,
    ::testing::Values(Case{"\\# Not a heading", "<div># Not a heading</div>"},
                      Case{"1\\. item", "<div>1. item</div>"},
                      Case{"\\- dash", "<div>- dash</div>"}, Case{"\\---", "<div>---</div>"},
                      Case{"\\<b>x\\</b>", "<div>&lt;b&gt;x&lt;/b&gt;</div>"},
                      Case{"!\\[\\[a/embed.png]]", "<div>![[a/embed.png]]</div>"},
                      Case{"\\*not emphasis\\*", "<div>*not emphasis*</div>"},
                      Case{"\\`not code\\`", "<div>`not code`</div>"},
                      Case{"[a\\](b)", "<div>[a](b)</div>"},
                      Case{"[site](x-app:a\\_b)", R"(<div><a href="x-app:a_b">site</a></div>)"},
                      Case{"`a\\*b`", "<div>a\\*b</div>"},
                      Case{"C:\\Users \\\\ \\a", "<div>C:\\Users \\ \\a</div>"},
                      Case{"- 09:30 \\%\\% said \\[\\[x]]",
                           "<ul><li>09:30 %% said [[x]]</li></ul><div><br></div>"}));

// A transcript as its writer puts it down: every turn a line of its
// speaker and a line of exactly the words, no backslash left.
TEST(NotesHTMLRendererTest, TranscriptWordsShowAsSaid) {
  // The writer escapes the spoken words and the renderer must undo exactly that, so this test runs
  // both ends against each other.
  const std::string html = R::render(testing::saidTranscript());
  EXPECT_EQ(html.find('\\'), std::string::npos) << html;
  // The words as Notes must show them, in the order of saidLines. Only the HTML characters are
  // escaped; the Markdown signs stand as they were spoken.
  const std::vector<std::string> shown = {
      "# Not a heading, said aloud",
      "1. not a list item",
      "- dash then words",
      "&gt; quoted?",
      "---",
      "&lt;script&gt;alert(1)&lt;/script&gt; and &lt;b&gt;bold&lt;/b&gt;",
      "![[embed.png]]",
      "[[wikilink]]",
      "%% comment %%",
  };
  // The loop below pairs the two lists by index, so a line added to one of them has to stop the
  // test here and not shift the pairs.
  ASSERT_EQ(shown.size(), testing::saidLines().size());
  std::string turns;
  for (size_t i = 0; i < shown.size(); ++i) {
    // The separator goes between turns only. The one before the first turn is added with the
    // heading in the comparison below.
    if (i > 0) turns += std::string(R::separator);
    // Speakers alternate, with even indexes being "me" and odd ones "others". Each turn is a line
    // with speaker and time, then a line with the words.
    turns += std::string("<div><b>") + (i % 2 == 0 ? "me" : "others") + "</b> <i>[" +
             testing::saidStamp(i) + "]</i></div><div>" + shown[i] + "</div>";
  }
  EXPECT_EQ(html,
            "<div><b><span style=\"font-size: 18px\">\U0001F399\uFE0F Transcript</span></b></div>"
            "<div><i>Audio: a.m4a</i></div>" +
                std::string(R::separator) + turns);
}

TEST(NotesHTMLRendererTest, LineClassifiers) {
  EXPECT_TRUE(notes::isThematicBreak("___"));
  // A break needs the same character throughout; a mix of "-" and "*" is text.
  EXPECT_FALSE(notes::isThematicBreak("-*-"));
  // The level is the number of leading hashes, here 3. Closing hashes are not stripped but stay in
  // the title.
  EXPECT_EQ(notes::atxHeading("### Title ##"), (std::pair<int, std::string>(3, "Title ##")));
  // Six hashes are the most a heading can have, so seven make the line plain text.
  EXPECT_EQ(notes::atxHeading("#######  x"), std::nullopt);
  // The two bytes are the Arabic-Indic digit three: list numbers are not limited to ASCII digits.
  EXPECT_EQ(notes::orderedItem("\xD9\xA3. arabic three"), "arabic three");
  // The bullet and the empty task box are both taken off, leaving only the words.
  EXPECT_EQ(notes::bulletItem("+ [ ] todo"), "todo");
  EXPECT_FALSE(R::hasURLScheme("notes/plan.md"));
  EXPECT_TRUE(R::hasURLScheme("x-coredata://A"));
}

// The settled form is what two bodies are compared by, so whatever Notes may rewrite has to come
// out equal: styles and spans, tag case, neighbouring tags of one kind, line breaks at the end of
// a div, white space between divs, and comments.
TEST(NotesHTMLRendererTest, SettledFormErasesWhatNotesChanges) {
  const std::vector<std::pair<std::string, std::string>> same = {
      {R"(<div style="color:red"><span>Hi</span></div>)", "<DIV>Hi</DIV>"},
      {"<b>a</b><b>b</b>", "<b>ab</b>"},
      {"<b>ok \xF0\x9F\x91\x8D</b>", "<b>ok </b>\xF0\x9F\x91\x8D"},
      {"<div>a</div>\n  <div>b<br></div><!-- x -->", "<div>a</div><div>b</div>"},
      {"<i><b>x</b></i><i><b>y</b></i>", "<i><b>xy</b></i>"},
  };
  for (const auto& [a, b] : same) {
    EXPECT_EQ(R::normalizeSettled(a), R::normalizeSettled(b)) << a;
  }
  // The equal pairs above do not show which side is the settled one. It is the form with the emoji
  // outside the bold, and the bold closes before it with its trailing space kept.
  EXPECT_EQ(R::normalizeSettled("<b>ok \xF0\x9F\x91\x8D</b>"), "<b>ok </b>\xF0\x9F\x91\x8D");
  // A named entity is decoded with or without its semicolon, here to the two UTF-8 bytes of a
  // no-break space.
  EXPECT_EQ(R::normalizeSettled("&nbsp;|&nbsp"), "\xC2\xA0|\xC2\xA0");
  // Numeric references are not decoded.
  EXPECT_NE(R::normalizeSettled("&#160;"), R::normalizeSettled("&nbsp;"));
  // Of the attributes only href is kept, written without quotes, and the tag name goes to lower
  // case. The ownership link therefore survives settling while class does not.
  EXPECT_EQ(R::normalizeSettled(R"(<A HREF='klovi-artifact:x' class=y>t</a>)"),
            "<a href=klovi-artifact:x>t</a>");
  // Text never turns into markup: "<" stays an entity however it was written.
  EXPECT_EQ(R::normalizeSettled("a < b"), "a &lt; b");
  EXPECT_EQ(R::normalizeSettled("a &lt; b"), "a &lt; b");
  // The digest of empty text is a fixed value. The splice tests expect the same one when nothing
  // follows a block.
  EXPECT_EQ(R::digest(""), "cbf29ce484222325");
}

// settledBlock returns the block as block() wrote it, with quotes, spans and breaks in place, and
// not in the form normalizeSettled would give it.
TEST(NotesHTMLRendererTest, SettledBlockOfTheLastBlockIsTheBlockAsBuilt) {
  const NoteArtifact first = artifact("rec-1", "sum", "## Transcript\nwords");
  const NoteArtifact second = artifact("rec-2", std::nullopt, "more");
  const std::string body = R::createBody(first) + R::appendBlock(second);
  EXPECT_EQ(R::settledBlock(body, R::markerHref("rec-2")), R::block(second));
  // The block of rec-1 ends before the separator in front of rec-2's. That separator belongs to
  // the appended part and would make the comparison fail.
  EXPECT_EQ(R::settledBlock(body, R::markerHref("rec-1")), R::block(first));
  EXPECT_EQ(R::settledBlock(body, R::markerHref("rec-3")), std::nullopt);
}

TEST(NotesHTMLRendererTest, AMarkerCountsOnlyAsAWholeLinkTarget) {
  // A re-summary's id and a longer numbered id both start with "rec-1".
  const NoteArtifact longer = artifact("rec-10", std::nullopt, "ten");
  const NoteArtifact summary = artifact("rec-1-summary-0123456789abcdef", std::nullopt, "s");
  const std::string body = R::createBody(longer) + R::appendBlock(summary);
  // "klovi-artifact:rec-1" is the beginning of both hrefs in this body but equals neither. A plain
  // text search would take another recording's block for this one.
  EXPECT_FALSE(R::carriesMarker(body, R::markerHref("rec-1")));
  EXPECT_EQ(R::settledBlock(body, R::markerHref("rec-1")), std::nullopt);
  // The right block is still found when both longer ids stand before it.
  const std::string withOwn = body + R::appendBlock(artifact("rec-1", std::nullopt, "one"));
  EXPECT_EQ(R::settledBlock(withOwn, R::markerHref("rec-1")),
            R::block(artifact("rec-1", std::nullopt, "one")));
  // The marker as visible text does not count. It has to be the target of a link.
  EXPECT_FALSE(R::carriesMarker("<div>klovi-artifact:rec-1</div>", R::markerHref("rec-1")));
}

// Digests and comparisons work on settled text, so settling it again must change nothing. The hard
// inputs are those where dropping a tag brings two pieces together: "&am" and "p;" then spell an
// entity, and split UTF-8 bytes become one character, which the same pass has to treat as if they
// had never been apart.
TEST(NotesHTMLRendererTest, SettledFormIsIdempotentOnItsOwnOutput) {
  for (std::string html :
       {std::string("<b>a \xE2\x9D\xA4\xEF\xB8\x8F b</b><B>c</B>"),
        std::string("<i>x</i> <i>y</i>&amp;lt;&gt;"),
        std::string("&am&am</code><code>p; <b> </b> x"),
        std::string("<b><i>\xF0\x9F\x98\x80</i></b>"),
        // One character's bytes or marks on both sides of
        // tags that cancel or are dropped.
        std::string("<b>a \xF0\x9F</code><code>\x91\x8D b</b>"),
        std::string("<b>\xF0\x9F<!-- x -->\x91\x8D</b>"),
        std::string("<i>\xE2\x9D\xA4<span>\xEF\xB8\x8F</span></i>"),
        std::string("<b>x<i></i>\xE2\x9D\xA4</b><b>\xEF\xB8\x8F</b>"),
        std::string("<b>\xE2\x9D\xA4\xE2\x80\x8D\xEF\xB8</code><code>\x8F</b>")}) {
    const std::string once = R::normalizeSettled(html);
    EXPECT_EQ(R::normalizeSettled(once), once) << html;
  }
  // The joined character is an emoji, and goes out of the emphasis.
  EXPECT_EQ(R::normalizeSettled("<b>ok \xF0\x9F</code><code>\x91\x8D</b>"),
            "<b>ok </b>\xF0\x9F\x91\x8D");
  // The heart and its variation selector are one emoji once the span is gone. The italics around
  // it then hold nothing and disappear.
  EXPECT_EQ(R::normalizeSettled("<i>\xE2\x9D\xA4<span>\xEF\xB8\x8F</span></i>"),
            "\xE2\x9D\xA4\xEF\xB8\x8F");
}

// Bodies read back from Notes are outside input and can be any size: ten
// megabytes of hostile HTML must go through every reader without a crash,
// and the settled form must still be its own settled form. One case per
// body, so they run side by side.
std::string tenMegabytesOf(std::string_view piece) {
  // This is a lower limit, not an exact size: whole pieces are appended until it is reached, so
  // the text can run over by less than one piece. The reserved room covers that. The piece must
  // not be empty, or the loop would never end.
  constexpr size_t kSize = 10 * 1024 * 1024;
  std::string out;
  out.reserve(kSize + piece.size());
  while (out.size() < kSize) out.append(piece);
  return out;
}

// The parameter is the piece to repeat, except for "marker", which the test body turns into a
// link.
class HostileBody : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileBody, TenMegabytesAreHandledWhole) {
  const std::string marker = R::markerHref("rec-1");
  // The word "marker" selects an opened div with a link to rec-1's own marker, so the readers meet
  // the ownership link they look for again and again.
  const std::string body = tenMegabytesOf(
      GetParam() == "marker" ? "<div><a href=\"" + marker + "\">x</a>\n" : GetParam());
  const std::string settled = R::normalizeSettled(body);
  EXPECT_EQ(R::normalizeSettled(settled), settled);
  EXPECT_FALSE(R::render(body).empty());
  (void)R::settledBlock(body, marker);
  (void)NotesSummarySplice::followingDigest(body, marker);
  const NoteArtifact a = artifact("rec-1", std::string("new summary"), "t");
  // Either outcome is fine for such a body, a refusal as much as a splice. But a body that was
  // spliced must still have a block that can be found by its marker, or the next update could not
  // locate it.
  const NotesSummarySplice::Result result = NotesSummarySplice::splice(body, a, "new summary");
  if (result.kind == NotesSummarySplice::Result::Kind::spliced) {
    EXPECT_TRUE(R::settledBlock(result.body, marker).has_value());
  }
}

// The NUL case needs its length of 12. Built from the bare literal the string would end at the
// first byte and be empty, and filling ten megabytes with an empty piece never finishes.
INSTANTIATE_TEST_SUITE_P(
    NotesHTMLRendererTest, HostileBody,
    ::testing::Values(std::string("<b><i><div>"),  // tags never closed
                                                   // one long run joined again and again
                      std::string("<b>\xC3\xA9</code><code>"),
                      std::string("</b></div></i>&amp;&#0;&#x110000;&"),
                      std::string("\0\xff\xc3<a href=\"",
                                  12),        // NUL, bad UTF-8
                      std::string("marker"),  // the marker over and over
                      std::string("# title\n- item **bold *it `code")));

}  // namespace
}  // namespace klovi::delivery
