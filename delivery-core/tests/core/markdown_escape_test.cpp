// MarkdownEscape read back by cmark, CommonMark's reference parser: every
// line a speaker or a caption file can hold becomes a paragraph of exactly
// its words, alone, under another paragraph line and after a blank line;
// plain speech comes back byte for byte; unescaped() reads the escapes back.
#include "klovi/delivery/core/markdown_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/testing/commonmark.h"

namespace klovi::delivery {
namespace {

using testing::commonMarkBlocks;
using testing::MarkdownBlock;
using testing::paragraph;
using Start = MarkdownEscape::Start;

struct Hostile {
  std::string line;
  std::string shown;  // what the paragraph must show: the words as said
};

// Each would be structure, raw HTML or vault syntax written as it stands.
const std::vector<Hostile>& hostileLines() {
  static const std::vector<Hostile> lines = {
      {"# Not a heading, said aloud", "# Not a heading, said aloud"},
      {"###### six", "###### six"},
      {"#", "#"},
      {"1. not a list item", "1. not a list item"},
      {"7) seven", "7) seven"},
      {"123456789. nine digits", "123456789. nine digits"},
      {"- dash then words", "- dash then words"},
      {"+ plus then words", "+ plus then words"},
      {"* star then words", "* star then words"},
      {"-", "-"},
      {"> quoted?", "> quoted?"},
      {">no space", ">no space"},
      {"---", "---"},
      {"***", "***"},
      {"_ _ _", "_ _ _"},
      {"--", "--"},
      {"===", "==="},
      {"=", "="},
      {"```", "```"},
      {"``` python", "``` python"},
      {"~~~~", "~~~~"},
      {"  ## indented heading", "## indented heading"},
      {"    four spaces of code", "four spaces of code"},
      {"\tcode after a tab", "code after a tab"},
      {"<script>alert(1)</script> and <b>bold</b>", "<script>alert(1)</script> and <b>bold</b>"},
      {"<!-- hidden -->", "<!-- hidden -->"},
      {"<div>", "<div>"},
      {"see <https://example.com> or <a@b.c>", "see <https://example.com> or <a@b.c>"},
      {"![[embed.png]]", "![[embed.png]]"},
      {"[[wikilink]] and [[[three]]]", "[[wikilink]] and [[[three]]]"},
      {"%% comment %%", "%% comment %%"},
      {"100%% sure", "100%% sure"},
      {"a [link](https://x.y) and ![image](y.png)", "a [link](https://x.y) and ![image](y.png)"},
      {"[note]: https://x.y", "[note]: https://x.y"},
      {"|---|:-:|", "|---|:-:|"},
      {"a backslash \\# before punctuation", "a backslash \\# before punctuation"},
  };
  return lines;
}

TEST(MarkdownEscapeTest, HostileLinesShowTheirWordsAsOneParagraph) {
  for (const Hostile& c : hostileLines()) {
    SCOPED_TRACE(c.line);
    const std::string escaped = MarkdownEscape::escaped(c.line);
    EXPECT_EQ(commonMarkBlocks(escaped), std::vector<MarkdownBlock>{paragraph(c.shown)}) << escaped;
    // Under a paragraph line (a speaker's line): nothing interrupts it and
    // no underline turns it into a heading.
    EXPECT_EQ(commonMarkBlocks("**me** _[00:24]_\n" + escaped + "\n"),
              std::vector<MarkdownBlock>{paragraph("me [00:24]\n" + c.shown)})
        << escaped;
    // After a blank line, where indented code and link definitions start.
    EXPECT_EQ(commonMarkBlocks("words\n\n" + escaped + "\n"),
              (std::vector<MarkdownBlock>{paragraph("words"), paragraph(c.shown)}))
        << escaped;
    // After other text on the line, the inline rules alone do (such text
    // never starts with white space: writers trim it).
    if (c.line.find_first_of(" \t") == 0) continue;
    const std::string after = "_[00:01]_ " + MarkdownEscape::escaped(c.line, Start::midLine);
    EXPECT_EQ(commonMarkBlocks(after), std::vector<MarkdownBlock>{paragraph("[00:01] " + c.shown)})
        << after;
  }
}

TEST(MarkdownEscapeTest, EveryLineOfAMultiLineTextIsEscaped) {
  const struct {
    Start start;
    std::string text;
    std::string escaped;
    std::string shown;
  } cases[] = {
      {Start::lineStart, "first\n# second\r\n- third\r> fourth",
       "first\n\\# second\r\n\\- third\r\\> fourth", "first\n# second\n- third\n> fourth"},
      {Start::midLine, "# stays\n# escaped", "# stays\n\\# escaped", "# stays\n# escaped"},
      {Start::lineStart, "words\n    <pre>\n---", "words\n\\<pre>\n\\---", "words\n<pre>\n---"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MarkdownEscape::escaped(c.text, c.start), c.escaped);
    const std::string prefix = c.start == Start::midLine ? "said: " : "";
    EXPECT_EQ(commonMarkBlocks(prefix + c.escaped),
              std::vector<MarkdownBlock>{paragraph(prefix + c.shown)});
  }
}

TEST(MarkdownEscapeTest, PlainSpeechComesBackByteForByte) {
  for (const std::string text : {
           "We ship on Friday.",
           "#hashtag and a # in the middle",
           "x < y and y > z, a <= b, I <3 you",
           "a - b, -x, +1, *sigh*, 3.5 percent, 2024 was good",
           "100% sure, 50 % off",
           "[laughs] [inaudible] [Music]",
           "C:\\Users\\me and a lone \\ backslash",
           "  two leading spaces",
           "\u00e9t\u00e9 \u2014 caf\u00e9 \xF0\x9F\x8E\x99",
           "",
       }) {
    EXPECT_EQ(MarkdownEscape::escaped(text), text);
    EXPECT_EQ(MarkdownEscape::escaped(text, Start::midLine), text);
  }
}

TEST(MarkdownEscapeTest, UnescapedReadsBackWhatEscapedWrote) {
  for (const Hostile& c : hostileLines()) {
    SCOPED_TRACE(c.line);
    if (c.line.find_first_of(" \t") == 0) continue;  // dropped indentation
    EXPECT_EQ(MarkdownEscape::unescaped(MarkdownEscape::escaped(c.line)), c.line);
  }
  const struct {
    std::string text;
    std::string plain;
  } cases[] = {
      {"\\# a \\* b \\\\ c \\_", "# a * b \\ c _"},
      {"\\a \\1 \\ \\", "\\a \\1 \\ \\"},
      {"\\\xC3\xA9", "\\\xC3\xA9"},
      {"no escapes", "no escapes"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkdownEscape::unescaped(c.text), c.plain) << c.text;
}

}  // namespace
}  // namespace klovi::delivery
