/*
 * Checks how the on-device provider picks a model, calls its runner and turns the runner's answer
 * into an outcome. The first group uses a scripted runner, so each kind of answer can be fed in
 * and the arguments read back. The second group puts the provider over the real runner with a hub
 * cache in a temporary home, where the files on disk decide availability and the fallback model.
 * Memory size comes in as a function, which lets a test pose as a machine with 8, 16, 32 or 64
 * GiB.
 */
#include "klovi/summarize/local_mlx_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hub_cache_fixture.h"
#include "klovi/model_hub/language_model_source.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/summarize/availability_probe_runner.h"
#include "klovi/summarize/local_mlx_model.h"
#include "klovi/summarize_local/mlx_llm_runner.h"
#include "lock_holder.h"

namespace klovi::summarize {
namespace {

using testing::GgufModelSpec;

// The ull suffix makes the product 64 bits wide, so multiples such as 64 * kGiB do not overflow.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// A runner that answers one scripted result and records what it was asked.
class ScriptedRunner final : public LLMRunner {
 public:
  struct Call {
    std::string modelId, system, prompt;
    std::int64_t maxTokens = 0;
    std::optional<double> lockTimeout;
  };
  explicit ScriptedRunner(std::expected<std::string, LLMRunnerError> answer)
      : answer_(std::move(answer)) {}
  using LLMRunner::generate;
  // Every call gets the same answer. The method is const in the interface, hence the mutable list
  // and mutex; the views are copied into strings because they may not outlive the call.
  [[nodiscard]] std::expected<std::string, LLMRunnerError> generate(
      std::string_view modelId, std::string_view system, std::string_view prompt,
      std::int64_t maxTokens, std::optional<double> lockTimeout) const override {
    std::lock_guard<std::mutex> guard(mu_);
    calls_.push_back(
        {std::string(modelId), std::string(system), std::string(prompt), maxTokens, lockTimeout});
    return answer_;
  }
  bool hasLocalFiles(std::string_view) const override { return false; }
  bool isCached(std::string_view) const override { return false; }
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> guard(mu_);
    return calls_;
  }

