/*
 * Runs the on-device runner on small real model files in a temporary home, from the load lock
 * through download and loading to the generated text. Most models used here repeat " a" until the
 * token budget is spent, so the answer shows how many tokens were made. Time comes from a manual
 * clock, so waits of hours end at once. A lock holder takes the load lock first where a test needs
 * it busy, and its answer "held" must be read before the runner starts. The fixture collects the
 * runner's messages in lines_.
 */
#include "klovi/summarize_local/mlx_llm_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hub_cache_fixture.h"
#include "klovi/platform/clock_wrapper.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/summarize_local/internal/llama_container.h"
#include "lock_holder.h"

namespace klovi::summarize {
namespace {

using ::testing::ElementsAre;
using testing::GgufModelSpec;
using ::testing::HasSubstr;

constexpr const char* kModel = "owner/tiny-model";

// One " a" comes out per token, so a budget of 5 gives " a a a a a". The remote serves the same
// kind of model, which makes a downloaded one behave like an installed one.
GgufModelSpec neverStops() {
  GgufModelSpec spec;
  spec.behaviour = GgufModelSpec::Behaviour::kNeverStops;
  return spec;
}

class MLXLLMRunnerTest : public ::testing::Test {
 protected:
  // The second environment argument is the account's home folder, used when HOME is empty. It does
  // not exist, so a test that strays there finds no model. home_ has to be declared before the two
  // fields built from it.
  MLXLLMRunnerTest()
      : env_({{"HOME", home_.path()}}, "/nonexistent-account-home"),
        remote_(std::make_shared<testing::ScriptedRemote>(home_, neverStops())) {}

  // The runner returned here keeps pointers to env_ and clock_, and its message callback captures
  // the fixture, so it must not outlive the test.
  MLXLLMRunner makeRunner() {
    MLXLLMRunner::Dependencies deps;
    deps.environment = &env_;
    deps.fs = &platform::FileSystem::posix();  // the models are real files
    deps.clock = &clock_;
    deps.remote = remote_;
    deps.errorLine = [this](std::string_view line) {
      // The lock keeps lines_ whole should a message arrive from another thread; lines() takes it
      // too and returns a copy.
      std::lock_guard<std::mutex> guard(mu_);
      lines_.emplace_back(line);
    };
    return MLXLLMRunner(std::move(deps));
  }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(mu_);
    return lines_;
  }

  // True when another opener can take the load lock right now.
  bool lockIsFree(const MLXLLMRunner& runner) {
    // The file is opened anew because an flock lock belongs to the open file, not to the process.
    // A lock that this process holds through another handle therefore still blocks this one. A
    // lock file that cannot be opened counts as not free.
    auto lock = engine::ModelLoadLock::open(platform::FileSystem::posix(), runner.loadLockPath());
    return lock.has_value() && lock->tryAcquire();
  }

