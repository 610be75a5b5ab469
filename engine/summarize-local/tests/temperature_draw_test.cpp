#include "klovi/summarize_local/internal/temperature_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace klovi::summarize::internal {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// How often each token is drawn in `draws` draws.
std::vector<int> counts(const std::vector<float>& logits, float temperature, int draws,
                        std::uint32_t seed = 5) {
  TemperatureDraw draw(temperature, seed);
  std::vector<int> out(logits.size());
  for (int i = 0; i < draws; ++i) {
    const std::int32_t token = draw.draw(logits);
    EXPECT_GE(token, 0);
    EXPECT_LT(token, static_cast<std::int32_t>(logits.size()));
    if (token >= 0 && token < static_cast<std::int32_t>(logits.size())) ++out[token];
  }
  return out;
}

// softmax(logits / temperature), in double.
std::vector<double> expected(const std::vector<float>& logits, float temperature) {
  double top = -kInf;
  for (float l : logits) top = std::max(top, static_cast<double>(l));
  std::vector<double> p;
  double sum = 0;
  for (float l : logits) {
    p.push_back(std::exp((l - top) / temperature));
    sum += p.back();
  }
  for (double& x : p) x /= sum;
  return p;
}

// Each token's count within five standard deviations of its expectation.
void expectDrawnAsTheDistribution(const std::vector<float>& logits, float temperature, int draws) {
  const std::vector<int> got = counts(logits, temperature, draws);
  const std::vector<double> p = expected(logits, temperature);
  for (std::size_t i = 0; i < logits.size(); ++i) {
    const double mean = p[i] * draws;
    const double sd = std::sqrt(mean * (1 - p[i]));
    EXPECT_NEAR(got[i], mean, 5 * sd + 1) << "token " << i << " of " << logits.size();
  }
}

TEST(TemperatureDrawTest, DrawsAsSoftmaxOverTheTemperature) {
  struct Case {
    const char* what;
    std::vector<float> logits;
    float temperature;
  };
  std::vector<Case> cases = {
      {"one token", {3.0f}, 0.6f},
      {"fewer tokens than a vector", {0.0f, 1.0f, -0.5f}, 0.6f},
      {"a vector and a rest", {2.0f, 1.5f, 0.0f, -1.0f, 0.5f, 1.9f}, 1.0f},
      {"large logits", {800.0f, 799.5f, 799.0f, 700.0f}, 0.6f},
      {"high temperature", {0.0f, 1.0f, 2.0f, 3.0f}, 5.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectDrawnAsTheDistribution(c.logits, c.temperature, 40000);
  }
}

// Weights that are each off by a few percent would pass the test above:
// over many tokens spread across every rounding of the exponent, the
// counts stay within a chi-square bound that such errors would break.
TEST(TemperatureDrawTest, ManyTokensFollowTheDistributionAsAWhole) {
  std::vector<float> logits(256);
  for (std::size_t i = 0; i < logits.size(); ++i) logits[i] = -3.0f * i / 255.0f;
  const int draws = 512000;
  const std::vector<int> got = counts(logits, 0.6f, draws);
  const std::vector<double> p = expected(logits, 0.6f);
  double chiSquare = 0;
  for (std::size_t i = 0; i < logits.size(); ++i) {
    const double mean = p[i] * draws;
    chiSquare += (got[i] - mean) * (got[i] - mean) / mean;
  }
  const double freedom = static_cast<double>(logits.size() - 1);
  EXPECT_LT(chiSquare, freedom + 6 * std::sqrt(2 * freedom));
}

// A vocabulary of many blocks whose likely tokens lie in different blocks,
// near block edges and in the last, short block: the walk over the block
// sums and then within a block finds each of them as often as it weighs.
TEST(TemperatureDrawTest, LikelyTokensAcrossAWholeVocabularyAreFoundInTheirBlocks) {
  std::vector<float> logits(5003);
  std::mt19937 random(9);
  std::uniform_real_distribution<float> low(-8.0f, -3.0f);
  for (float& l : logits) l = low(random);
  const std::vector<std::size_t> likely = {0, 1023, 1024, 2047, 3001, 5002};
  for (std::size_t i = 0; i < likely.size(); ++i) logits[likely[i]] = 2.0f + 0.3f * i;
  const int draws = 30000;
  const std::vector<int> got = counts(logits, 0.6f, draws);
  const std::vector<double> p = expected(logits, 0.6f);
  double restExpected = 1;
  int restGot = draws;
  for (std::size_t token : likely) {
    const double mean = p[token] * draws;
    EXPECT_NEAR(got[token], mean, 5 * std::sqrt(mean) + 1) << "token " << token;
    restExpected -= p[token];
    restGot -= got[token];
  }
  EXPECT_NEAR(restGot, restExpected * draws, 5 * std::sqrt(restExpected * draws) + 1);
}

TEST(TemperatureDrawTest, MaskedAndBrokenLogits) {
  // -inf is never drawn, wherever it stands.
  std::vector<float> masked(2051, -kInf);
  masked[7] = 0.0f;
  masked[2050] = 0.0f;
  const std::vector<int> got = counts(masked, 0.6f, 4000);
  EXPECT_EQ(got[7] + got[2050], 4000);
  EXPECT_GT(got[7], 1700);
  EXPECT_GT(got[2050], 1700);
  // Far below the top (weights below a normal float) is as good as masked.
  EXPECT_EQ(counts({0.0f, -200.0f, -1e30f}, 0.6f, 2000)[0], 2000);
  // Nothing finite to weigh: the first of the largest.
  EXPECT_EQ(TemperatureDraw(0.6f, 1).draw(std::vector<float>(9, -kInf)), 0);
  EXPECT_EQ(TemperatureDraw(0.6f, 1).draw(std::vector<float>{0.0f, kInf, 1.0f, kInf}), 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::int32_t withNan = TemperatureDraw(0.6f, 1).draw(std::vector<float>{0.0f, nan, 9.0f});
  EXPECT_TRUE(withNan >= 0 && withNan < 3);
}

TEST(TemperatureDrawTest, TheSameSeedDrawsTheSameTokens) {
  std::vector<float> logits(300);
  for (std::size_t i = 0; i < logits.size(); ++i) logits[i] = std::sin(0.1f * i);
  auto run = [&](std::uint32_t seed) {
    TemperatureDraw draw(0.6f, seed);
    std::vector<std::int32_t> tokens;
    for (int i = 0; i < 64; ++i) tokens.push_back(draw.draw(logits));
    return tokens;
  };
  EXPECT_EQ(run(11), run(11));
  EXPECT_NE(run(11), run(12));
}

}  // namespace
}  // namespace klovi::summarize::internal
