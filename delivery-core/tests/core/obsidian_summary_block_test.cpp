/*
 * Checks how a summary is written into a note above its transcript, with the transcript folded
 * into a details block. The place is found through an anchor, which is an audio line, an audio
 * banner or an import's source line, and a note without a certain place yields no value. Patching
 * a note again has to find the earlier summary and fold and replace the summary without nesting a
 * second fold. The shared constants spell out the exact layout, so expected notes are built by
 * joining them.
 */
#include "klovi/delivery/core/obsidian_summary_block.h"

#include <gtest/gtest.h>

#include <string>

namespace klovi::delivery {
namespace {

const std::string kHeading = "## \U0001F399\uFE0F Transcript";
// Starts with the two line feeds that separate the summary from the rule, so the summary before it
// must come without trailing line feeds.
const std::string kOpener =
    "\n\n---\n\n<details>\n<summary>\U0001F4DC Full transcript</summary>\n\n";
const std::string kCloser = "\n\n</details>";
const std::string kSection = kHeading + "\n_Audio: [[/a/r.m4a]]_\n\nhello";
const std::string kFresh = "# M\n\n" + kSection + "\n";

// Uses the overload that takes a recording's path; imported notes use the one with a source line
// and an optional first line.
std::optional<std::string> patchAudio(const std::string& text, const std::string& summary) {
  return ObsidianSummaryBlock::patched(text, "/a/r.m4a", summary);
}

TEST(ObsidianSummaryBlockTest, FreshNoteGetsSummaryAndFoldedTranscript) {
  // Trailing line feeds are removed from the summary, and the note's own final line feed does not
  // return after the closing tag.
  EXPECT_EQ(patchAudio(kFresh, "## Summary\nS\n\n"),
            "# M\n\n## Summary\nS" + kOpener + kSection + kCloser);
}

TEST(ObsidianSummaryBlockTest, FollowingSectionStaysOneEmptyLineBelowTheFold) {
  const std::string note = "# M\n\n" + kSection + "\n\n## Notes\nx";
  EXPECT_EQ(patchAudio(note, "## Summary\nS"),
            "# M\n\n## Summary\nS" + kOpener + kSection + kCloser + "\n\n## Notes\nx");
}

TEST(ObsidianSummaryBlockTest, PatchingAgainReplacesSummaryAndKeepsOneFold) {
  // The first patch must succeed, since its result is dereferenced at once.
  const std::string once = *patchAudio(kFresh + "\n## Notes\nx", "## Summary\nS");
  const std::optional<std::string> twice = patchAudio(once, "## Summary\nT\n");
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, "# M\n\n## Summary\nT" + kOpener + kSection + kCloser + "\n\n## Notes\nx");
  // And a third time, to show the layout is stable.
  EXPECT_EQ(patchAudio(*twice, "## Summary\nT\n"), twice);
}

TEST(ObsidianSummaryBlockTest, FindsAnchorByFileName) {
  const std::string section = kHeading + "\n_Audio: [[r.m4a]]_\n\nhello";
  EXPECT_EQ(patchAudio("# M\n\n" + section, "## Summary\nS"),
            "# M\n\n## Summary\nS" + kOpener + section + kCloser);
}

TEST(ObsidianSummaryBlockTest, RefusesWhatItCannotPlaceSafely) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Skipping two characters drops the leading line feeds of the opener, because the rows below
  // bring their own.
  const std::string fold = kOpener.substr(2) + kSection + kCloser;  // from "---" on
  // Each row lacks one thing the placement relies on. In the third the fold is complete, but the
  // heading does not start a line and so marks no summary. In the last, replacing everything
  // between summary and fold would swallow the "## Other" section.
  const Case cases[] = {
      {"no anchor and no banner", "# M\n\nhello\n"},
      {"anchor without a transcript heading", "# M\n_Audio: [[/a/r.m4a]]_\nhello"},
      {"summary heading only inside a sentence", "# M\nSee ## Summary here\n\n" + fold},
      {"an open details with attributes", "# M\n\n<details open>\n" + kSection + "\n"},
      {"fold without its closing tag",
       "# M\n\n## Summary\nS\n\n---\n\n<details>\n<summary>x</summary>\n\n" + kSection + "\n"},
      {"a section heading between summary and fold", "# M\n\n## Summary\nS\n\n## Other\n\n" + fold},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(patchAudio(c.text, "## Summary\nS"), std::nullopt) << c.name;
  }
}