  testing::TempHome home_;
  platform::FixedEnvironment env_;
  platform::ManualClock clock_;
  std::shared_ptr<testing::ScriptedRemote> remote_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(MLXLLMRunnerTest, ModelOnDiskGeneratesWithoutAnyLineOrDownload) {
  home_.installModel(kModel, neverStops());
  MLXLLMRunner runner = makeRunner();
  // No lock time-out is given; the lock is free, so none is needed.
  auto text = runner.generate(kModel, "system", "transcript", 5);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  // Returned as generated: the leading blank stays.
  EXPECT_EQ(*text, " a a a a a");
  EXPECT_THAT(lines(), ::testing::IsEmpty());
  EXPECT_THAT(remote_->calls(), ::testing::IsEmpty());
  EXPECT_TRUE(lockIsFree(runner));
}

TEST_F(MLXLLMRunnerTest, MissingModelIsDownloadedBetweenTheDownloadAndReadyLines) {
  MLXLLMRunner runner = makeRunner();
  // The time-out of 10 seconds is for the lock and plays no part here, since nobody else holds it.
  auto text = runner.generate(kModel, "system", "transcript", 3, 10.0);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, " a a a");
  EXPECT_THAT(lines(),
              ElementsAre("[summarize] downloading model owner/tiny-model (first use, several "
                          "GB) — this can take a few minutes…",
                          "[summarize] model ready"));
  auto calls = remote_->calls();
  ASSERT_EQ(calls.size(), 1u);
  // An id that is not one of the known on-device models is used as the repository itself, and any
  // GGUF file in it will do.
  EXPECT_EQ(calls[0].repositoryId, kModel);
  EXPECT_EQ(calls[0].revision, "main");
  EXPECT_THAT(calls[0].patterns, ElementsAre("*.gguf"));
  EXPECT_FALSE(calls[0].latest);
  // A second run finds it on disk.
  ASSERT_TRUE(runner.generate(kModel, "s", "p", 1).has_value());
  // Both counts are the same as after the first run: one request, and the download and ready
  // lines.
  EXPECT_EQ(remote_->calls().size(), 1u);
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(MLXLLMRunnerTest, TheTokenBudgetAndTheModelsEndTokenBoundTheAnswer) {
  MLXLLMRunner runner = makeRunner();
  home_.installModel(kModel, neverStops());
  // The "?" stands in for an error, so a failed run cannot pass for an empty answer in the checks
  // below.
  EXPECT_EQ(runner.generate(kModel, "s", "p", 7).value_or("?"), " a a a a a a a");
  // A budget of 0 is a valid request with an empty answer, not an error.
  EXPECT_EQ(runner.generate(kModel, "s", "p", 0).value_or("?"), "");

  GgufModelSpec stops;
  stops.behaviour = GgufModelSpec::Behaviour::kStopsAtOnce;
  home_.installModel("owner/quiet", stops);
  // The end token comes first, so the answer is empty although 200 tokens were allowed.
  EXPECT_EQ(runner.generate("owner/quiet", "s", "p", 200).value_or("?"), "");
}

TEST_F(MLXLLMRunnerTest, RandomWeightsGenerateText) {
  GgufModelSpec random;
  random.seed = 3;
  home_.installModel(kModel, random);
  MLXLLMRunner runner = makeRunner();
  internal::GenerationSettings settings;
  // The seeds of the model and of the generation are both fixed, so that runs can be repeated.
  settings.seed = 11;
  runner.setGenerationSettings(settings);
  auto text = runner.generate(kModel, "Summarize.", "We agreed to ship on Friday.", 24);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  // The wording depends on the weights, so just the size is bounded: 24 tokens of at most 8 bytes
  // each make 192 bytes.
  EXPECT_LE(text->size(), 24u * 8u);
}

TEST_F(MLXLLMRunnerTest, DownloadFailurePassesOnAndReleasesTheLock) {
  // No model is installed, so the runner has to ask the remote and meets this failure.
  remote_->failWith("hub unreachable");
  MLXLLMRunner runner = makeRunner();
  auto text = runner.generate(kModel, "s", "p", 4);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), LLMRunnerError::Kind::download);
  EXPECT_EQ(text.error().message(), "hub unreachable");
  // Announced, never ready; the failure names the setting that chooses
  // another model.
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_THAT(lines()[0], HasSubstr("downloading model"));
  EXPECT_EQ(lines()[1], "[summarize] model " + std::string(kModel) +
                            " could not be fetched: hub unreachable; LLM_MODEL_OVERRIDE chooses "
                            "another on-device model (a GGUF repository on the model hub), "
                            "LLM_PROVIDER another provider");
  // The failure must not leave the lock taken, or later generations would have to wait for it.
  EXPECT_TRUE(lockIsFree(runner));
}

