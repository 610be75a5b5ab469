/*
 * Checks how a transcript's Markdown becomes either a list of plain lines or, when it opens with a
 * heading, one toggle whose children are paragraphs. The tests pass text through small helpers
 * that return the layout, the joined paragraph texts or the toggle's label, then compare exact
 * results. Covered on the way are dropping recording lines, rewriting speaker turns, and packing
 * turns into paragraphs measured in UTF-16 units.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/delivery/notion/notion_block_renderer.h"
#include "support/delivery_values.h"

namespace klovi::delivery {
namespace {

using Layout = NotionBlockRenderer::TranscriptLayout;

NotionRun plain(std::string text) { return {std::move(text), false, false}; }

ArtifactSource audioSource(std::string path) {
  ArtifactSource source;
  source.audioPath = std::move(path);
  return source;
}

Layout layout(const std::string& transcript, const ArtifactSource& source = {}) {
  return NotionBlockRenderer::transcriptLayout(transcript, source);
}

// The toggle's paragraph texts.
std::vector<std::string> paragraphs(const Layout& result) {
  std::vector<std::string> out;
  // A missing toggle and a toggle without children both give an empty list here, so tests that
  // care about the difference check the toggle itself. Runs are joined, which keeps the expected
  // texts independent of where a paragraph is divided into runs.
  if (!result.toggle) return out;
  for (const NotionBlock& child : result.toggle->children) {
    std::string text;
    for (const NotionRun& run : child.runs) text += run.text;
    out.push_back(std::move(text));
  }
  return out;
}

std::optional<std::string> label(const std::string& transcript) {
  NoteArtifact note = testing::makeArtifact("A1");
  note.content.sections.transcriptMarkdown = transcript;
  return NotionBlockRenderer::transcriptToggleLabel(note);
}

TEST(TranscriptLayout, BlankAndHeadlessTranscripts) {
  const Layout blank = layout("\n \t\n");
  EXPECT_FALSE(blank.toggle.has_value());
  EXPECT_TRUE(blank.lines.empty());

  // Without a heading the lines come back as they were, with the leading empty line and the list
  // marker kept, whereas a blank transcript gives no lines at all.
  const Layout headless = layout("\nSpeaker 1: hi\n- a");
  EXPECT_FALSE(headless.toggle.has_value());
  EXPECT_EQ(headless.lines, (std::vector<std::string>{"", "Speaker 1: hi", "- a"}));
  EXPECT_EQ(label("\nSpeaker 1: hi"), std::nullopt);

  // Only the recording text goes. Its line break stays, which leaves an empty first line before
  // "hello".
  const Layout recorded = layout("_Audio: [[rec.m4a]]_\nhello", audioSource("rec.m4a"));
  EXPECT_EQ(recorded.lines, (std::vector<std::string>{"", "hello"}));
}

TEST(TranscriptLayout, AHeadingFoldsTheTranscriptIntoOneToggle) {
  const Layout only = layout("## Transcript");
  ASSERT_TRUE(only.toggle.has_value());
  EXPECT_EQ(*only.toggle, NotionBlock::toggle({plain("Transcript")}, {}));
  // The check reads the last member of the block's JSON, so it relies on the toggle's body being
  // written last.
  EXPECT_EQ(NotionBlockRenderer::json(*only.toggle)
                .as<NotionJSON::Object>()
                .back()
                .value()
                .as<NotionJSON::Object>()
                .size(),
            1u);  // no "children" member
  EXPECT_EQ(label("\n## **Transcript**"), "Transcript");

  // A heading with no title still folds the transcript, but it yields no label.
  const Layout bare = layout("##\nhi");
  ASSERT_TRUE(bare.toggle.has_value());
  EXPECT_TRUE(bare.toggle->runs.empty());
  EXPECT_EQ(label("##\nhi"), std::nullopt);
}

TEST(TranscriptLayout, RecordingLinesAreLeftOut) {
  struct Case {
    std::string transcript;
    std::vector<std::string> paragraphs;
  };
  const std::vector<Case> cases = {
      {"## Transcript\n\n_Audio: [[rec.m4a]]_\n\nHello.\n\nBye.", {"Hello.\nBye."}},
      // A line that names no candidate takes the lines up to the next blank.
      {"## Transcript\n_Source: other_\nstill recording\n\nHello.", {"Hello."}},
      // Without a blank line after it only its first line goes.
      {"## Transcript\n_Source: other_\nHello.", {"Hello."}},
      // The candidate must end its line.
      {"## Transcript\n_Audio: [[rec.m4a]]_ and more\nx\n\nHello.", {"Hello."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paragraphs(layout(c.transcript, audioSource("rec.m4a"))), c.paragraphs)
        << c.transcript;
  }
}

TEST(TranscriptLayout, TurnsTable) {
  struct Case {
    std::string body;
    std::string paragraph;
  };
  // A turn's first line must be an optional bold name and a time stamp for its marks to be removed
  // and its lines joined by spaces. Groups need two digits, though the first may have more, as in
  // 123:45, and two or three groups are accepted. A stamp on a later line, an empty name, or text
  // directly after the stamp leaves the turn as written.
  const std::vector<Case> cases = {
      {"**Alex** _[00:01:05]_\nHello.\nHow are you?", "Alex [00:01:05] Hello. How are you?"},
      {"_[00:12]_ hello", "[00:12] hello"},
      {"_[00:12]_", "[00:12]"},
      {"_[1:2]_ hello", "_[1:2]_ hello"},
      {"_[00:12]_hello", "_[00:12]_hello"},
      {"- **point**\n# not a heading", "- **point**\n# not a heading"},
      {"a\n**Alex** _[00:01]_\nb", "a\n**Alex** _[00:01]_\nb"},
      {"**Alex** _[0:01]_\nb", "**Alex** _[0:01]_\nb"},
      {"**** _[00:01]_\nb", "**** _[00:01]_\nb"},
      {"**Al** _[00:01:02:03]_\nb", "**Al** _[00:01:02:03]_\nb"},
      {"**Bo** _[123:45]_\n\n  x  ", "Bo [123:45]\nx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paragraphs(layout("## T\n" + c.body)), std::vector<std::string>{c.paragraph})
        << c.body;
  }
}

TEST(TranscriptLayout, ParagraphsFillToTheTargetAndCutLongTurnsAtTheLimit) {
  // Two turns of 3000 units: the second opens a new paragraph only once the
  // first has reached 5000.
  const std::string turn(3000, 'a');
  EXPECT_EQ(paragraphs(layout("## T\n" + turn + "\n\n" + turn)),
            std::vector<std::string>{turn + "\n" + turn});
  const std::string big(5000, 'b');
  EXPECT_EQ(paragraphs(layout("## T\n" + big + "\n\nc")), (std::vector<std::string>{big, "c"}));

  // One turn of 25,000 units: paragraphs of exactly 10,000, the last 5,000.
  const Layout longTurn = layout("## T\n" + std::string(25000, 'z'));
  std::vector<size_t> widths;
  for (const auto& text : paragraphs(longTurn)) widths.push_back(text.size());
  EXPECT_EQ(widths, (std::vector<size_t>{10000, 10000, 5000}));
  for (const NotionBlock& paragraph : longTurn.toggle->children) {
    for (const NotionRun& run : paragraph.runs) EXPECT_LE(run.text.size(), 2000u);
  }
}

TEST(TranscriptLayout, AVeryLongTranscriptKeepsNearOneHundredParagraphs) {
  std::string transcript = "## Transcript\n";
  // The emoji is one scalar but a surrogate pair in UTF-16, so 995 + 2 gives 997 units, while the
  // string holds 999 bytes.
  const std::string turn = std::string(995, 'w') + "\U0001F600";  // 997 units
  for (int i = 0; i < 1000; ++i) transcript += turn + "\n\n";
  const Layout result = layout(transcript);
  ASSERT_TRUE(result.toggle.has_value());
  // At the usual target of 5,000, six turns would fill a paragraph (6 × 997 + 5 breaks = 5,987),
  // making 167 paragraphs. Staying within 100 needs about ten turns in each: 10 × 997 + 9 = 9,979
  // units.
  EXPECT_LE(result.toggle->children.size(), 100u);
  std::string joined;
  for (const auto& text : paragraphs(result)) joined += text;
  // Nothing is lost but the line breaks between turns at a paragraph's end.
  EXPECT_EQ(NotionText::utf16Length(joined) + result.toggle->children.size() - 1,
            997u * 1000 + 999);
}

// A letter with 12,000 combining accents is one visible character of 12,001 units, too wide for a
// paragraph. The first paragraph takes the letter and 9,999 accents, the second the other 2,001,
// and joining them must restore the text exactly.
TEST(TranscriptLayout, AnOverwideCharacterIsSplitBetweenScalars) {
  std::string character = "e";
  for (int i = 0; i < 12000; ++i) character += "\u0301";
  const auto texts = paragraphs(layout("## T\n" + character));
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(NotionText::utf16Length(texts[0]), 10000u);
  EXPECT_EQ(texts[0] + texts[1], character);
}

}  // namespace
}  // namespace klovi::delivery
