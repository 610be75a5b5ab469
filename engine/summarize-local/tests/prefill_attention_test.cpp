#include "klovi/summarize_local/internal/prefill_attention.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "klovi/testing/temp_dir.h"

namespace klovi::summarize::internal {
namespace {

// The step times a prompt of `tokens` takes in steps of `step` when each
// token at depth d costs a + b * d, exactly.
std::vector<double> stepTimes(double a, double b, std::int64_t tokens, std::int64_t step) {
  std::vector<double> out;
  for (std::int64_t depth = 0; depth < tokens; depth += step) {
    double seconds = 0;
    for (std::int64_t t = depth; t < std::min(depth + step, tokens); ++t) seconds += a + b * t;
    out.push_back(seconds);
  }
  return out;
}

TEST(PrefillAttentionTest, TheLineComesBackFromTheStepTimes) {
  struct Case {
    double a, b;
    std::int64_t tokens, step;
  };
  const Case cases[] = {
      {2e-3, 1e-7, 14305, 512},  // a one-hour transcript, a short last step
      {4e-3, 0, 4096, 512},      // depth costs nothing: exactly eight steps
      {1e-3, 4e-7, 8193, 1024},  // a last step of one token
      {5e-3, -1e-8, 6000, 256},  // a slightly falling line stays what it is
  };
  for (const Case& c : cases) {
    std::vector<double> times = stepTimes(c.a, c.b, c.tokens, c.step);
    // The first step also pays for the context's first use: it is left out.
    times[0] *= 5;
    const std::optional<PrefillLine> line = fitPrefillLine(times, c.tokens, c.step);
    ASSERT_TRUE(line.has_value()) << c.tokens;
    EXPECT_NEAR(line->fixedSeconds, c.a, 1e-9 + std::abs(c.a) * 1e-6) << c.tokens;
    EXPECT_NEAR(line->secondsPerDepthToken, c.b, 1e-13 + std::abs(c.b) * 1e-6) << c.tokens;
    const std::vector<double> exact = stepTimes(c.a, c.b, c.tokens, c.step);
    double whole = 0;
    for (double t : exact) whole += t;
    EXPECT_NEAR(predictedSeconds(*line, c.tokens), whole, whole * 1e-6) << c.tokens;
  }
}

TEST(PrefillAttentionTest, TooFewStepsOrBrokenTimesGiveNoLine) {
  const std::vector<double> seven = stepTimes(1e-3, 1e-7, 7 * 512, 512);
  EXPECT_FALSE(fitPrefillLine(seven, 7 * 512, 512).has_value());
  const std::vector<double> eight = stepTimes(1e-3, 1e-7, 8 * 512, 512);
  EXPECT_TRUE(fitPrefillLine(eight, 8 * 512, 512).has_value());
  EXPECT_FALSE(fitPrefillLine(eight, 8 * 512, 0).has_value());
  // More steps than the prompt holds: the times belong to another prompt.
  EXPECT_FALSE(fitPrefillLine(eight, 6 * 512, 512).has_value());
  for (double broken : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
    std::vector<double> times = eight;
    times[3] = broken;
    EXPECT_FALSE(fitPrefillLine(times, 8 * 512, 512).has_value()) << broken;
  }
}

TEST(PrefillAttentionTest, EachFormIsTriedOnceThenThePredictedFasterOneIsTaken) {
  // Plain costs less per token at depth 0, flash grows less with depth:
  // the lines cross at 10,000 tokens of depth (2e-3 + 1e-7 d = 3e-3 + 0 d),
  // so flash wins whole prompts from about 20,000 tokens on.
  const PrefillLine plain{2e-3, 1e-7};
  const PrefillLine flash{3e-3, 0};
  struct Case {
    AttentionRecord record;
    std::int64_t tokens;
    AttentionForm expected;
  };
  const Case cases[] = {
      {{}, 4095, AttentionForm::automatic},  // too short to measure
      {{}, 4096, AttentionForm::flash},      // llama.cpp's own choice first
      {{std::nullopt, flash}, 14305, AttentionForm::plain},
      {{plain, std::nullopt}, 14305, AttentionForm::flash},
      {{std::nullopt, flash}, 300, AttentionForm::automatic},
      {{plain, flash}, 300, AttentionForm::plain},  // both known: any length
      {{plain, flash}, 14305, AttentionForm::plain},
      {{plain, flash}, 25000, AttentionForm::flash},
      {{flash, flash}, 14305, AttentionForm::flash},  // a tie
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseAttention(c.record, c.tokens, 512), c.expected) << c.tokens;
  }
}

TEST(PrefillAttentionTest, TheRecordFileKeepsEveryShapeAndFormAndSurvivesGarbage) {
  testing::TempDir dir;
  const std::string path = dir / "cache/huggingface/.klovi-llm-prefill.json";
  platform::FileSystem& fs = platform::FileSystem::posix();
  EXPECT_EQ(readAttentionRecord(fs, path, "a"), AttentionRecord{});

  // The folder is made on the first write.
  ASSERT_TRUE(writeAttentionLine(fs, path, "a", AttentionForm::flash, {3e-3, 2e-8}).has_value());
  ASSERT_TRUE(writeAttentionLine(fs, path, "a", AttentionForm::plain, {2e-3, 1e-7}).has_value());
  ASSERT_TRUE(writeAttentionLine(fs, path, "b", AttentionForm::plain, {9e-3, 0}).has_value());
  ASSERT_TRUE(
      writeAttentionLine(fs, path, "b", AttentionForm::automatic, {1, 1}).has_value());  // ignored
  // The latest line of a form replaces the one before.
  ASSERT_TRUE(writeAttentionLine(fs, path, "a", AttentionForm::flash, {4e-3, 0}).has_value());
  EXPECT_EQ(readAttentionRecord(fs, path, "a"),
            (AttentionRecord{PrefillLine{2e-3, 1e-7}, PrefillLine{4e-3, 0}}));
  EXPECT_EQ(readAttentionRecord(fs, path, "b"), (AttentionRecord{PrefillLine{9e-3, 0}, {}}));
  EXPECT_EQ(readAttentionRecord(fs, path, "c"), AttentionRecord{});

  // A form with a field missing or not a number is unknown; the rest stays.
  std::ofstream(path) << R"({"models": {"a": {"plain": {"fixedSeconds": 1},)"
                      << R"( "flash": {"fixedSeconds": 2, "secondsPerDepthToken": 0.5}},)"
                      << R"( "b": {"plain": {"fixedSeconds": "x", "secondsPerDepthToken": 1}}},)"
                      << R"( "other": true})";
  EXPECT_EQ(readAttentionRecord(fs, path, "a"), (AttentionRecord{{}, PrefillLine{2, 0.5}}));
  EXPECT_EQ(readAttentionRecord(fs, path, "b"), AttentionRecord{});

  // A file that does not parse counts as empty and is replaced whole.
  std::ofstream(path) << "{\"models\": {\"a\": ";
  EXPECT_EQ(readAttentionRecord(fs, path, "a"), AttentionRecord{});
  ASSERT_TRUE(writeAttentionLine(fs, path, "b", AttentionForm::flash, {1e-3, 0}).has_value());
  EXPECT_EQ(readAttentionRecord(fs, path, "b"), (AttentionRecord{{}, PrefillLine{1e-3, 0}}));
  EXPECT_EQ(readAttentionRecord(fs, path, "a"), AttentionRecord{});

  // A line JSON cannot hold is refused, and the file stays as it was.
  EXPECT_FALSE(writeAttentionLine(fs, path, "b", AttentionForm::plain,
                                  {std::numeric_limits<double>::infinity(), 0})
                   .has_value());
  EXPECT_EQ(readAttentionRecord(fs, path, "b"), (AttentionRecord{{}, PrefillLine{1e-3, 0}}));
}

}  // namespace
}  // namespace klovi::summarize::internal