 private:
  std::expected<std::string, LLMRunnerError> answer_;
  mutable std::mutex mu_;
  mutable std::vector<Call> calls_;
};

TEST(LocalMLXProviderOutcomeTest, RunnerAnswersBecomeOutcomes) {
  struct Case {
    std::expected<std::string, LLMRunnerError> answer;
    SummarizeOutcome expected;
  };
  // Every outcome names the model that was chosen. A transcript of ten characters with 8 GiB of
  // memory and no override leads to this one.
  const std::string model(LocalMLXModel::kLlama3B);
  // Text is trimmed before it becomes a summary, and text that is blank after trimming counts as
  // unusable. Among the errors, contention alone keeps a detail of its own. A load error, a lock
  // time-out and a refusal all become generationFailed, and their messages do not reach the
  // outcome.
  const Case cases[] = {
      {" \n The summary.\n\n", SummarizeOutcome::success("The summary.", model)},
      {"  \n\t ",
       SummarizeOutcome::failure(model, ErrorClass::other, FailureDetail::unusableResponse())},
      {"", SummarizeOutcome::failure(model, ErrorClass::other, FailureDetail::unusableResponse())},
      {std::unexpected(LLMRunnerError::lockContended()),
       SummarizeOutcome::failure(model, ErrorClass::other, FailureDetail::lockContended())},
      {std::unexpected(LLMRunnerError::load("bad file")),
       SummarizeOutcome::failure(model, ErrorClass::other, FailureDetail::generationFailed())},
      {std::unexpected(LLMRunnerError::lock("timed out after 3600s …")),
       SummarizeOutcome::failure(model, ErrorClass::other, FailureDetail::generationFailed())},
      {std::unexpected(LLMRunnerError::generationRefused()),
       SummarizeOutcome::failure(model, ErrorClass::other, FailureDetail::generationFailed())},
  };
  for (const Case& c : cases) {
    LocalMLXProvider provider(std::make_shared<ScriptedRunner>(c.answer), [] { return 8 * kGiB; });
    EXPECT_EQ(provider.summarize("transcript", "system", 100, {}, std::nullopt), c.expected);
  }
}

TEST(LocalMLXProviderOutcomeTest, RunnerGetsTheCallAsGiven) {
  auto runner = std::make_shared<ScriptedRunner>(std::string("ok"));
  LocalMLXProvider provider(runner, [] { return 16 * kGiB; });
  // The blanks at both ends are there to show that the runner receives the transcript untouched: 2
  // + 12000 + 1 = 12003 characters.
  const std::string transcript = "  " + std::string(12000, 'w') + "\n";
  (void)provider.summarize(transcript, "sys", 777, {}, std::nullopt);
  (void)provider.summarize(transcript, "sys", 5, {},
                           SummarizeOptions{std::string(" own/model "), 2.5, 9.0});
  (void)provider.summarize("short", "sys", 5, {},
                           SummarizeOptions{std::string(), std::nullopt, std::nullopt});
  auto calls = runner->calls();
  // The calls were made in this order: no options, a full set of options, and options with an
  // empty model.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].modelId, LocalMLXModel::kLlama8B);  // untrimmed text: 12003 scalars
  EXPECT_EQ(calls[0].system, "sys");
  EXPECT_EQ(calls[0].prompt, transcript);
  EXPECT_EQ(calls[0].maxTokens, 777);
  EXPECT_EQ(calls[0].lockTimeout, std::nullopt);
  // A model named in the options is passed on with its blanks, unlike one from the environment,
  // which is trimmed.
  EXPECT_EQ(calls[1].modelId, " own/model ");
  // The second option is the lock time-out. The third, 9.0, has no matching parameter in the
  // runner's generate.
  EXPECT_EQ(calls[1].lockTimeout, 2.5);
  // An empty model name counts as no choice, so the short text gets the default model.
  EXPECT_EQ(calls[2].modelId, LocalMLXModel::kLlama3B);
  EXPECT_EQ(provider.name(), "local-mlx");
}

TEST(LocalMLXProviderOutcomeTest, PinnedModelIsThePinMatchingTheOverride) {
  // Both values are trimmed before they are compared, so " a/b" and "a/b\n" agree and the trimmed
  // id is returned.
  EXPECT_EQ(LocalMLXProvider::pinnedFallbackModel(
                {{"KLOVI_FALLBACK_MODEL_PIN", " a/b"}, {"LLM_MODEL_OVERRIDE", "a/b\n"}}),
            "a/b");
  EXPECT_EQ(LocalMLXProvider::pinnedFallbackModel(
                {{"KLOVI_FALLBACK_MODEL_PIN", "a/b"}, {"LLM_MODEL_OVERRIDE", "c/d"}}),
            std::nullopt);
  // Two blank values are equal once trimmed, but they still name no model and so give no pin.
  EXPECT_EQ(LocalMLXProvider::pinnedFallbackModel(
                {{"KLOVI_FALLBACK_MODEL_PIN", " "}, {"LLM_MODEL_OVERRIDE", ""}}),
            std::nullopt);
  EXPECT_EQ(LocalMLXProvider::pinnedFallbackModel({{"LLM_MODEL_OVERRIDE", "a/b"}}), std::nullopt);
}

// The provider over the real runner and a real hub cache in a temporary home.
class LocalMLXProviderTest : public ::testing::Test {
 protected:
  // The environment takes its HOME from home_, so home_ must be declared before env_.
  LocalMLXProviderTest() : env_({{"HOME", home_.path()}}) {
    GgufModelSpec spec;
    // A model that never stops fills its token budget, which makes the expected text predictable.
    spec.behaviour = GgufModelSpec::Behaviour::kNeverStops;
    remote_ = std::make_shared<testing::ScriptedRemote>(home_, spec);
    MLXLLMRunner::Dependencies deps;
    // The runner gets plain pointers to env_ and clock_. Both are declared above runner_, so they
    // are destroyed after the fixture's hold on it is gone.
    deps.environment = &env_;
    deps.fs = &platform::FileSystem::posix();  // the models are real files
    deps.clock = &clock_;
    deps.remote = remote_;
    deps.errorLine = [](std::string_view) {};
    runner_ = std::make_shared<MLXLLMRunner>(std::move(deps));
  }

