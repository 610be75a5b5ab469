/*
 * Checks how Markdown text turns into Notion runs: lines are split and trimmed, long text is cut
 * by UTF-16 length, inline marks become bold or italic flags, and tagged text is read back with
 * its parked literals restored. The tables compare complete results, so where a run begins and
 * ends matters as much as its text and flags. The inline cases rely on one rule throughout: a code
 * span, an escape or a bare web address keeps its own characters from being read as emphasis.
 */
#include "klovi/delivery/notion/notion_rich_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/platform/unicode.h"

namespace klovi::delivery {
namespace {

using Runs = std::vector<NotionRun>;

NotionRun plain(std::string text) { return {std::move(text), false, false}; }
NotionRun bold(std::string text) { return {std::move(text), true, false}; }
NotionRun italic(std::string text) { return {std::move(text), false, true}; }

TEST(TextLine, LinesSplitAtLineFeedsAndCarriageReturnLineFeedOnly) {
  // N separators give N + 1 lines: empty text is one empty line, and "a\r\nb\n" has two
  // separators, hence "a", "b" and a final "". A lone carriage return or U+2028 stays inside its
  // line.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {""}},         {"a\r\nb\n", {"a", "b", ""}},
      {"a\rb", {"a\rb"}}, {"a\n\nb", {"a", "", "b"}},
      {"\n", {"", ""}},   {"a\u2028b", {"a\u2028b"}},
  };
  for (const auto& [text, expected] : cases) {
    std::vector<std::string> got;
    for (auto line : TextLine::lines(text)) got.emplace_back(line);
    EXPECT_EQ(got, expected) << text;
    TextLine::Lines walk(text);
    std::vector<std::string> lazy;
    while (auto line = walk.next()) lazy.emplace_back(*line);
    EXPECT_EQ(lazy, expected) << text;
    // A finished walk must stay finished. The optional is what tells the end apart from a last
    // line that is empty.
    EXPECT_FALSE(walk.next().has_value());
  }
}

TEST(TextLine, TrimmedDropsTabsAndSpaceSeparatorsButKeepsLineBreaks) {
  // The no-break space U+00A0 and the ideographic space U+3000 go from the ends, while the space
  // between a and b stays.
  EXPECT_EQ(TextLine::trimmed("\t\u00A0 a b\u3000\t"), "a b");
  EXPECT_EQ(TextLine::trimmed(" \t\u00A0"), "");
  EXPECT_EQ(TextLine::trimmed("\na\n"), "\na\n");
  // A space carrying a combining mark is not a space.
  EXPECT_EQ(TextLine::trimmed(" \u0301a "), " \u0301a");
}

TEST(NotionText, CutKeepsPiecesWithinTheLimitBetweenCharacters) {
  const std::string emoji = "\U0001F600";
  struct Case {
    std::string text;
    std::vector<size_t> units;
  };
  // An emoji counts as two UTF-16 units. After 1999 letters it would reach 2001, so it moves whole
  // to the next piece: 1999 and 2, or 1999 and 3 with the "b" behind it. Text of nothing but NULs
  // gives no piece at all.
  const std::vector<Case> cases = {
      {std::string(2000, 'a'), {2000}},
      {std::string(2001, 'a'), {2000, 1}},
      {std::string(1999, 'a') + emoji, {1999, 2}},
      {std::string(1999, 'a') + emoji + "b", {1999, 3}},
      {std::string(3, '\0'), {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto pieces = NotionText::cut(c.text, 2000);
    std::vector<size_t> units;
    for (const auto& piece : pieces) units.push_back(NotionText::utf16Length(piece));
    EXPECT_EQ(units, c.units) << c.text.size();
  }
}

TEST(NotionText, CutDropsNulAndSplitsAnOverlongCharacterBetweenScalars) {
  // The explicit length 3 keeps the NUL in the string; without it the literal would end after "a".
  EXPECT_EQ(NotionText::cut(std::string("a\0b", 3), 2000), std::vector<std::string>{"ab"});
  // One letter with 2500 combining marks, then a letter and an emoji whose
  // surrogate pair must not be split across the limit of 3.
  std::string mark;
  // Each mark joins the letter before it, so this is one character of 2501 units, more than any
  // piece may hold. It has to be split inside, as 2000 and 501 units, with nothing lost.
  for (int i = 0; i < 2500; ++i) mark += "\u0301";
  const std::string long_character = "e" + mark;
  const auto pieces = NotionText::cut(long_character, 2000);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(NotionText::utf16Length(pieces[0]), 2000u);
  EXPECT_EQ(pieces[0] + pieces[1], long_character);
  // After "ab" one unit is left and the emoji needs two, so the piece closes early at 2. The emoji
  // and "c" then fill the limit exactly.
  const auto small = NotionText::cut("ab\U0001F600c", 3);
  EXPECT_EQ(small, (std::vector<std::string>{"ab", "\U0001F600c"}));
}

TEST(NotionText, CutRunsKeepsFlagsAndDropsEmptyRuns) {
  // 4500 letters give 2000, 2000 and 500, each carrying both flags. The empty run and the run that
  // holds just a NUL add nothing, so three runs remain.
  const Runs runs = NotionText::cutRuns(
      {{std::string(4500, 'x'), true, true}, plain(""), plain(std::string(1, '\0'))});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text.size(), 2000u);
  EXPECT_EQ(runs[1].text.size(), 2000u);
  EXPECT_EQ(runs[2].text.size(), 500u);
  for (const auto& run : runs) EXPECT_TRUE(run.bold && run.italic);
  EXPECT_EQ(NotionText::plainRuns(std::string(2001, 'y')).size(), 2u);
}

// A limit of 1 could not hold a surrogate pair, so it ends the process instead of returning an
// error.
TEST(NotionText, CutBelowTwoStopsTheProgram) { EXPECT_DEATH(NotionText::cut("abc", 1), "limit"); }

TEST(NotionInline, RunsTable) {
  // The outer mark sets the flag and marks nested in it are consumed without one: "**a *b* c**" is
  // all bold. In "**a*" a single star closes, so the first star stays as text and the rest is
  // italic.
  const std::vector<std::pair<std::string, Runs>> cases = {
      {"see **this** now", {plain("see "), bold("this"), plain(" now")}},
      {"a `*b*` c", {plain("a `*b*` c")}},
      {"\\*not italic\\*", {plain("*not italic*")}},
      {"`**x**`", {plain("`**x**`")}},
      {"*`code`*", {italic("`code`")}},
      {"``", {plain("``")}},
      {"a ` b *c*", {plain("a ` b "), italic("c")}},
      {"\\a \\_x\\_", {plain("\\a _x_")}},
      {"_a_b_", {italic("a_b")}},
      {"***both***", {italic("both")}},
      {"**a *b* c**", {bold("a b c")}},
      {"**a*", {plain("*"), italic("a")}},
      {"a < b & c", {plain("a < b & c")}},
      {"&amp; <b>x</b>", {plain("&amp; <b>x</b>")}},
      {std::string("a\0*b*", 5), {plain("a"), italic("b")}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(NotionInline::runs(text, false), expected) << text;
  }
}

TEST(NotionInline, BareWebAddressesShieldTheirEmphasisCharacters) {
  // A closing mark at the end of an address ends the emphasis and is not part of the address. With
  // a letter before "https" there is no address, so "_a_" turns italic.
  const std::vector<std::pair<std::string, Runs>> cases = {
      {"see https://x.org/_a_/b_ now", {plain("see https://x.org/_a_/b_ now")}},
      {"*https://x.org/a*", {italic("https://x.org/a")}},
      {"_https://x.org/a_", {italic("https://x.org/a")}},
      {"HTTPS://X.org/_a_ ok", {plain("HTTPS://X.org/_a_ ok")}},
      {"xhttps://x.org/_a_", {plain("xhttps://x.org/"), italic("a")}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(NotionInline::runs(text, false), expected) << text;
  }
}

TEST(NotionInline, BareURLEndTable) {
  struct Case {
    std::string text;
    // Counted in characters as graphemes() splits them, not in bytes.
    size_t at;
    std::optional<std::string> address;
  };
  // Punctuation and emphasis marks at the end are left out. A bracket opened inside the address
  // may close it, as in "f(1)", but the next one belongs to the surrounding text. A start past the
  // end, 20 in a text of 13 characters, finds nothing.
  const std::vector<Case> cases = {
      {"https://a.org/x.", 0, "https://a.org/x"},
      {"https://a.org/x, y", 0, "https://a.org/x"},
      {"http://a.org/x*_", 0, "http://a.org/x"},
      {"(https://a.org/f(1)) z", 1, "https://a.org/f(1)"},
      {"https://a.org/x<b", 0, "https://a.org/x"},
      {"Http://a.org", 0, "Http://a.org"},
      {"1https://a.org", 1, std::nullopt},
      {"https://", 0, std::nullopt},
      {"https://...", 0, std::nullopt},
      {"https:/a.org", 0, std::nullopt},
      {"ftp://a.org", 0, std::nullopt},
      {"https://a.org", 20, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto characters = klovi::platform::unicode::graphemes(c.text);
    const auto end = NotionInline::bareURLEnd(characters, c.at);
    if (!c.address) {
      EXPECT_FALSE(end.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(end.has_value()) << c.text;
    std::string got;
    for (size_t i = c.at; i < *end; ++i) got += characters[i];
    EXPECT_EQ(got, *c.address) << c.text;
  }
}

TEST(NotionInline, InsideEmphasisConsumesMarkersWithoutFlags) {
  EXPECT_EQ(NotionInline::runs("**bold**", true), Runs{plain("bold")});
  EXPECT_EQ(NotionInline::plainText("**Transcript** of *a* \\_b\\_ `c*` & <d>"),
            "Transcript of a _b_ `c*` & <d>");
}

TEST(NotionInline, ReadBackToleratesStrayTagsReferencesAndTokens) {
  const std::vector<std::string> literals = {"L0", "L1"};
  // A number between two NULs is an index into the literals: 1 gives "L1", while 7 is out of range
  // and leaves its digit as text. The string pieces are written apart because "\01" would be read
  // as one octal escape.
  const std::vector<std::pair<std::string, Runs>> cases = {
      {"<b>a</b><i>b", {bold("a"), italic("b")}},
      {"<x>&foo; &lt;&gt;&amp;", {plain("<x>&foo; <>&")}},
      {std::string("a\0"
                   "1\0b",
                   5),
       {plain("aL1b")}},
      {std::string("a\0"
                   "7\0b",
                   5),
       {plain("a7b")}},
      {std::string("a\0b", 3), {plain("ab")}},
      {"<b", {plain("<b")}},
  };
  for (const auto& [tagged, expected] : cases) {
    EXPECT_EQ(NotionInline::readBack(tagged, literals), expected) << tagged;
  }
}

TEST(NotionInline, ParkLeavesPlainTextAlone) {
  EXPECT_EQ(NotionInline::park("a *b* c"), (NotionInline::Parked{"a *b* c", {}}));
  // The escaped star is parked without its backslash and the code span with its backticks. Each
  // leaves NUL, index, NUL behind, so with the space the text is 3 + 1 + 3 = 7 bytes.
  const auto parked = NotionInline::park("\\* `x`");
  EXPECT_EQ(parked.literals, (std::vector<std::string>{"*", "`x`"}));
  EXPECT_EQ(parked.text, std::string("\0"
                                     "0\0 \0"
                                     "1\0",
                                     7));
}

}  // namespace
}  // namespace klovi::delivery
