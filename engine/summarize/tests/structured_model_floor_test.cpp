// The extraction model floor: which model structured extraction asks for,
// by provider, override, transcript size and installed memory.
#include "klovi/summarize/structured_model_floor.h"

#include <gtest/gtest.h>

#include <string>

namespace klovi::summarize {
namespace {

using Resolution = StructuredModelFloor::Resolution;

// The ull suffix makes the whole product 64-bit. Multiples such as 64 * kGiB do not fit in 32
// bits.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
// 15 * 1,073,741,824 bytes. The floor is inclusive: this amount still gets the 8B model, and one
// byte less gives tooSmall.
constexpr std::uint64_t kFloorMemory = 16'106'127'360ull;  // 15 GiB
// The one id of the three that is not qualified. It can still be used through an override, but is
// then marked as below the floor.
const std::string k3B = "mlx-community/Llama-3.2-3B-Instruct-4bit";
const std::string k8B = "mlx-community/Llama-3.1-8B-Instruct-4bit";
const std::string k14B = "mlx-community/Qwen2.5-14B-Instruct-4bit";

// Each row sets all four inputs of resolve(), so a row fails by itself and its name says which
// rule broke.
TEST(StructuredModelFloorTest, ResolvesByProviderOverrideAndMachine) {
  struct Case {
    const char* name;
    std::string provider;
    EnvMap env;
    std::string transcript;
    std::uint64_t memory;
    Resolution expected;
  };
  const std::string few = "We agreed to ship on Friday. Ana owns the release notes.";
  const std::string longText(40000, 'x');  // 10,000 tokens
  const EnvMap override3B = {{"LLM_MODEL_OVERRIDE", k3B}};
  // The rows show the order of the rules. A provider name other than exactly "local-mlx" ends the
  // decision at once, ignoring override and memory. Next comes the trimmed override, which wins
  // even on 1 GiB; a blank one counts as unset. Only then do memory and length matter: the
  // 10,000-token transcript gets 14B on 32 GiB, falls back to 8B on 16 GiB, and is refused on 8
  // GiB.
  const Case cases[] = {
      {"cloud provider", "openai", override3B, few, 1 * kGiB, Resolution::providerDefault()},
      {"anthropic", "anthropic", {}, few, 64 * kGiB, Resolution::providerDefault()},
      {"empty name", "", {}, few, 64 * kGiB, Resolution::providerDefault()},
      {"capital letter", "Local-mlx", {}, few, 1 * kGiB, Resolution::providerDefault()},
      {"override trimmed, qualified",
       "local-mlx",
       {{"LLM_MODEL_OVERRIDE", "  " + k14B + " \n"}},
       few,
       1 * kGiB,
       Resolution::model(k14B, false)},
      {"override below the floor is used, marked", "local-mlx", override3B, few, 1 * kGiB,
       Resolution::model(k3B, true)},
      {"unknown override is below the floor",
       "local-mlx",
       {{"LLM_MODEL_OVERRIDE", "me/mine"}},
       few,
       64 * kGiB,
       Resolution::model("me/mine", true)},
      {"blank override, 16 GiB",
       "local-mlx",
       {{"LLM_MODEL_OVERRIDE", "   "}},
       few,
       16 * kGiB,
       Resolution::model(k8B, false)},
      {"exactly 15 GiB", "local-mlx", {}, few, kFloorMemory, Resolution::model(k8B, false)},
      {"one byte short", "local-mlx", {}, few, kFloorMemory - 1, Resolution::tooSmall()},
      {"long transcript on 8 GiB", "local-mlx", {}, longText, 8 * kGiB, Resolution::tooSmall()},
      {"long transcript on 32 GiB",
       "local-mlx",
       {},
       longText,
       32 * kGiB,
       Resolution::model(k14B, false)},
      {"long transcript on 16 GiB",
       "local-mlx",
       {},
       longText,
       16 * kGiB,
       Resolution::model(k8B, false)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StructuredModelFloor::resolve(c.provider, c.transcript, c.env, c.memory), c.expected)
        << c.name;
  }
}

// Checks the reads that callers use in place of the kind: model id, floor mark and permission to
// extract.
TEST(StructuredModelFloorTest, DerivedReads) {
  // Being below the floor is a mark and not a refusal, so extraction is still allowed. Among the
  // three kinds only tooSmall forbids it.
  const Resolution below = Resolution::model(k3B, true);
  EXPECT_EQ(below.kind(), Resolution::Kind::model);
  EXPECT_EQ(below.modelId(), k3B);
  EXPECT_TRUE(below.belowFloor());
  EXPECT_TRUE(below.allowsExtraction());

  EXPECT_FALSE(Resolution::model(k8B, false).belowFloor());
  EXPECT_FALSE(Resolution::providerDefault().modelId());
  EXPECT_FALSE(Resolution::providerDefault().belowFloor());
  EXPECT_TRUE(Resolution::providerDefault().allowsExtraction());
  EXPECT_FALSE(Resolution::tooSmall().modelId());
  EXPECT_FALSE(Resolution::tooSmall().belowFloor());
  EXPECT_FALSE(Resolution::tooSmall().allowsExtraction());

  // Equality takes in the mark, the id and the kind. A model resolution with an empty id stays a
  // model resolution and does not turn into providerDefault.
  EXPECT_NE(Resolution::model(k8B, false), Resolution::model(k8B, true));
  EXPECT_NE(Resolution::model(k8B, false), Resolution::model(k14B, false));
  EXPECT_NE(Resolution::providerDefault(), Resolution::tooSmall());
  EXPECT_NE(Resolution::model("", false), Resolution::providerDefault());
}

// The size is checked next to the members, so adding a model to the set fails here until the test
// is changed with it. The 3B id must stay out, or the overrides that use it would lose their mark.
TEST(StructuredModelFloorTest, QualifiedModelsAreTheEightAndFourteenB) {
  const auto& qualified = StructuredModelFloor::qualifiedModels();
  EXPECT_EQ(qualified.size(), 2u);
  EXPECT_TRUE(qualified.contains(k8B));
  EXPECT_TRUE(qualified.contains(k14B));
  EXPECT_FALSE(qualified.contains(k3B));
}

}  // namespace
}  // namespace klovi::summarize