  // The lambda captures the size by value, because the returned provider outlives this parameter.
  LocalMLXProvider provider(std::uint64_t memory = 8 * kGiB) {
    return LocalMLXProvider(runner_, [memory] { return memory; });
  }

  // The cache of the repository `id` is fetched as (an on-device id's GGUF
  // build).
  void markComplete(std::string_view id) {
    // A broken model is enough here: its files count as a complete snapshot, and the tests that
    // use this helper never load them.
    home_.installBrokenModel(engine::LanguageModelSource::forModel(id).repository);
  }

  testing::TempHome home_;
  platform::FixedEnvironment env_;
  platform::ManualClock clock_;
  std::shared_ptr<testing::ScriptedRemote> remote_;
  std::shared_ptr<MLXLLMRunner> runner_;
};

TEST_F(LocalMLXProviderTest, SummaryComesFromTheOnDeviceModel) {
  GgufModelSpec spec;
  spec.behaviour = GgufModelSpec::Behaviour::kNeverStops;
  home_.installModel("owner/tiny", spec);
  EnvMap env = {{"LLM_MODEL_OVERRIDE", "owner/tiny"}};
  // Three tokens come out of the runner as " a a a"; the provider trims the leading blank.
  SummarizeOutcome outcome = provider().summarize("We met.", "Summarize.", 3, env, std::nullopt);
  EXPECT_EQ(outcome, SummarizeOutcome::success("a a a", "owner/tiny"));
}

TEST_F(LocalMLXProviderTest, LockHeldElsewhereIsReportedAsContended) {
  engine::testing::LockHolder holder(runner_->loadLockPath());
  ASSERT_EQ(holder.answer(), "held");
  // A lock time-out of 0.0 gives up without waiting. No model is named in the options or the
  // environment, so the outcome names the default one.
  SummarizeOutcome outcome = provider().summarize(
      "We met.", "Summarize.", 3, {}, SummarizeOptions{std::nullopt, 0.0, std::nullopt});
  EXPECT_EQ(outcome, SummarizeOutcome::failure(std::string(LocalMLXModel::kLlama3B),
                                               ErrorClass::other, FailureDetail::lockContended()));
}

TEST_F(LocalMLXProviderTest, ProbeRunnerNeverGeneratesButSeesTheFiles) {
  markComplete(LocalMLXModel::kLlama3B);
  // The probe runner answers questions about files through the real runner, but a call to generate
  // ends as a failure. The model here would not load anyway, and the remote must not be asked.
  auto probe = std::make_shared<AvailabilityProbeRunner>(runner_);
  LocalMLXProvider checked(probe, [] { return 8 * kGiB; });
  EXPECT_TRUE(checked.isAvailable({}));
  EXPECT_TRUE(checked.hasCompleteModel({}));
  SummarizeOutcome outcome = checked.summarize("t", "s", 3, {}, std::nullopt);
  EXPECT_EQ(outcome.failureDetail, FailureDetail::generationFailed());
  EXPECT_TRUE(remote_->calls().empty());
}

TEST_F(LocalMLXProviderTest, AvailabilityAndCompletenessAskAboutTheConfiguredModel) {
  LocalMLXProvider p = provider();
  // The blanks around the id are trimmed away, so it matches the folder made below.
  EnvMap custom = {{"LLM_MODEL_OVERRIDE", " owner/custom "}};
  EXPECT_FALSE(p.isAvailable({}));
  const std::string repo =
      engine::HubSnapshotResolver::repoDirectory("owner/custom", home_.hubRoot());
  // An empty blobs folder already makes the model available, though not complete.
  std::filesystem::create_directories(repo + "/blobs");
  EXPECT_TRUE(p.isAvailable(custom));
  EXPECT_FALSE(p.hasCompleteModel(custom));
  // Files of one model say nothing about another: the default is still missing.
  EXPECT_FALSE(p.isAvailable({}));
  markComplete("owner/custom");
  EXPECT_TRUE(p.hasCompleteModel(custom));
}

TEST_F(LocalMLXProviderTest, FallbackEnvironmentPinsAModelOnDisk) {
  // The token counts follow from four characters to a token. The steps below build on each other,
  // because every model marked complete stays on disk for the later checks.
  const std::string big(40000, 'x');     // 10000 tokens
  const std::string middle(12000, 'x');  // 3000 tokens
  const std::string small = "hello";
  const std::string l3(LocalMLXModel::kLlama3B), l8(LocalMLXModel::kLlama8B);
  // A pinned environment keeps the other variables and sets both keys to the same id, which is the
  // pair that pinnedFallbackModel recognises.
  auto pinnedTo = [](const std::string& id) {
    return EnvMap{{"KLOVI_FALLBACK_MODEL_PIN", id}, {"LLM_MODEL_OVERRIDE", id}, {"X", "1"}};
  };
  const EnvMap base = {{"X", "1"}};
  LocalMLXProvider p = provider();

  // An explicit override is never replaced.
  EnvMap chosen = {{"LLM_MODEL_OVERRIDE", "me/mine"}};
  EXPECT_EQ(p.fallbackEnvironment(chosen, big, 64 * kGiB, true), chosen);
  EXPECT_EQ(p.fallbackEnvironment(chosen, big, 64 * kGiB, false), chosen);

  // Pinned: the smallest model, unless every candidate is it already.
  EXPECT_EQ(p.fallbackEnvironment(base, middle, 16 * kGiB, true), pinnedTo(l3));
  // With 8 GiB and a short text the smallest model is the sole candidate, so there is nothing to
  // pin.
  EXPECT_EQ(p.fallbackEnvironment(base, small, 8 * kGiB, true), base);
  // The extraction floor (8B with 16 GiB) is a candidate too.
  EXPECT_EQ(p.fallbackEnvironment(base, small, 16 * kGiB, true), pinnedTo(l3));

  // Not pinned, nothing on disk: the default.
  EXPECT_EQ(p.fallbackEnvironment(base, big, 32 * kGiB, false), pinnedTo(l3));
  // The choice is incomplete, a smaller one is complete: that one.
  markComplete(LocalMLXModel::kLlama8B);
  // 40000 characters with 32 GiB call for the 14B model, which is not on disk yet. In the check
  // after this one, 39999 characters stay just below that size, and the 8B model chosen for them
  // is complete, so the environment is left alone.
  EXPECT_EQ(p.fallbackEnvironment(base, big, 32 * kGiB, false), pinnedTo(l8));
  // The transcript is trimmed before the choice: its blanks would have
  // made it a 14B transcript.
  EXPECT_EQ(
      p.fallbackEnvironment(base, std::string(39999, 'x') + std::string(40, ' '), 32 * kGiB, false),
      base);
  // Every candidate complete: unchanged.
  markComplete(LocalMLXModel::kQwen14B);
  // The 3B model is still not on disk, which does not matter, as it is no candidate for this text
  // and memory.
  EXPECT_EQ(p.fallbackEnvironment(base, big, 32 * kGiB, false), base);
}

}  // namespace
}  // namespace klovi::summarize
