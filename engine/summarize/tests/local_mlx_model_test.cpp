/*
 * Pins which local model is picked for a transcript: its estimated tokens ask for a size, the
 * machine's memory may force a smaller one, and LLM_MODEL_OVERRIDE beats both. The estimate is
 * checked on its own too. The last test covers StructuredModelFloor, which takes the same inputs
 * but won't settle for the smallest model.
 */
#include "klovi/summarize/local_mlx_model.h"

#include <gtest/gtest.h>

#include <string>

#include "klovi/summarize/structured_model_floor.h"
#include "summarize_constants.h"

namespace klovi::summarize {
namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(LocalMLXModelTest, ChoiceFollowsTokensAndMemory) {
  struct Case {
    std::size_t chars;
    std::uint64_t memory;
    std::string_view expected;
  };
  // The steps lie at 12000 and 40000 characters, which at four to a token is 3000 and 10000
  // tokens; 11999 and 39999 still get the smaller model. Memory limits are inclusive: exactly
  // kMiddleMemory allows the 8B model, one byte less doesn't. A long transcript steps down as
  // memory shrinks, from 14B at 32 GiB to 8B at 18 and 3B at 8.
  const Case cases[] = {
      {0, 64 * kGiB, LocalMLXModel::kLlama3B},
      {11999, 64 * kGiB, LocalMLXModel::kLlama3B},
      {12000, 16 * kGiB, LocalMLXModel::kLlama8B},
      {12000, 8 * kGiB, LocalMLXModel::kLlama3B},
      {12000, LocalMLXModel::kMiddleMemory, LocalMLXModel::kLlama8B},
      {12000, LocalMLXModel::kMiddleMemory - 1, LocalMLXModel::kLlama3B},
      {40000, 32 * kGiB, LocalMLXModel::kQwen14B},
      {40000, LocalMLXModel::kLargeMemory, LocalMLXModel::kQwen14B},
      {40000, 18 * kGiB, LocalMLXModel::kLlama8B},
      {40000, 8 * kGiB, LocalMLXModel::kLlama3B},
      {39999, 64 * kGiB, LocalMLXModel::kLlama8B},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalMLXModel::choose(std::string(c.chars, 'x'), {}, c.memory), c.expected)
        << c.chars << " chars, " << c.memory << " bytes";
  }
}

TEST(LocalMLXModelTest, OverrideIsTrimmedAndWinsUnchecked) {
  EnvMap env = {{"LLM_MODEL_OVERRIDE", "  me/custom-model \n"}};
  // By the table above, this length and memory would give the 14B model.
  EXPECT_EQ(LocalMLXModel::choose(std::string(50000, 'x'), env, 64 * kGiB), "me/custom-model");
  EXPECT_EQ(LocalMLXModel::configuredModelId(env), "me/custom-model");
  EnvMap blank = {{"LLM_MODEL_OVERRIDE", " \t\n"}};
  // A blank override counts as unset, and with no transcript to measure the answer is the smallest
  // model.
  EXPECT_EQ(LocalMLXModel::configuredModelId(blank), LocalMLXModel::kLlama3B);
  EXPECT_EQ(LocalMLXModel::configuredModelId({}), LocalMLXModel::kLlama3B);
}

TEST(LocalMLXModelTest, EstimateCountsScalarsNotCharacters) {
  // The results fit four scalars to a token, rounded down but never below 1: seven letters give 1,
  // eight give 2.
  EXPECT_EQ(SummarizeConstants::estimatedTokens(""), 1);
  EXPECT_EQ(SummarizeConstants::estimatedTokens("abcdefg"), 1);
  EXPECT_EQ(SummarizeConstants::estimatedTokens("abcdefgh"), 2);
  // Four flags: eight regional-indicator scalars, four visible characters.
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  // Eight scalars give 2. Counting the 32 bytes would give 8, and counting the four visible flags
  // would give 1.
  EXPECT_EQ(SummarizeConstants::estimatedTokens(flag + flag + flag + flag), 2);
}

TEST(LocalMLXModelTest, ModelsAreListedLargestFirst) {
  EXPECT_EQ(LocalMLXModel::kAllModelIds[0], "mlx-community/Qwen2.5-14B-Instruct-4bit");
  EXPECT_EQ(LocalMLXModel::kAllModelIds[1], "mlx-community/Llama-3.1-8B-Instruct-4bit");
  EXPECT_EQ(LocalMLXModel::kAllModelIds[2], "mlx-community/Llama-3.2-3B-Instruct-4bit");
}

TEST(StructuredModelFloorTest, SmallestModelIsRaisedOrRefused) {
  using Resolution = StructuredModelFloor::Resolution;
  const std::string small = "short transcript";
  EXPECT_EQ(StructuredModelFloor::resolve("openai", small, {}, 64 * kGiB),
            Resolution::providerDefault());
  // The plain choice for so short a text is the 3B model. It is raised to 8B where memory allows,
  // and refused at 8 GiB.
  EXPECT_EQ(StructuredModelFloor::resolve("local-mlx", small, {}, 16 * kGiB),
            Resolution::model(std::string(LocalMLXModel::kLlama8B), false));
  EXPECT_EQ(StructuredModelFloor::resolve("local-mlx", small, {}, 8 * kGiB),
            Resolution::tooSmall());
  EXPECT_EQ(StructuredModelFloor::resolve("local-mlx", std::string(40000, 'x'), {}, 32 * kGiB),
            Resolution::model(std::string(LocalMLXModel::kQwen14B), false));
  // The override holds even at 8 GiB, where the same text was refused above; here the flag is
  // true, unlike for the chosen models.
  EXPECT_EQ(StructuredModelFloor::resolve("local-mlx", small, {{"LLM_MODEL_OVERRIDE", " a/b "}},
                                          8 * kGiB),
            Resolution::model("a/b", true));
}

}  // namespace
}  // namespace klovi::summarize