TEST_F(MLXLLMRunnerTest, LoadFailureReleasesTheLockForTheNextGeneration) {
  // Its files count as present, so no download is announced and the failure to load is the single
  // line written.
  home_.installBrokenModel(kModel);
  MLXLLMRunner runner = makeRunner();
  auto first = runner.generate(kModel, "s", "p", 4);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind(), LLMRunnerError::Kind::load);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_THAT(lines()[0],
              HasSubstr("[summarize] model " + std::string(kModel) + " could not be loaded: "));
  EXPECT_THAT(lines()[0], ::testing::EndsWith("; LLM_MODEL_OVERRIDE chooses another on-device "
                                              "model (a GGUF repository on the model hub), "
                                              "LLM_PROVIDER another provider"));
  // A lock time-out of 0 would fail at once if the lock were still held.
  home_.installModel(kModel, neverStops());
  // This is the same runner as before, so a failed load must not be remembered: the files are read
  // again.
  auto second = runner.generate(kModel, "s", "p", 2, 0.0);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(lines().size(), 1u) << "the second generation wrote a line";
}

TEST_F(MLXLLMRunnerTest, LockHeldElsewhereWithZeroTimeOutIsContendedAtOnce) {
  home_.installModel(kModel, neverStops());
  MLXLLMRunner runner = makeRunner();
  engine::testing::LockHolder holder(runner.loadLockPath());
  // Without this check the runner could get to the lock before the holder does.
  ASSERT_EQ(holder.answer(), "held");
  const auto start = clock_.monotonicNow();
  auto text = runner.generate(kModel, "s", "p", 4, 0.0);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), LLMRunnerError::lockContended());
  // The manual clock moves when someone sleeps on it, so a difference of zero means that the
  // runner did not sleep at all.
  EXPECT_EQ(clock_.monotonicNow() - start, std::chrono::nanoseconds(0));
  // The wait line is written even though no waiting follows.
  EXPECT_THAT(lines(), ElementsAre(std::string(MLXLLMRunner::kWaitLine)));
  // The holder's lock was left alone.
  EXPECT_FALSE(lockIsFree(runner));
}

TEST_F(MLXLLMRunnerTest, LockTimeOutWaitsThatLongThenIsContended) {
  MLXLLMRunner runner = makeRunner();
  engine::testing::LockHolder holder(runner.loadLockPath());
  ASSERT_EQ(holder.answer(), "held");
  const auto start = clock_.monotonicNow();
  auto text = runner.generate(kModel, "s", "p", 4, 30.0);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), LLMRunnerError::lockContended());
  // The cast drops fractions, so the wait has to last at least 30 seconds and less than 31.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(clock_.monotonicNow() - start).count(),
            30);
  // Nothing was fetched while the lock was never held.
  EXPECT_THAT(remote_->calls(), ::testing::IsEmpty());
}

TEST_F(MLXLLMRunnerTest, WithoutTimeOutAMissingModelKeepsTheWaitGoingUntilTheHardCap) {
  MLXLLMRunner runner = makeRunner();
  engine::testing::LockHolder holder(runner.loadLockPath());
  ASSERT_EQ(holder.answer(), "held");
  // With no time-out given, the cap depends on the model: 14400 seconds (4 hours) while it is
  // missing, against 3600 when it is on disk. The error is a lock time-out with a message, not
  // lockContended, and the provider reports the two differently.
  auto text = runner.generate(kModel, "s", "p", 4);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), LLMRunnerError::Kind::lock);
  EXPECT_EQ(text.error().message(),
            "timed out after 14400s waiting for the model-load lock (" + runner.loadLockPath() +
                ") — another klovi-engine has held it unusually long (loading or transcribing); "
                "if none is running, the lock clears itself (flock releases on process exit), "
                "just retry");
  // The model was missing throughout: every poll was quiet, so only the
  // wait line was written.
  EXPECT_THAT(lines(), ElementsAre(std::string(MLXLLMRunner::kWaitLine)));
}

TEST_F(MLXLLMRunnerTest, WithoutTimeOutAModelOnDiskGivesUpAfterAnHour) {
  home_.installModel(kModel, neverStops());
  MLXLLMRunner runner = makeRunner();
  engine::testing::LockHolder holder(runner.loadLockPath());
  ASSERT_EQ(holder.answer(), "held");
  // The model is on disk, so the shorter cap applies and the polls are not quiet.
  auto text = runner.generate(kModel, "s", "p", 4);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), LLMRunnerError::Kind::lock);
  EXPECT_THAT(text.error().message(), ::testing::StartsWith("timed out after 3600s waiting"));
  auto all = lines();
  // The number of progress lines is left open; what counts is that they follow the wait line, the
  // first one at 0 minutes.
  ASSERT_GT(all.size(), 1u);
  EXPECT_EQ(all[0], MLXLLMRunner::kWaitLine);
  EXPECT_THAT(all[1], ::testing::StartsWith("still waiting for the model-load lock (0m)"));
}

