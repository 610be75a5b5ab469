/*
 * Pins the cleaning functions to exact output bytes, writing non-ASCII characters as UTF-8
 * escapes. Two parameterised suites feed tables of cases to line and escapeMarkdown, and the plain
 * tests cover the functions that add a fixed limit, an absent result or escaping on top. A line is
 * folded, then stripped of control and format characters, then cut, and the expected strings
 * depend on that order.
 */
#include <gtest/gtest.h>

#include <string>

#include "structured_sanitize.h"

namespace klovi::structured {
namespace {

namespace sanitize = StructuredSanitize;

// The limit is signed so that a case can pass a negative one. The name becomes part of the test's
// name, so it must be unique within the table and use characters googletest accepts there.
struct LineCase {
  const char* name;
  std::string text;
  std::int64_t limit;
  std::string expected;
};

class SanitizeLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(SanitizeLineTest, FoldsCleansAndCuts) {
  EXPECT_EQ(sanitize::line(GetParam().text, GetParam().limit), GetParam().expected);
}

// The ellipsis comes on top of the limit: "abcdef" cut at 5 keeps five scalars and adds U+2026,
// six in all. Some literals are split in two because a hex escape takes in each hex digit that
// follows, so "\x01b" would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, SanitizeLineTest,
    testing::Values(LineCase{"FoldsRunsOfSpaceAndBreaks", "  a \t\n\n b\r\nc\xE2\x80\xA8 ", 100,
                             "a b c"},
                    LineCase{"RemovesControlAndFormat",
                             "a\x01"
                             "b\xE2\x80\x8B"
                             "c\xC2\x85",
                             100, "abc"},
                    LineCase{"ExactlyAtLimitIsWhole", "abcde", 5, "abcde"},
                    LineCase{"OverLimitGetsEllipsis", "abcdef", 5, "abcde\xE2\x80\xA6"},
                    // Scalars, not characters: e + combining acute is two scalars.
                    LineCase{"CountsScalars",
                             "e\xCC\x81"
                             "e\xCC\x81",
                             3,
                             "e\xCC\x81"
                             "e\xE2\x80\xA6"},
                    LineCase{"NegativeLimitIsZero", "abc", -4, "\xE2\x80\xA6"},
                    LineCase{"ZeroLimitOfEmptyIsEmpty", "", 0, ""},
                    LineCase{"IllFormedBytesReadAsReplacement", "a\xFF", 10, "a\xEF\xBF\xBD"},
                    LineCase{"OnlyBlankBecomesEmpty", " \n\t ", 10, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StructuredSanitize, LineWithoutLimitNeverCuts) {
  const std::string longText(5000, 'a');
  EXPECT_EQ(sanitize::line(longText), longText);
  EXPECT_EQ(sanitize::line(" x\ny "), "x y");
}

TEST(StructuredSanitize, ShortLineCutsAfterSixtyFourScalars) {
  EXPECT_EQ(sanitize::shortLine(std::string(64, 'h')), std::string(64, 'h'));
  EXPECT_EQ(sanitize::shortLine(std::string(70, 'h')), std::string(64, 'h') + "\xE2\x80\xA6");
  EXPECT_EQ(sanitize::shortLine("*Next* _steps_"), "*Next* _steps_");
}

// Emptiness is judged after cleaning. In " \n\x01 " trimming leaves just the control character,
// its removal leaves nothing, and the result is absent rather than an empty string.
TEST(StructuredSanitize, OptionalLineMakesEmptyAbsent) {
  EXPECT_EQ(sanitize::optionalLine(std::nullopt), std::nullopt);
  EXPECT_EQ(sanitize::optionalLine(std::string(" \n\x01 ")), std::nullopt);
  EXPECT_EQ(sanitize::optionalLine(std::string(" Dana\n")), std::optional<std::string>("Dana"));
  EXPECT_EQ(sanitize::optionalLine(std::string("Dana Smith"), 4),
            std::optional<std::string>("Dana\xE2\x80\xA6"));
  EXPECT_EQ(sanitize::optionalLine(std::string("\x02"), 4), std::nullopt);
}

struct EscapeCase {
  const char* name;
  std::string text;
  std::string expected;
};

class EscapeMarkdownTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeMarkdownTest, PutsBackslashBeforeSpecialsOnly) {
  EXPECT_EQ(sanitize::escapeMarkdown(GetParam().text), GetParam().expected);
}

// Escaping is not idempotent: in a\*b the existing backslash is doubled and the star gets its own,
// giving three backslashes, so text must pass through once. Characters that matter to Markdown
// mainly at the start of a line or in tables, such as # and |, stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeMarkdownTest,
    testing::Values(EscapeCase{"AllThirteen", R"(\`*_[]()<>&!~)", R"(\\\`\*\_\[\]\(\)\<\>\&\!\~)"},
                    EscapeCase{"LinkAndImage", "![x](javascript:alert(1))",
                               R"(\!\[x\]\(javascript:alert\(1\)\))"},
                    EscapeCase{"HtmlTag", "<script>a&b</script>", R"(\<script\>a\&b\</script\>)"},
                    EscapeCase{"ExistingBackslashDoubles", R"(a\*b)", R"(a\\\*b)"},
                    EscapeCase{"HeadingTableListPlusDigitsUntouched", "# 1. a|b - c + d",
                               "# 1. a|b - c + d"},
                    // A special followed by a combining mark is still escaped.
                    EscapeCase{"SpecialWithCombiningMark", "*\xCC\x81", "\\*\xCC\x81"},
                    EscapeCase{"NonAsciiAndBadBytesCopied", "\xC3\xA9\xFF_", "\xC3\xA9\xFF\\_"},
                    EscapeCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StructuredSanitize, MarkdownTextCleansThenEscapes) {
  EXPECT_EQ(sanitize::markdownText("  **Ship**\n\tit_now"), R"(\*\*Ship\*\* it\_now)");
  // Folding comes before the removal of control characters, so a space
  // that stood before one is not trimmed.
  EXPECT_EQ(sanitize::markdownText("a \x01"), "a ");
  // Each star turns into two bytes, so 600 shows that nothing was cut before or after escaping.
  const std::string longText(300, '*');
  EXPECT_EQ(sanitize::markdownText(longText).size(), 600u);
}

}  // namespace
}  // namespace klovi::structured
