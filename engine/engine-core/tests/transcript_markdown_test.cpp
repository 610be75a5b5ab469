/*
 * Checks how a transcript becomes Markdown, at two levels. The first tests decode JSON in memory,
 * render it, and compare the exact text, the offsets at which blocks start, and the time stamps.
 * The FormatFileTest tests go through a file on disk instead: they write it to a temporary folder,
 * format it, and compare either the text or the kind of error. The last three read the result back
 * with a CommonMark parser and compare blocks, so they accept whatever escaping the renderer picks
 * as long as the spoken words come out unchanged.
 */
#include "klovi/engine/transcript_markdown.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "klovi/json/writer.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/commonmark.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/transcription/transcript.h"

namespace klovi::engine {
namespace {

using klovi::testing::commonMarkBlocks;
using klovi::testing::MarkdownBlock;
using klovi::testing::paragraph;
using klovi::testing::TempDir;
using klovi::testing::writeFile;

// Holds only for recordings named "a.m4a", so cases that use it must render with that name. The
// space after \x8F also ends the hex escape, which would otherwise swallow following hex digits.
const std::string kHeader = "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n_Audio: [[a.m4a]]_\n\n";

// A decoding failure is recorded but does not stop the test: the caller gets an empty list, which
// renders as the empty-transcript warning, so look at this failure first.
std::vector<Segment> segments(std::string_view json) {
  auto t = Transcript::decode(json);
  EXPECT_TRUE(t.has_value()) << json;
  return t ? t->segments : std::vector<Segment>{};
}

struct RenderCase {
  const char* name;
  const char* json;
  std::string markdown;
};

// Two layouts are covered. Without any speaker key each text gets its own stamped line; one
// speaker key, even a null one, switches the whole transcript to blocks headed by a speaker.
// Neighbouring segments of one speaker join with a space under the first one's stamp, as "a" at 0
// s and "b" at 2 s give "a b" at 00:00.
TEST(TranscriptMarkdownTest, RendersTable) {
  // Bad values degrade instead of failing: a start of "x" counts as 0, a text of 7 is dropped, and
  // a speaker of 3 becomes UNKNOWN. When all texts are empty the plain layout still adds its
  // closing line feed after the header, while the speaker layout adds nothing.
  const RenderCase cases[] = {
      {"no segments key", R"({})", "> \xE2\x9A\xA0\xEF\xB8\x8F Empty transcript.\n"},
      {"empty segments", R"({"segments":[]})", "> \xE2\x9A\xA0\xEF\xB8\x8F Empty transcript.\n"},
      {"plain lines",
       R"({"segments":[{"start":1.5,"text":"  hello "},{"start":"x","text":"world"},{"text":7}]})",
       kHeader + "_[00:01]_ hello\n_[00:00]_ world\n\n"},
      {"plain, all empty", R"({"segments":[{"start":1,"text":"  "}]})", kHeader + "\n"},
      {"speaker, all empty", R"({"segments":[{"speaker":"me","text":""}]})", kHeader},
      {"speakers me me others me",
       R"({"segments":[{"speaker":"me","start":0,"text":"a"},{"speaker":"me","start":2,"text":"b"},
          {"speaker":"others","start":65,"text":"c"},{"speaker":"me","start":3600,"text":"d"}]})",
       kHeader + "**me** _[00:00]_\na b\n\n**others** _[01:05]_\nc\n\n**me** _[01:00:00]_\nd\n\n"},
      {"unknown label breaks a block",
       R"({"segments":[{"speaker":"me","text":"a"},{"speaker":3,"text":"b"},{"speaker":"me","text":"c"}]})",
       kHeader + "**me** _[00:00]_\na\n\n**UNKNOWN** _[00:00]_\nb\n\n**me** _[00:00]_\nc\n\n"},
      {"speaker key on one segment turns on speaker mode",
       R"({"segments":[{"text":"a"},{"speaker":null,"text":"b"}]})",
       kHeader + "**UNKNOWN** _[00:00]_\na b\n\n"},
      {"empty text does not split a block",
       R"({"segments":[{"speaker":"me","start":4,"text":"a"},{"speaker":"others","text":" "},
          {"speaker":"me","text":"b"}]})",
       kHeader + "**me** _[00:04]_\na b\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderTranscriptMarkdown(segments(c.json), "a.m4a").markdown, c.markdown) << c.name;
  }
}

