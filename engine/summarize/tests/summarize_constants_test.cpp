// The standard summary prompt and its derived values: the exact text's
// shape, the placeholder lines and their matcher, the token estimate and the
// section title lookup.
#include "summarize_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "klovi/platform/unicode.h"

namespace klovi::summarize {
namespace {

// Splits the prompt at its line feeds. The last line ends in one and leaves no empty entry behind,
// so 31 line feeds give 31 lines.
std::vector<std::string> promptLines() {
  std::vector<std::string> lines;
  std::string_view text = SummarizeConstants::systemPrompt;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    // The check for npos is needed for a text without a final line feed: npos + 1 wraps to 0,
    // nothing would be removed and the loop would never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// Sizes are checked together with chosen lines, so an edit anywhere in the prompt that changes its
// length fails here even if the quoted lines still match.
TEST(SummarizeConstantsTest, StandardPromptHasItsExactShape) {
  const std::string_view prompt = SummarizeConstants::systemPrompt;
  // Bytes and scalars differ by ten because characters such as the em dash take three bytes but
  // are one scalar.
  EXPECT_EQ(prompt.size(), 1651u);
  EXPECT_EQ(platform::unicode::scalarCount(prompt), 1641u);
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 31);
  EXPECT_EQ(prompt.back(), '\n');

  const std::vector<std::string> lines = promptLines();
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[0],
            "You are an assistant that turns audio transcripts into useful, scannable markdown "
            "notes for the speaker.");
  EXPECT_EQ(lines[6], "## Summary");
  EXPECT_EQ(lines[10], "### Action Items");
  EXPECT_EQ(lines[23],
            "- \"Direct quote\" \u2014 speaker (only if a quote is genuinely insightful or "
            "memorable)");
  EXPECT_EQ(lines[25], "Rules:");
  EXPECT_NE(lines[28].find("`_No substantive content detected._`"), std::string::npos);
  EXPECT_EQ(lines[30], "- No preamble, no closing remarks.");
  // The five level-3 headings are exactly the section titles, in order.
  std::vector<std::string> headings;
  for (const auto& line : lines) {
    // Drops the four characters of "### ". The level-2 "## Summary" does not match and so is not
    // among the titles.
    if (line.starts_with("### ")) headings.push_back(line.substr(4));
  }
  EXPECT_EQ(headings, std::vector<std::string>(SummarizeConstants::sectionTitles.begin(),
                                               SummarizeConstants::sectionTitles.end()));
  EXPECT_EQ(SummarizeConstants::maxTokens, 2000);
  EXPECT_EQ(SummarizeConstants::temperature, 0.2);
}

// The expected entries are the prompt's example lines between "## Summary" and "Rules:", without
// headings and blank lines. Rewording an example in the prompt means changing it here too.
TEST(SummarizeConstantsTest, PlaceholderLinesAreTheSixExampleEntries) {
  const std::vector<std::string> expected = {
      "**TL;DR:** One or two sentences capturing what was talked about or what the speaker was "
      "working through.",
      "- [ ] Owner \u2014 concrete task (include any due dates mentioned). For self-directed "
      "dictation, use \"me\" as the owner.",
      "- Decision made and rationale if stated",
      "- Question that was raised but not resolved",
      "- Brief topic with one-line context",
      "- \"Direct quote\" \u2014 speaker (only if a quote is genuinely insightful or memorable)",
  };
  EXPECT_EQ(SummarizeConstants::placeholderLines(), expected);
}

TEST(SummarizeConstantsTest, PlaceholderLinesOfOtherPrompts) {
  struct Case {
    std::string prompt;
    std::vector<std::string> lines;
  };
  // Both markers are needed, in this order and without indentation; otherwise the list is empty.
  // In the fifth row the blank line, "#x" and the indented heading are skipped, "- after" lies
  // beyond "Rules:", and the kept line retains its tab and trailing spaces.
  const Case cases[] = {
      {"no skeleton here\nRules:\n- x\n", {}},
      {"## Summary\n- a b\n- c d\n", {}},    // no Rules: line
      {"Rules:\n## Summary\n- a b\n", {}},   // Rules: only before it
      {" ## Summary\n- a b\nRules:\n", {}},  // not exact
      {"## Summary\n\t- kept  \n   \n#x\n  ### T\nRules:\n- after\n", {"\t- kept  "}},
      {"## Summary\nRules:\n", {}},
      {"## Summary\n- one\nRules:", {"- one"}},  // no final line feed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SummarizeConstants::placeholderLines(c.prompt), c.lines) << c.prompt;
  }
}

// Catches an example line that the model copied from the prompt. Real content and the headings
// must not match, or good parts of a summary would be taken for placeholders.
TEST(SummarizeConstantsTest, MatcherRecognisesEchoedPlaceholdersOnly) {
  const auto& matcher = SummarizeConstants::placeholderMatcher();
  EXPECT_FALSE(matcher.isEmpty());
  EXPECT_TRUE(matcher.matches("- Decision made and rationale if stated"));
  EXPECT_TRUE(matcher.matches("- Brief topic with one-line context"));
  EXPECT_TRUE(matcher.matches("- Question that was raised but not resolved"));
  EXPECT_FALSE(matcher.matches("- We decided to ship on Friday"));
  EXPECT_FALSE(matcher.matches("### Decisions"));
  EXPECT_FALSE(matcher.matches("## Summary"));
  // Built once: every thread sees the same object.
  const void* seen[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes its
    // own array element, so no lock is needed.
    threads.emplace_back([&seen, i] { seen[i] = &SummarizeConstants::placeholderMatcher(); });
  }
  // The addresses may be read only after all threads have been joined.
  for (auto& t : threads) t.join();
  for (const void* p : seen) EXPECT_EQ(p, &matcher);
}

// The estimate is the scalar count divided by four, rounded down, and at least 1. So 7 scalars
// give 1, 8 give 2, and empty text still gives 1.
TEST(SummarizeConstantsTest, EstimatedTokensCountsScalarsByFour) {
  struct Case {
    std::string text;
    std::int64_t tokens;
  };
  const std::string flag = "\U0001F1EB\U0001F1F7";  // one character, two scalars
  const std::string accented = "e\u0301";           // one character, two scalars
  // The last rows tell the units apart. Four flags are 8 scalars and give 2, where counting
  // characters would give 1. Eight accented letters in 16 bytes also give 2, where counting bytes
  // would give 4.
  const Case cases[] = {
      {"", 1},
      {"abc", 1},
      {"abcdefg", 1},
      {"abcdefgh", 2},
      {std::string(12000, 'x'), 3000},
      {flag + flag, 1},                                         // 4 scalars
      {flag + flag + flag + flag, 2},                           // 8 scalars, 4 characters
      {accented + accented + accented + accented, 2},           // 8 scalars
      {"\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9", 2},  // 16 bytes, 8 scalars
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SummarizeConstants::estimatedTokens(c.text), c.tokens) << c.text.size();
  }
}

// The standard prompt's spelling with a capital "Items", which is also the heading the placement
// step writes into a standard summary.
TEST(SummarizeConstantsTest, SectionTitleOfEachFill) {
  EXPECT_EQ(SummarizeConstants::sectionTitle(templates::TemplateFill::decisions), "Decisions");
  EXPECT_EQ(SummarizeConstants::sectionTitle(templates::TemplateFill::actionItems), "Action Items");
}

}  // namespace
}  // namespace klovi::summarize
