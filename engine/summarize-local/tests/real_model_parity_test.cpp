// The on-device runner on a real trained model (a 260K-parameter story
// model kept beside the project, not in it): with greedy sampling it must
// pick exactly the tokens llama.cpp's own loop picks for the same prompt.
// Skipped where the model is not there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "klovi/summarize_local/internal/llama_container.h"
#include "plain_greedy_loop.h"

namespace klovi::summarize::internal {
namespace {

constexpr std::int32_t kBudget = 96;
constexpr std::int32_t kThreads = 2;

class RealModelParityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = std::string(KLOVI_SHARED_MODELS_DIR) + "/stories260K.gguf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no real model at " << path;
    auto loaded = LlamaContainer::loadFile(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    container_.emplace(std::move(*loaded));
  }

  static GenerationSettings greedy() {
    GenerationSettings settings;
    settings.temperature = 0.0f;  // keeps only the most likely token
    settings.seed = 1;
    settings.threads = kThreads;
    return settings;
  }

  void expectSame(const std::expected<Generation, LLMRunnerError>& runner,
                  const testing::PlainGeneration& plain) {
    ASSERT_TRUE(runner.has_value()) << runner.error().message();
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(runner->text, plain.text);
    EXPECT_EQ(runner->generatedTokens, static_cast<std::int64_t>(plain.tokens.size()));
    EXPECT_EQ(runner->endedByModel, plain.endedByModel);
  }

  std::optional<LlamaContainer> container_;
};

TEST_F(RealModelParityTest, GreedyStoryMatchesLlamaCppsOwnLoopTokenForToken) {
  for (const char* prompt :
       {"Once upon a time", "Lily and Ben went to the park. They", "The big red ball"}) {
    SCOPED_TRACE(prompt);
    const testing::PlainGeneration plain = testing::plainGreedyLoop(
        container_->model(), testing::plainTokenize(container_->model(), prompt), kBudget,
        kThreads);
    expectSame(container_->generateRendered(prompt, kBudget, greedy()), plain);
    // Real weights write real words, not the same piece over and over.
    EXPECT_GT(plain.tokens.size(), 10u);
    EXPECT_NE(plain.text.find(' '), std::string::npos) << plain.text;
  }
}

TEST_F(RealModelParityTest, GreedyChatMatchesLlamaCppsOwnLoopOnTheSameChatTokens) {
  const char* system = "You write short stories.";
  const char* user = "Tell me about a cat who found a hat.";
  auto tokens = container_->tokenizeChat(system, user);
  ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
  const testing::PlainGeneration plain =
      testing::plainGreedyLoop(container_->model(), *tokens, kBudget, kThreads);
  expectSame(container_->generate(system, user, kBudget, greedy()), plain);
}

}  // namespace
}  // namespace klovi::summarize::internal
