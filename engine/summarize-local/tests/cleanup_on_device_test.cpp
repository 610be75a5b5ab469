// The on-device step of the text clean-up and the `cleanup` run on it, with
// the real runner, a real hub cache in a temporary home and small generated
// GGUF models: a model complete on disk cleans the note, anything else is
// skipped without a download.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hub_cache_fixture.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/summarize/cleanup_runner.h"
#include "klovi/summarize/text_cleanup.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/summarize_local/mlx_llm_runner.h"

namespace klovi::summarize {
namespace {

using testing::GgufModelSpec;
using Lines = std::vector<std::string>;

constexpr char kNotCached[] =
    "cleanup: on-device model is not cached \u2014 skipping (no download on the capture path)";

SummarizeOutcome failed(std::string model) {
  return SummarizeOutcome{std::nullopt, std::move(model), ErrorClass::other, std::nullopt};
}

// `count` words "a" joined by blanks: what a never-stopping model says.
std::string words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += i == 0 ? "a" : " a";
  return text;
}

GgufModelSpec behaving(GgufModelSpec::Behaviour behaviour) {
  GgufModelSpec spec;
  spec.behaviour = behaviour;
  return spec;
}

class CleanupOnDeviceTest : public ::testing::Test {
 protected:
  CleanupOnDeviceTest() : env_({{"HOME", home_.path()}}) {
    remote_ = std::make_shared<testing::ScriptedRemote>(
        home_, behaving(GgufModelSpec::Behaviour::kNeverStops));
    MLXLLMRunner::Dependencies deps;
    deps.environment = &env_;
    deps.fs = &platform::FileSystem::posix();  // the models are real files
    deps.clock = &clock_;
    deps.remote = remote_;
    deps.errorLine = [this](std::string_view line) { runnerLines_.emplace_back(line); };
    runner_ = std::make_shared<MLXLLMRunner>(std::move(deps));
  }

  EnvMap settings(std::string model) const {
    return {{"HOME", home_.path()}, {"LLM_MODEL_OVERRIDE", std::move(model)}};
  }

  SummarizeOutcome onDevice(std::string_view note, const EnvMap& env) {
    return TextCleanup::onDevice(note, env, *runner_,
                                 [this](std::string_view line) { log_.emplace_back(line); });
  }

  std::int32_t run(std::string_view note, EnvMap env, bool withRunner = true) {
    // No network here: a cloud or local-server provider that is asked
    // fails at once, as on a machine without one.
    auto transport = std::make_shared<URLSessionTransport>(offline_, clock_);
    const CleanupRunner runner(
        Dispatcher(transport, runner_), transport, withRunner ? runner_ : nullptr,
        [this](std::string_view text) { emitted_.emplace_back(text); },
        [this](std::string_view line) { log_.emplace_back(line); });
    return runner.run(note, env);
  }

  testing::TempHome home_;
  platform::FixedEnvironment env_;
  platform::ManualClock clock_;
  platform::OfflineHttpClient offline_;
  std::shared_ptr<testing::ScriptedRemote> remote_;
  std::shared_ptr<MLXLLMRunner> runner_;
  Lines runnerLines_;
  Lines log_;
  Lines emitted_;
};

TEST_F(CleanupOnDeviceTest, CachedModelCleansWithinTheBudget) {
  home_.installModel("owner/tiny", behaving(GgufModelSpec::Behaviour::kNeverStops));
  // A short note gets the floor of 96 tokens, one "a" each.
  EXPECT_EQ(onDevice("  we we ship friday \n", settings("owner/tiny")),
            (SummarizeOutcome{words(96), "owner/tiny", std::nullopt, std::nullopt}));
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(remote_->calls().empty());
}

TEST_F(CleanupOnDeviceTest, ModelNotCompleteOnDiskIsSkippedWithoutADownload) {
  // No override: a short note asks for the small default model.
  EXPECT_EQ(onDevice("hello", {{"HOME", home_.path()}}),
            failed("mlx-community/Llama-3.2-3B-Instruct-4bit"));
  EXPECT_EQ(onDevice("hello", settings("owner/absent")), failed("owner/absent"));
  EXPECT_EQ(log_, (Lines{kNotCached, kNotCached}));
  EXPECT_TRUE(remote_->calls().empty());
  EXPECT_TRUE(runnerLines_.empty());
}

TEST_F(CleanupOnDeviceTest, EmptyOrFailedGenerationReturnsNothing) {
  home_.installModel("owner/mute", behaving(GgufModelSpec::Behaviour::kStopsAtOnce));
  home_.installBrokenModel("owner/broken");
  EXPECT_EQ(onDevice("hello", settings("owner/mute")), failed("owner/mute"));
  EXPECT_EQ(onDevice("hello", settings("owner/broken")), failed("owner/broken"));
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(remote_->calls().empty());
}

TEST_F(CleanupOnDeviceTest, RunPrintsTheCleanedNote) {
  home_.installModel("owner/tiny", behaving(GgufModelSpec::Behaviour::kNeverStops));
  EnvMap env = settings("owner/tiny");
  env["LLM_PROVIDER"] = "local-mlx";
  EXPECT_EQ(run("we ship friday", env), 0);
  EXPECT_EQ(emitted_, Lines{words(96) + "\n"});
  EXPECT_EQ(log_, Lines{"cleanup: provider=local-mlx (requested=local-mlx)"});
}

TEST_F(CleanupOnDeviceTest, RunWithoutCachedModelOrRunnerReturnsNothing) {
  EnvMap env = settings("owner/absent");
  env["LLM_PROVIDER"] = "local-mlx";
  EXPECT_EQ(run("we ship friday", env), 5);
  EXPECT_EQ(log_, (Lines{"cleanup: provider=local-mlx (requested=local-mlx)", kNotCached,
                         "cleanup: provider local-mlx returned nothing (error_class=other)"}));

  log_.clear();
  home_.installModel("owner/tiny", behaving(GgufModelSpec::Behaviour::kNeverStops));
  env["LLM_MODEL_OVERRIDE"] = "owner/tiny";
  EXPECT_EQ(run("we ship friday", env, /*withRunner=*/false), 5);
  EXPECT_EQ(log_, (Lines{"cleanup: provider=local-mlx (requested=local-mlx)",
                         "cleanup: provider local-mlx returned nothing (error_class=other)"}));
  EXPECT_TRUE(emitted_.empty());
  EXPECT_TRUE(remote_->calls().empty());
}

}  // namespace
}  // namespace klovi::summarize