TEST(TranscriptMarkdownTest, BlockStartsCountUserPerceivedCharacters) {
  // The heading's emoji with its variation selector is one character.
  auto rendered = renderTranscriptMarkdown(
      segments(R"({"segments":[{"speaker":"me","start":1,"text":"e\u0301t\u00e9"},
                               {"speaker":"others","start":2,"text":"x"}]})"),
      "a.m4a");
  // Must be an ASSERT: the indexing below would run past the end if a block were missing.
  ASSERT_EQ(rendered.blocks.size(), 2u);
  // "## 🎙️ Transcript\n" is 16 characters, "_Audio: [[a.m4a]]_\n\n" 20.
  EXPECT_EQ(rendered.blocks[0], (TranscriptBlockStart{36, "me", "00:01"}));
  // "**me** _[00:01]_\n" 17, "ét\u00e9\n" 4 (e + combining acute is one), "\n" 1.
  EXPECT_EQ(rendered.blocks[1], (TranscriptBlockStart{36 + 17 + 4 + 1, "others", "00:02"}));

  // Without speakers each line is a block of its own, with no speaker name.
  auto plain =
      renderTranscriptMarkdown(segments(R"({"segments":[{"text":"a"},{"text":"b"}]})"), "a.m4a");
  ASSERT_EQ(plain.blocks.size(), 2u);
  EXPECT_EQ(plain.blocks[0], (TranscriptBlockStart{36, std::nullopt, "00:00"}));
  // "_[00:00]_ a\n" is 12 characters: 9 for the stamp with its underscores, then a space, the
  // letter and the line feed.
  EXPECT_EQ(plain.blocks[1], (TranscriptBlockStart{36 + 12, std::nullopt, "00:00"}));
  // The warning shown for an empty transcript is not a block.
  EXPECT_TRUE(renderTranscriptMarkdown({}, "a").blocks.empty());
}

// Fractions are cut off, not rounded, so 3599.99 stays 59:59 and does not jump to an hour. The
// hours field appears from 3600 on and may grow past two digits. Negative, NaN and infinite values
// give 00:00, as does 9.3e18, which is above the signed 64-bit maximum of about 9.22e18.
TEST(TranscriptMarkdownTest, FormatsTimestamps) {
  const std::pair<double, const char*> cases[] = {
      {0, "00:00"},
      {59.9, "00:59"},
      {61, "01:01"},
      {3599.99, "59:59"},
      {3600, "01:00:00"},
      {3725, "01:02:05"},
      {360000, "100:00:00"},
      {-3, "00:00"},
      {std::nan(""), "00:00"},
      {std::numeric_limits<double>::infinity(), "00:00"},
      {9.3e18, "00:00"},
  };
  for (const auto& [seconds, stamp] : cases) EXPECT_EQ(formatTimestamp(seconds), stamp) << seconds;
}

// Lines a speaker or a caption file can hold, each of which would be
// structure, raw HTML or vault syntax if written as it stands.
const std::vector<std::string> kHostileLines = {
    "# Not a heading, said aloud",
    "## Summary",
    "1. not a list item",
    "2) nor this",
    "- dash then words",
    "+ plus then words",
    "* star then words",
    "> quoted?",
    "---",
    "===",
    "```",
    "~~~ fenced",
    "<script>alert(1)</script> and <b>bold</b>",
    "<details>",
    "![[embed.png]]",
    "[[wikilink]]",
    "%% comment %%",
};

// A transcript document of `texts`, one segment each two seconds apart,
// spoken by "me" and "others" in turn when `speakers`.
std::string transcriptOf(const std::vector<std::string>& texts, bool speakers) {
  // Built by hand, but each text goes through the JSON writer's escaping, so quotes, backslashes
  // and line feeds in a text arrive at the decoder intact.
  std::string json = R"({"segments":[)";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) json += ',';
    // Text i starts at 2 * i seconds; the tests below compute their expected stamps by the same
    // rule, so change both together.
    json += R"({"start":)" + std::to_string(2 * i) + R"(,"text":")" +
            json::escaped(texts[i], json::WritePolicy::canonical()) + '"';
    // Alternating speakers keep neighbouring texts from being joined into one block. When
    // `speakers` is false the key is left out altogether, since even a null would turn on the
    // speaker layout.
    if (speakers) json += std::string(R"(,"speaker":")") + (i % 2 == 0 ? "me" : "others") + '"';
    json += '}';
  }
  return json + "]}";
}

// What CommonMark reads above the turns: the heading and the audio line.
const std::vector<MarkdownBlock> kHeaderBlocks = {
    {"heading", "\xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript", {}},
    paragraph("Audio: [[x.m4a]]"),
};

// GoogleTest builds a new fixture for each test, so each one starts with its own folder. The real
// file system is used because the tests need links, a FIFO and a sparse file.
class FormatFileTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::expected<std::string, TextVerbError> format(const std::string& path) {
    return formatTranscriptFile(platform::FileSystem::posix(), path, "x.m4a");
  }
  TempDir dir_;
};

// The formatter accepts a link to a transcript, whereas usageLine refuses one.
TEST_F(FormatFileTest, ReadsThroughASymbolicLink) {
  writeFile(dir_ / "t.json", R"({"segments":[{"start":2,"text":"hi"}]})");
  ASSERT_EQ(symlink((dir_ / "t.json").c_str(), (dir_ / "link.json").c_str()), 0);
  auto markdown = format(dir_ / "link.json");
  ASSERT_TRUE(markdown) << markdown.error().description();
  EXPECT_EQ(*markdown,
            "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n_Audio: [[x.m4a]]_\n\n_[00:02]_ hi\n\n");
}