// A clock whose first sleep runs a hook: the holder lets go while the
// generation is already waiting.
class HookedClock final : public platform::ClockWrapper {
 public:
  // A base class is built before the fields, so ClockWrapper is handed inner_ before that clock
  // exists and must not call it in its constructor.
  explicit HookedClock(std::function<void()> onFirstSleep)
      : ClockWrapper(inner_), hook_(std::move(onFirstSleep)) {}
  void sleepFor(std::chrono::nanoseconds d) override {
    ++sleeps_;
    // The exchange empties hook_ before the call, so the hook runs once, even if it leads to
    // another sleep on this clock.
    if (hook_) std::exchange(hook_, nullptr)();
    // The time is still passed on to the wrapped clock. Without this the runner's waiting time
    // would stand still.
    ClockWrapper::sleepFor(d);
  }
  int sleeps() const { return sleeps_; }

 private:
  platform::ManualClock inner_;
  std::function<void()> hook_;
  int sleeps_ = 0;
};

TEST_F(MLXLLMRunnerTest, WaitingGenerationGoesOnOnceTheOtherProcessLetsGo) {
  home_.installModel(kModel, neverStops());
  // This runner just supplies the path of the lock. The one under test is built below, because it
  // needs the hooked clock.
  MLXLLMRunner probe = makeRunner();
  engine::testing::LockHolder holder(probe.loadLockPath());
  ASSERT_EQ(holder.answer(), "held");
  HookedClock clock([&holder] {
    // Releasing and then waiting for the holder to finish makes sure that the lock is free before
    // the sleep returns.
    holder.release();
    holder.wait();
  });
  MLXLLMRunner::Dependencies deps;
  deps.environment = &env_;
  deps.fs = &platform::FileSystem::posix();  // the models are real files
  // The clock must be declared before the runner, which keeps its address, and after the holder,
  // which its hook refers to.
  deps.clock = &clock;
  deps.remote = remote_;
  deps.errorLine = [this](std::string_view line) { lines_.emplace_back(line); };
  MLXLLMRunner runner(std::move(deps));
  auto text = runner.generate(kModel, "s", "p", 2, 600.0);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, " a a");
  // The first try finds the lock taken, the one sleep runs the hook, and the next try succeeds. A
  // second sleep would mean that the release was missed.
  EXPECT_EQ(clock.sleeps(), 1);
  EXPECT_THAT(lines(), ElementsAre(std::string(MLXLLMRunner::kWaitLine)));
}

TEST_F(MLXLLMRunnerTest, LocalFilesAndCompleteSnapshotsAreToldApart) {
  MLXLLMRunner runner = makeRunner();
  EXPECT_FALSE(runner.hasLocalFiles(kModel));
  EXPECT_FALSE(runner.isCached(kModel));
  // A partial download: the repository folder with a blob still arriving.
  const std::string repo = engine::HubSnapshotResolver::repoDirectory(kModel, home_.hubRoot());
  // The folder on its own shows that a download was begun. That is enough for hasLocalFiles, while
  // isCached wants a complete snapshot.
  std::filesystem::create_directories(repo + "/blobs");
  std::ofstream(repo + "/blobs/abc.incomplete") << "part";
  EXPECT_TRUE(runner.hasLocalFiles(kModel));
  EXPECT_FALSE(runner.isCached(kModel));
  // The partial blob is cleared away so that the installed snapshot is the one thing left to
  // judge.
  std::filesystem::remove(repo + "/blobs/abc.incomplete");
  home_.installModel(kModel, neverStops());
  EXPECT_TRUE(runner.isCached(kModel));
}