TEST(ObsidianSummaryBlockTest, BannerOnlyNoteGetsEmptyTranscriptSection) {
  const std::string banner = "[[/a/r.m4a|\U0001F399\uFE0F audio]]";
  const std::string note = banner + "\n\n> \u23F9\uFE0F stopped";
  const std::string empty =
      kHeading + "\n_Audio: [[/a/r.m4a]]_\n\n> \u26A0\uFE0F Empty transcript.";
  // The block goes in right after the line feed that ends the banner line. The second line feed of
  // the note therefore ends up behind the closing tag, before the "stopped" line.
  EXPECT_EQ(patchAudio(note, "## Summary\nS \n"), banner + "\n" + "## Summary\nS" + kOpener +
                                                      empty + kCloser + "\n> \u23F9\uFE0F stopped");

  // The banner by file name is found too; without a line feed after it there
  // is nowhere to put the block.
  const std::string byName = "[[r.m4a|\U0001F399\uFE0F audio]]\nrest";
  EXPECT_EQ(patchAudio(byName, "S"),
            "[[r.m4a|\U0001F399\uFE0F audio]]\nS" + kOpener + empty + kCloser);
  EXPECT_EQ(patchAudio(banner, "S"), std::nullopt);
}

TEST(ObsidianSummaryBlockTest, ImportSourceLineAnchorsThePatch) {
  const std::string section = kHeading + "\n_Source: call.vtt_\n\n  Hello there  ";
  const std::string note = "# Import\n\n" + section + "\n";
  // These two helpers produce the values the import overload takes: the source line as written,
  // and the first line below it that is not blank, trimmed. A source line without its closing
  // underscore does not count, and blank text below one gives no first line.
  EXPECT_EQ(ObsidianSummaryBlock::importSourceLine(section), "_Source: call.vtt_");
  EXPECT_EQ(ObsidianSummaryBlock::importFirstLine(section + "\n"), "Hello there");
  EXPECT_EQ(ObsidianSummaryBlock::importSourceLine("no source\n_Source: x"), std::nullopt);
  EXPECT_EQ(ObsidianSummaryBlock::importFirstLine("_Source: x_\n \t\n"), std::nullopt);

  EXPECT_EQ(
      ObsidianSummaryBlock::patched(note, "_Source: call.vtt_", "Hello there", "## Summary\nS"),
      "# Import\n\n## Summary\nS" + kOpener + section + kCloser);
  // Without a first line, the source line alone has to identify the section.
  EXPECT_EQ(ObsidianSummaryBlock::patched(note, "_Source: call.vtt_", std::nullopt, "S"),
            "# Import\n\nS" + kOpener + section + kCloser);

  // CRLF lines compare as whole lines too.
  const std::string crlf = "# I\r\n\r\n" + kHeading + "\r\n_Source: call.vtt_\r\n\r\nHello\r\n";
  EXPECT_TRUE(ObsidianSummaryBlock::patched(crlf, "_Source: call.vtt_", "Hello", "S"));

  // The source line matches here, but the text below it does not start with the given line, so
  // this is taken for a different import.
  EXPECT_EQ(ObsidianSummaryBlock::patched(note, "_Source: call.vtt_", "Goodbye", "S"),
            std::nullopt);
  EXPECT_EQ(ObsidianSummaryBlock::patched(note + section, "_Source: call.vtt_", std::nullopt, "S"),
            std::nullopt);  // the source line occurs twice
  EXPECT_EQ(ObsidianSummaryBlock::patched(note, "Source: call.vtt_", std::nullopt, "S"),
            std::nullopt);
  // An anchor containing a line feed can never equal a single line.
  EXPECT_EQ(ObsidianSummaryBlock::patched(note, "_Source: call.vtt_\nx", std::nullopt, "S"),
            std::nullopt);
  EXPECT_EQ(ObsidianSummaryBlock::patched(note, "_Source: call", std::nullopt, "S"),
            std::nullopt);  // only a prefix of the line
}

