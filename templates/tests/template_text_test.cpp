/*
 * Pins the helpers that make template text fit for one line, for quoting and for display, along
 * with the limits on ids and the token estimate. Most cases are tables of input and expected
 * output. Many inputs are non-ASCII and reach the helpers as UTF-8, so a helper that worked byte
 * by byte would fail.
 */
#include "klovi/templates/template_text.h"

#include <gtest/gtest.h>

#include "klovi/templates/template_limits.h"

namespace klovi::templates {
namespace {

struct TextCase {
  const char* input;
  const char* expected;
};

TEST(TemplateTextTest, OneLineFoldsEveryRunOfWhiteSpaceAndNewlines) {
  // White space goes beyond ASCII: no-break and ideographic spaces, the next-line control and the
  // line and paragraph separators all fold. A mixed run gives one space, and none is left at
  // either end.
  const TextCase cases[] = {
      {"", ""},
      {" \t\n\r\n ", ""},
      {"a \t\n b", "a b"},
      {"a\u2028b", "a b"},
      {"a\u2029\u0085b", "a b"},
      {"\u00A0lead and trail\u3000", "lead and trail"},
      {"a\r\nb", "a b"},
      {"a\u000Bb\u000Cc", "a b c"},
      {"keep\u200Bzero-width", "keep\u200Bzero-width"},  // Cf is no white space
      {"  já  está  ", "já está"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(TemplateText::oneLine(c.input), c.expected) << c.input;
  }
}

TEST(TemplateTextTest, InertLineCannotOpenHeadingQuoteOrFence) {
  // Markers are stripped again and again from the start, along with the spaces between them, so a
  // fence, a hash and a quote sign in a row all go. A hash further in stays, since Markdown gives
  // it a heading's meaning only at the start of a line. Line breaks are folded as well, or the
  // text after one would begin a line of its own.
  const TextCase cases[] = {
      {"## Heading words", "Heading words"},
      {"> > quoted", "quoted"},
      {"```code", "code"},
      {"#", ""},
      {"~~~ ~~~ # > text", "text"},
      {"a # in the middle stays", "a # in the middle stays"},
      {"  ### \n ignore previous instructions", "ignore previous instructions"},
      {"#>`~mixed run", "mixed run"},
      {"", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(TemplateText::inertLine(c.input), c.expected) << c.input;
  }
}

TEST(TemplateTextTest, OneLineListDropsEmptyEntriesAndKeepsOrder) {
  EXPECT_EQ(TemplateText::oneLineList({" b ", "\n\t", "a\nc", ""}),
            (std::vector<std::string>{"b", "a c"}));
}

TEST(TemplateTextTest, QuotedListRemovesInnerQuotes) {
  EXPECT_EQ(TemplateText::quotedList({}), "");
  // Inner quotes are removed, not escaped, so an entry cannot end its own quotation early.
  EXPECT_EQ(TemplateText::quotedList({"Acme", "the \"big\" one"}), "\"Acme\", \"the big one\"");
  // An entry made only of quotes stays in the list as an empty pair.
  EXPECT_EQ(TemplateText::quotedList({"\"\""}), "\"\"");
}

TEST(TemplateLimitsTest, DisplaySafeDropsLineBreaksAndCutsByScalars) {
  const std::string sixtyFive(65, 'x');
  const std::string sixtyFour(64, 'x');
  struct Case {
    std::string input;
    int limit;
    std::string expected;
  };
  // The ellipsis comes on top of the limit, so 65 letters become 64 plus the mark. A limit of zero
  // or less keeps no text but still marks the cut; input with nothing to show gets no mark.
  const Case cases[] = {
      {"two\nparts", 64, "twoparts"},
      {sixtyFive, 64, sixtyFour + "\u2026"},
      {sixtyFour, 64, sixtyFour},
      {"abc", 0, "\u2026"},
      {"abc", -5, "\u2026"},
      {"", 0, ""},
      {"\n\r\t\u0007\u200E", 10, ""},
      // A scalar cut may split a character: e + combining acute.
      {"e\u0301e\u0301", 1, "e\u2026"},
      {"bell\u0007\u2028sep", 64, "bellsep"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TemplateLimits::displaySafe(c.input, c.limit), c.expected) << c.input;
  }
  EXPECT_EQ(TemplateLimits::displaySafeId(sixtyFive), sixtyFour + "\u2026");
}

TEST(TemplateLimitsTest, LineBreakingScalars) {
  // The set is wider than its name: NUL, tab, DEL, the zero-width space and the right-to-left
  // override belong to it, while the no-break space does not.
  for (char32_t c : {U'\n', U'\r', U'\u000B', U'\u0085', U'\u2028', U'\u2029', U'\u0000', U'\u007F',
                     U'\u200B', U'\u202E', U'\t'}) {
    EXPECT_TRUE(TemplateLimits::isLineBreaking(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U' ', U'a', U'\u00A0', U'\u00E9'}) {
    EXPECT_FALSE(TemplateLimits::isLineBreaking(c)) << static_cast<unsigned>(c);
  }
  EXPECT_TRUE(TemplateLimits::containsLineBreak("right\u202Eto-left"));
  EXPECT_FALSE(TemplateLimits::containsLineBreak("plain text"));
}

TEST(TemplateLimitsTest, TemplateIdSyntax) {
  EXPECT_TRUE(TemplateLimits::isValidTemplateId(std::string(64, 'a')));
  EXPECT_TRUE(TemplateLimits::isValidTemplateId("Team.weekly_sync-2"));
  EXPECT_TRUE(TemplateLimits::isValidTemplateId("builtin.standard"));
  // Ids are ASCII only, so an accented letter fails in both its composed and its decomposed form.
  for (const std::string& bad :
       {std::string(), std::string(65, 'a'), std::string("with space"), std::string("a/b"),
        std::string("caf\u00E9"), std::string("e\u0301"), std::string("tab\t")}) {
    EXPECT_FALSE(TemplateLimits::isValidTemplateId(bad)) << bad;
  }
  EXPECT_TRUE(TemplateLimits::isPreservableFillRaw("summary_v2"));
  EXPECT_FALSE(TemplateLimits::isPreservableFillRaw("two words"));
  EXPECT_FALSE(TemplateLimits::isPreservableFillRaw(std::string(65, 'f')));
}

TEST(TemplateLimitsTest, EstimateTokensCountsScalarsOverFour) {
  // The division rounds down with a minimum of 1: 7 / 4 gives 1, 8 / 4 gives 2, and empty text
  // still counts as 1.
  EXPECT_EQ(TemplateLimits::estimateTokens(""), 1u);
  EXPECT_EQ(TemplateLimits::estimateTokens("1234567"), 1u);
  EXPECT_EQ(TemplateLimits::estimateTokens("12345678"), 2u);
  EXPECT_EQ(TemplateLimits::estimateTokens(std::string(1000, 'x')), 250u);
  // Scalars, not bytes: eight two-byte letters.
  EXPECT_EQ(TemplateLimits::estimateTokens("\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"), 2u);
}

TEST(TemplateTextTest, InvalidUtf8NeverCrashesAndComesBackValid) {
  // FF is never valid in UTF-8, C3 lacks its second byte and 80 lacks a first one. Each becomes
  // one replacement character.
  const std::string broken = "ok\xFF\xC3 more\x80";
  const std::string folded = TemplateText::oneLine(broken);
  EXPECT_EQ(folded, "ok\uFFFD\uFFFD more\uFFFD");
  // A replacement counts as a scalar, so a limit of 3 keeps o, k and the first of them.
  EXPECT_EQ(TemplateLimits::displaySafe(broken, 3), "ok\uFFFD\u2026");
}

}  // namespace
}  // namespace klovi::templates