TEST_F(MLXLLMRunnerTest, PathsFollowTheHomeFolder) {
  MLXLLMRunner runner = makeRunner();
  EXPECT_EQ(runner.loadLockPath(), home_.path() + "/.cache/huggingface/.klovi-llm-load.lock");
  EXPECT_EQ(runner.hubRoot(), home_.path() + "/.cache/huggingface/hub");
  EXPECT_EQ(runner.prefillRecordPath(),
            home_.path() + "/.cache/huggingface/.klovi-llm-prefill.json");
  // The paths are worked out on each call, so the same runner follows the change. An empty HOME
  // counts as none, and the account's home folder from the fixture takes its place.
  env_.set("HOME", "");
  EXPECT_EQ(runner.loadLockPath(),
            "/nonexistent-account-home/.cache/huggingface/.klovi-llm-load.lock");
}

TEST_F(MLXLLMRunnerTest, LongPromptsTryEachAttentionFormThenTakeTheFasterOne) {
  home_.installModel(kModel, neverStops());
  MLXLLMRunner runner = makeRunner();
  internal::GenerationSettings settings;
  // A small step keeps the test quick, as the length that counts as long is measured in steps: 8 *
  // 16 = 128 tokens.
  settings.prefillStep = 16;  // a prompt of 8 steps is 128 tokens
  runner.setGenerationSettings(settings);
  std::string transcript;
  for (int i = 0; i < 200; ++i) transcript += "a ";
  // The container is loaded here just to count the prompt's tokens with the model's own chat form
  // and to get the key of its record.
  auto container = runner.loadContainer(kModel);
  ASSERT_TRUE(container.has_value());
  const auto promptTokens =
      static_cast<std::int64_t>(container->tokenizeChat("system", transcript)->size());
  // If the prompt were shorter than this, nothing would be measured and the checks below would
  // test nothing.
  ASSERT_GE(promptTokens, 8 * settings.prefillStep);
  const std::string key = container->prefillShapeKey(settings);
  platform::FileSystem& fs = platform::FileSystem::posix();
  // The file is read again each time, so every call sees what the last generation stored.
  const auto record = [&] {
    return internal::readAttentionRecord(fs, runner.prefillRecordPath(), key);
  };

  // A short prompt measures nothing.
  EXPECT_EQ(runner.generate(kModel, "system", "a a a", 3).value_or("?"), " a a a");
  EXPECT_EQ(record(), internal::AttentionRecord{});
  // The first long prompts measure flash attention, then the plain form;
  // either way the answer is the same.
  EXPECT_EQ(runner.generate(kModel, "system", transcript, 3).value_or("?"), " a a a");
  const internal::AttentionRecord first = record();
  EXPECT_TRUE(first.flash.has_value());
  EXPECT_FALSE(first.plain.has_value());
  EXPECT_EQ(runner.generate(kModel, "system", transcript, 3).value_or("?"), " a a a");
  const internal::AttentionRecord second = record();
  // Measuring the plain form must leave the flash result as it was, since the choice compares the
  // two.
  EXPECT_EQ(second.flash, first.flash);
  ASSERT_TRUE(second.plain.has_value());
  // Then the form predicted faster runs, and only its line is measured again.
  const internal::AttentionForm chosen =
      internal::chooseAttention(second, promptTokens, settings.prefillStep);
  EXPECT_EQ(runner.generate(kModel, "system", transcript, 3).value_or("?"), " a a a");
  const internal::AttentionRecord third = record();
  if (chosen == internal::AttentionForm::flash) {
    // A new measurement shows as a changed value, while the form that did not run must keep its
    // old value exactly.
    EXPECT_NE(third.flash, second.flash);
    EXPECT_EQ(third.plain, second.plain);
  } else {
    EXPECT_EQ(third.flash, second.flash);
    EXPECT_NE(third.plain, second.plain);
  }

  // Settings that fix the form are kept and measure nothing.
  settings.attention = internal::AttentionForm::plain;
  // With the form fixed there is nothing left to choose, so the long prompt, which was measured
  // before, now leaves the record alone.
  runner.setGenerationSettings(settings);
  EXPECT_EQ(runner.generate(kModel, "system", transcript, 3).value_or("?"), " a a a");
  EXPECT_EQ(record(), third);
}