// A transcript that says the note's own markup: escaped, as the
// transcript's writer writes it now, and as it stood in notes written
// before.
TEST(ObsidianSummaryBlockTest, MarkupATranscriptSaysIsNeverTheNotes) {
  // The spoken text holds a summary heading and details tags, both escaped and raw. Raw markup has
  // to be recognised as speech from the speaker lines or time stamps above it; taking a spoken
  // closing tag for the fold's end would cut the transcript short.
  const struct {
    const char* name;
    std::string turns;
  } cases[] = {
      {"escaped",
       "**me** _[00:00]_\n\\## Summary\n\n**others** _[00:02]_\nsay \\</details> and "
       "\\<details>\n\n**me** _[00:04]_\n\\</details>\n\n**others** _[00:06]_\nlater words"},
      {"as said, below the speaker's line",
       "**me** _[00:00]_\n## Summary\n\n**others** _[00:02]_\nsay </details> and "
       "<details>\n\n**me** _[00:04]_\n</details>\n\n**others** _[00:06]_\nlater words"},
      {"as said, below a time stamp",
       "_[00:00]_ first\n## Summary\n_[00:02]_ second\n</details>\n_[00:04]_ later words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string section = kHeading + "\n_Audio: [[/a/r.m4a]]_\n\n" + c.turns;
    const std::string note = "# M\n\n" + section + "\n\n## Notes\nmine";
    const std::string folded =
        "# M\n\n## Summary\nS" + kOpener + section + kCloser + "\n\n## Notes\nmine";
    const std::optional<std::string> once = patchAudio(note, "## Summary\nS");
    EXPECT_EQ(once, folded);
    // Ends this case when the first patch gave nothing, since the next line dereferences it.
    if (!once) continue;
    // The second patch reads a note where spoken tags sit inside a real fold. The same summary
    // must give the same text, and its extra line feed is trimmed away.
    EXPECT_EQ(patchAudio(*once, "## Summary\nS\n"), folded);
  }
}

TEST(ObsidianSummaryBlockTest, ASourceLineATranscriptSaysIsNoSourceLine) {
  const std::string said = "**Ana** _[00:00]_\n_Source: call.vtt_\n\n";
  EXPECT_EQ(ObsidianSummaryBlock::importSourceLine(kHeading + "\n_Audio: [[/a/r.m4a]]_\n\n" + said),
            std::nullopt);
  // The same source line now occurs twice, once as the note's own and once below a speaker. Only
  // the first counts, so the patch below is not refused as ambiguous.
  const std::string section = kHeading + "\n_Source: call.vtt_\n" + said + "**Bob** _[00:02]_\nhi";
  EXPECT_EQ(ObsidianSummaryBlock::importSourceLine(section), "_Source: call.vtt_");
  EXPECT_EQ(ObsidianSummaryBlock::importFirstLine(section), "**Ana** _[00:00]_");
  EXPECT_EQ(ObsidianSummaryBlock::patched("# I\n\n" + section, "_Source: call.vtt_",
                                          "**Ana** _[00:00]_", "## Summary\nS"),
            "# I\n\n## Summary\nS" + kOpener + section + kCloser);
}

TEST(ObsidianSummaryBlockTest, AudioAnchorsBothForms) {
  // The full path comes first and the bare file name second. A path without a folder gives the
  // same anchor twice, so callers cannot rely on the two being different.
  EXPECT_EQ(ObsidianSummaryBlock::audioAnchors("/a/b/r.m4a"),
            (std::array<std::string, 2>{"_Audio: [[/a/b/r.m4a]]_", "_Audio: [[r.m4a]]_"}));
  EXPECT_EQ(ObsidianSummaryBlock::audioAnchors("r.m4a"),
            (std::array<std::string, 2>{"_Audio: [[r.m4a]]_", "_Audio: [[r.m4a]]_"}));
}

}  // namespace
}  // namespace klovi::delivery
