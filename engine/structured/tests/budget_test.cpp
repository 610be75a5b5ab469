/*
 * Checks the token arithmetic of the output budget and the fixed set of engine speaker labels. The
 * estimate is a quarter of the character count, and the budget is an eighth of it held between
 * 1200 and 2400, both rounded down. Texts are measured in user-perceived characters, so neither
 * bytes nor scalars may change the result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "klovi/structured/structured_output_budget.h"
#include "structured_limits.h"

namespace klovi::structured {
namespace {

namespace Budget = StructuredOutputBudget;

TEST(StructuredOutputBudget, EstimatedTokensIsAQuarterButAtLeastOne) {
  // 7 divided by 4 is rounded down to 1; zero and negative counts are raised to 1.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 1}, {3, 1},       {7, 1},
                                                         {8, 2}, {4000, 1000}, {-12, 1}};
  for (const auto& [characters, expected] : cases) {
    EXPECT_EQ(Budget::estimatedTokens(characters), expected) << characters;
  }
}

TEST(StructuredOutputBudget, BudgetIsHeldBetweenTheBounds) {
  // The lower bound stops applying after 9600 characters: 9608 / 8 = 1201. Just below the upper
  // bound 19199 / 8 rounds down to 2399.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {-5, 1200},    {0, 1200},     {9599, 1200},  {9600, 1200},   {9608, 1201},
      {12000, 1500}, {19199, 2399}, {19200, 2400}, {500000, 2400},
  };
  for (const auto& [characters, expected] : cases) {
    EXPECT_EQ(Budget::tokens(characters), expected) << characters;
  }
}

TEST(StructuredOutputBudget, TranscriptIsMeasuredInUserPerceivedCharacters) {
  // 12000 characters of "e" + combining acute (24000 scalars, 36000 bytes).
  std::string accented;
  for (int i = 0; i < 12000; ++i) accented += "e\u0301";
  EXPECT_EQ(Budget::tokens(accented), 1500);
  // 10000 thumbs-up emoji with a skin-tone modifier: 2 scalars, 8 bytes each.
  std::string emoji;
  for (int i = 0; i < 10000; ++i) emoji += "\U0001F44D\U0001F3FD";
  // 10000 / 8 = 1250; counting the 20000 scalars would reach the upper bound of 2400 instead.
  EXPECT_EQ(Budget::tokens(emoji), 1250);
  EXPECT_EQ(Budget::tokens(std::string(19200, 'x')), 2400);
  EXPECT_EQ(Budget::tokens(std::string()), 1200);
}

TEST(StructuredLimits, EngineSpeakerLabelsAreTheTwoTrackWords) {
  EXPECT_EQ(StructuredLimits::engineSpeakerLabels(), (std::set<std::string>{"me", "others"}));
  // Equal addresses show that both calls return the same object, not a fresh set.
  EXPECT_EQ(&StructuredLimits::engineSpeakerLabels(), &StructuredLimits::engineSpeakerLabels());
}

}  // namespace
}  // namespace klovi::structured