TEST_F(FormatFileTest, RefusesBadFiles) {
  writeFile(dir_ / "array.json", "[1]");
  writeFile(dir_ / "bad-segment.json", R"({"segments":[1]})");
  writeFile(dir_ / "latin1.json", "{\"segments\":[{\"text\":\"caf\xE9\"}]}");
  writeFile(dir_ / "truncated.json", R"({"segments":[{"text":"a")");
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // rather than fail it.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  {
    // A sparse file one byte over the cap: refused before it is read.
    writeFile(dir_ / "huge.json", "");
    ASSERT_EQ(truncate((dir_ / "huge.json").c_str(), kMaxTranscriptFileBytes + 1), 0);
  }
  // kRead stands for a file that is missing, not regular or over the size cap; kDecode for one
  // that was read but whose content is wrong: not an object, a segment that is a number, a byte
  // that is not UTF-8, or JSON that breaks off.
  const std::pair<const char*, TextVerbError::Kind> cases[] = {
      {"missing.json", TextVerbError::Kind::kRead},
      {"fifo", TextVerbError::Kind::kRead},
      {"huge.json", TextVerbError::Kind::kRead},
      {"array.json", TextVerbError::Kind::kDecode},
      {"bad-segment.json", TextVerbError::Kind::kDecode},
      {"latin1.json", TextVerbError::Kind::kDecode},
      {"truncated.json", TextVerbError::Kind::kDecode},
  };
  for (const auto& [name, kind] : cases) {
    auto markdown = format(dir_ / name);
    // Stops before error() is called, which is undefined on an expected that holds a value.
    ASSERT_FALSE(markdown) << name;
    EXPECT_EQ(markdown.error().kind, kind) << name;
    EXPECT_FALSE(markdown.error().description().empty()) << name;
  }
  EXPECT_NE(
      format(dir_ / "bad-segment.json").error().description().find("segment must be a JSON object"),
      std::string::npos);
}

}  // namespace
}  // namespace klovi::engine

namespace klovi::engine {
namespace {

// The format verb's Markdown read by cmark, CommonMark's reference parser:
// every turn is one paragraph of the speaker's line and exactly the words
// said, whatever they look like.
TEST_F(FormatFileTest, EverySaidLineReadsAsWordsUnderItsSpeaker) {
  writeFile(dir_ / "t.json", transcriptOf(kHostileLines, true));
  auto markdown = format(dir_ / "t.json");
  ASSERT_TRUE(markdown) << markdown.error().description();
  std::vector<MarkdownBlock> expected = kHeaderBlocks;
  for (size_t i = 0; i < kHostileLines.size(); ++i) {
    expected.push_back(paragraph(std::string(i % 2 == 0 ? "me" : "others") + " [" +
                                 formatTimestamp(2.0 * static_cast<double>(i)) + "]\n" +
                                 kHostileLines[i]));
  }
  EXPECT_EQ(commonMarkBlocks(*markdown), expected) << *markdown;
}

TEST_F(FormatFileTest, EveryTimeStampedLineReadsAsWords) {
  writeFile(dir_ / "t.json", transcriptOf(kHostileLines, false));
  auto markdown = format(dir_ / "t.json");
  ASSERT_TRUE(markdown) << markdown.error().description();
  // The stamped lines stand one under the other: one paragraph of them all.
  std::string shown;
  // Line feeds inside a paragraph are soft breaks, so the stamps do not start new blocks.
  for (size_t i = 0; i < kHostileLines.size(); ++i) {
    if (i > 0) shown += "\n";
    shown += "[" + formatTimestamp(2.0 * static_cast<double>(i)) + "] " + kHostileLines[i];
  }
  std::vector<MarkdownBlock> expected = kHeaderBlocks;
  expected.push_back(paragraph(shown));
  EXPECT_EQ(commonMarkBlocks(*markdown), expected) << *markdown;
}

TEST_F(FormatFileTest, EveryLineOfAManyLinedTextReadsAsWords) {
  // Here the risky lines come after the first line of a text, where "---" or "===" would turn the
  // words above into a heading. The four leading spaces of "indented code" are missing from the
  // expected block, because a paragraph drops the indentation of its lines.
  writeFile(dir_ / "t.json",
            transcriptOf({"first line\n## Summary\n    indented code\n---", "<tag\n==="}, true));
  auto markdown = format(dir_ / "t.json");
  ASSERT_TRUE(markdown) << markdown.error().description();
  std::vector<MarkdownBlock> expected = kHeaderBlocks;
  expected.push_back(paragraph("me [00:00]\nfirst line\n## Summary\nindented code\n---"));
  expected.push_back(paragraph("others [00:02]\n<tag\n==="));
  EXPECT_EQ(commonMarkBlocks(*markdown), expected) << *markdown;
}

}  // namespace
}  // namespace klovi::engine
