/*
 * Pins the fixed prompt for cleaning up dictated notes and the token budget that goes with a
 * note's text. The prompt is checked by size, line count and a few whole or partial lines, so an
 * accidental edit shows up at once. The budget is checked as a pure function of the text, at both
 * bounds and with characters of more than one byte.
 */
#include "cleanup_constants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/platform/unicode.h"

namespace klovi::summarize {
namespace {

// Keeps empty pieces: "a\n" gives "a" and "", and empty text gives one empty line. For the last
// line, end is npos and substr cuts the huge length to what remains.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    out.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

TEST(CleanupConstantsTest, SystemPromptIsFifteenFixedLines) {
  const std::string_view prompt = CleanupConstants::systemPrompt;
  // The sizes differ by 4 because each of the two em dashes takes three bytes in UTF-8 but is one
  // scalar.
  EXPECT_EQ(prompt.size(), 992u);
  EXPECT_EQ(platform::unicode::scalarCount(prompt), 988u);
  EXPECT_FALSE(prompt.ends_with('\n'));

  const std::vector<std::string> all = lines(prompt);
  ASSERT_EQ(all.size(), 15u);
  for (std::size_t empty : {1u, 7u, 13u}) EXPECT_EQ(all[empty], "") << empty + 1;
  EXPECT_EQ(all[0],
            "You clean up raw speech-to-text output. You receive one dictated note and return the "
            "SAME note, corrected.");
  EXPECT_EQ(all[4], "- Fix capitalization (sentence starts, proper nouns, the word \"I\").");
  EXPECT_NE(all[5].find("disfluencies \u2014 keep"), std::string::npos);
  EXPECT_NE(all[11].find("the note \u2014 it is dictated"), std::string::npos);
  EXPECT_EQ(all[14], "Output only the corrected note.");
}

TEST(CleanupConstantsTest, BudgetIsTwiceTheEstimatePlus32WithinBounds) {
  struct Case {
    std::string text;
    std::int64_t budget;
  };
  const std::vector<Case> cases = {
      {"", 96},                        // estimate at least 1
      {"abc", 96},                     // floor
      {std::string(128, 'x'), 96},     // 2*32+32 = 96 exactly
      {std::string(132, 'x'), 98},     // just above the floor
      {std::string(4000, 'x'), 2032},  // 2*1000+32
      {std::string(4064, 'x'), 2048},  // 2*1016+32 = 2064, capped
      {std::string(4100, 'x'), 2048},  // ceiling
      {std::string(100000, 'x'), 2048},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanupConstants::maxTokens(c.text), c.budget) << c.text.size() << " characters";
  }
}

TEST(CleanupConstantsTest, BudgetCountsScalarsNotBytes) {
  // 400 scalars of two bytes each: 100 estimated tokens, not 200.
  std::string accented;
  for (int i = 0; i < 400; ++i) accented += "\u00e9";
  // 400 / 4 = 100 estimated tokens and 2*100 + 32 = 232; counting the 800 bytes would give 432.
  EXPECT_EQ(CleanupConstants::maxTokens(accented), 232);
}

}  // namespace
}  // namespace klovi::summarize