TEST_F(MLXLLMRunnerTest, UnopenableLockFileFailsBeforeAnything) {
  // The lock's folder cannot be made: a file stands where it should be.
  std::filesystem::create_directories(home_.path() + "/.cache");
  std::ofstream(home_.path() + "/.cache/huggingface") << "not a folder";
  MLXLLMRunner runner = makeRunner();
  auto text = runner.generate(kModel, "s", "p", 2);
  ASSERT_FALSE(text.has_value());
  // The model is missing as well, yet the error is about the lock and the remote was not asked:
  // the lock file is opened before any download.
  EXPECT_EQ(text.error().kind(), LLMRunnerError::Kind::lock);
  EXPECT_THAT(remote_->calls(), ::testing::IsEmpty());
}

TEST_F(MLXLLMRunnerTest, PrefetchLoadsTheDefaultModelWithoutLockOrLines) {
  MLXLLMRunner runner = makeRunner();
  engine::testing::LockHolder holder(runner.loadLockPath());
  ASSERT_EQ(holder.answer(), "held");
  // The lock is held by someone else all through this call, so a success shows that prefetch does
  // not wait for it.
  ASSERT_TRUE(runner.prefetch().has_value());
  auto calls = remote_->calls();
  ASSERT_EQ(calls.size(), 1u);
  // The id people see is fetched as its GGUF build.
  EXPECT_EQ(calls[0].repositoryId, "bartowski/Llama-3.2-3B-Instruct-GGUF");
  // A known model asks for one named file, not for every GGUF file in the repository, which may
  // hold several builds.
  EXPECT_THAT(calls[0].patterns, ElementsAre("Llama-3.2-3B-Instruct-Q4_K_M.gguf"));
  EXPECT_THAT(lines(), ::testing::IsEmpty());
  // Once on disk, a prefetch fetches nothing.
  ASSERT_TRUE(runner.prefetch().has_value());
  EXPECT_EQ(remote_->calls().size(), 1u);
}

TEST_F(MLXLLMRunnerTest, AcquireLoadLockTakesAFreeLock) {
  MLXLLMRunner runner = makeRunner();
  auto lock = engine::ModelLoadLock::open(platform::FileSystem::posix(), runner.loadLockPath());
  ASSERT_TRUE(lock.has_value());
  // The caller opens the lock and keeps it; the runner just acquires it. That leaves the release
  // to the caller.
  ASSERT_TRUE(runner.acquireLoadLock(*lock, kModel).has_value());
  EXPECT_FALSE(lockIsFree(runner));
  lock->release();
  EXPECT_TRUE(lockIsFree(runner));
}

TEST(MLXLLMRunnerPrintableIdTest, ControlsAreDroppedAndLongIdsCut) {
  struct Case {
    std::string id;
    std::string shown;
  };
  // Two bytes in UTF-8 but one character, so dropping it byte by byte would damage the text.
  const std::string c1 = "\xC2\x85";  // U+0085, a C1 control: kept
  // The tab, the newline, the NUL and 0x7F are dropped. "b" is a separate string because "\x7Fb"
  // would be read as one longer hex escape, and the NUL is built by count because a literal would
  // end there. The limit of 120 counts characters as a reader sees them: "e" with its combining
  // accent is one, so 119 of the 125 z's remain, though the result has 122 bytes.
  const Case cases[] = {
      {"owner/name", "owner/name"},
      {"own\ter/na\nme", "owner/name"},
      {std::string("a\x7F") + "b" + std::string(1, '\0') + "c", "abc"},
      {"x" + c1 + "y", "x" + c1 + "y"},
      {std::string(130, 'm'), std::string(120, 'm')},
      {"e\xCC\x81" + std::string(125, 'z'), "e\xCC\x81" + std::string(119, 'z')},
  };
  for (const Case& c : cases) EXPECT_EQ(MLXLLMRunner::printableModelId(c.id), c.shown) << c.id;
}

}  // namespace
}  // namespace klovi::summarize
