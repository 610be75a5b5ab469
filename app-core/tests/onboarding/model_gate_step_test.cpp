// The model step and its warm-up state: progress lines folded from a
// table, warm-up markers as the engine writes them (and damaged), the
// step's readiness, and the road: the real klovi-engine warming up a
// generated speech model that it fetches from a loopback hub, and failing
// when the hub has none.
#include "klovi/app/onboarding/model_gate_step.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine_fixture.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_hub.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using Terminal = WarmupState::Terminal;

ProgressUpdate line(std::string stage) {
  ProgressUpdate u;
  u.stage = std::move(stage);
  return u;
}

// The same state takes all the lines in turn, so the checks show which values a later line keeps
// and which it replaces.
TEST(WarmupStateTest, ProgressLinesFoldIntoTheState) {
  WarmupState state;
  state.markStarted();
  ProgressUpdate download = line("download");
  download.model = "whisper";
  download.pct = 40;
  download.elapsedS = 3;
  state.apply(download);
  // A line without a percentage still moves the elapsed time on, from 3 to 5, while the 40
  // reported earlier stays.
  ProgressUpdate noPct = line("download");
  noPct.model = "whisper";
  noPct.elapsedS = 5;
  state.apply(noPct);
  EXPECT_EQ(state.modelPcts(), (std::map<std::string, std::int64_t>{{"whisper", 40}}));
  EXPECT_EQ(state.elapsedS(), 5);
  ProgressUpdate phase = line("phase");
  phase.phase = "compiling";
  state.apply(phase);
  EXPECT_EQ(state.phase(), "compiling");

  struct Case {
    std::optional<std::int64_t> prewarm, encoder, decoder;
    WarmupState::Timings expected;
  };
  // Milliseconds become whole seconds with halves rounded up: 1499 gives 1, 1500 gives 2 and 2499
  // gives 2. A value of -5 gives 0, and a missing one stays missing. The largest 64-bit value
  // gives its plain quotient, although its remainder is 807.
  const Case cases[] = {
      {2499, std::nullopt, -5, {2, std::nullopt, 0}},
      {1499, 1500, 0, {1, 2, 0}},
      {std::numeric_limits<std::int64_t>::max(),
       std::nullopt,
       std::nullopt,
       {9'223'372'036'854'775, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    ProgressUpdate timings = line("timings");
    timings.prewarmMs = c.prewarm;
    timings.encoderMs = c.encoder;
    timings.decoderMs = c.decoder;
    // A timings line replaces the whole set and merges nothing: the third row clears the encoder
    // and decoder values that the second had left.
    state.apply(timings);
    EXPECT_EQ(state.timings(), c.expected);
  }
  // A retry starts from an empty display.
  state.markStarted();
  EXPECT_TRUE(state.modelPcts().empty());
  EXPECT_EQ(state.timings(), std::nullopt);
  EXPECT_TRUE(state.started());
}

TEST(WarmupStateTest, FailuresCarryTheEnginesWordsOrTheDefault) {
  ProgressUpdate event = line("error");
  event.errorClass = "disk";
  event.retryable = false;
  ProgressUpdate worded = event;
  worded.displayMessage = "Not enough free space.";
  struct Case {
    EngineCallError error;
    Terminal expected;
  };
  // Only an error event from the engine supplies the class and the retry flag. Without its own
  // message it gets the default text but keeps "disk" and false. A missing terminal event and a
  // cancelled call both become "unknown" and may be retried.
  const Case cases[] = {
      {EngineCallError::protocol({EngineProtocolError::Kind::engineError, event}),
       {Terminal::Kind::failed, "disk", WarmupState::kDefaultFailure, false}},
      {EngineCallError::protocol({EngineProtocolError::Kind::engineError, worded}),
       {Terminal::Kind::failed, "disk", "Not enough free space.", false}},
      {EngineCallError::protocol({EngineProtocolError::Kind::noTerminalEvent, std::nullopt}),
       {Terminal::Kind::failed, "unknown", WarmupState::kDefaultFailure, true}},
      {EngineCallError::cancelled(),
       {Terminal::Kind::failed, "unknown", WarmupState::kDefaultFailure, true}},
  };
  for (const Case& c : cases) {
    WarmupState state;
    state.markFailed(c.error);
    EXPECT_EQ(state.terminal(), c.expected);
    // A failed state is terminal but not ready, so no model may be taken as warmed up from it.
    EXPECT_FALSE(state.consumeReadyStatus("tiny"));
  }
}

TEST(WarmupStateTest, AReadyStateForAnotherModelIsReset) {
  WarmupState state;
  int changes = 0;
  // Connected without a receiver object, the lambda runs inside the signal's emission, so the
  // count can be compared straight after each call.
  QObject::connect(&state, &WarmupState::changed, [&] { ++changes; });
  // A fresh state has nothing to reset, so asking changes nothing and sends no signal.
  EXPECT_FALSE(state.consumeReadyStatus("tiny"));
  EXPECT_EQ(changes, 0);
  state.markStarted();
  state.markReady("tiny");
  EXPECT_TRUE(state.isReady("tiny"));
  EXPECT_TRUE(state.consumeReadyStatus("tiny"));
  EXPECT_TRUE(state.consumeReadyStatus("tiny"));
  // The two changes are markStarted() and markReady(). Asking for the model that is ready adds
  // none, however often it is done.
  EXPECT_EQ(changes, 2);
  // This call is more than a question: with "tiny" ready, asking for "base" wipes the started
  // mark, the terminal state and the ready model, and announces that as a single change.
  EXPECT_FALSE(state.consumeReadyStatus("base"));
  EXPECT_EQ(changes, 3);
  EXPECT_FALSE(state.started());
  EXPECT_EQ(state.terminal(), std::nullopt);
  EXPECT_EQ(state.readyModel(), std::nullopt);
}

class ModelGateStepTest : public testing::EngineFixture {
 protected:
  fs::path velmarin() const { return dir_ / "Documents/huggingface/models/velmarin"; }
  fs::path summaryCache() const { return dir_ / std::string(ModelGateStep::kLLMCacheFolder); }
  // Each call builds a new step over the same disk, flags and variables, so a second one behaves
  // like the application after a restart. Passing no model leaves the choice to the variables.
  std::unique_ptr<ModelGateStep> step(std::optional<std::string> model = "tiny") {
    AppEnvironment env(resourceRoot_.path(), (dir_ / "state").string(), dir_.string());
    return std::make_unique<ModelGateStep>(env, std::move(model), system_.variables(), &flags_,
                                           seams(), refusals_);
  }
  // The stem in the file name and the model named in the JSON are separate: the stem "tiny" goes
  // with "openai_whisper-tiny".
  void marker(const std::string& stem, const std::string& json) {
    fs::create_directories(velmarin());
    klovi::testing::writeFile((velmarin() / (".klovi-warmup-ok-" + stem)).string(), json);
  }
  // Speech readiness takes two things, a marker that names the model and a model folder that is
  // not empty. One byte in the folder is enough here.
  void speechReady(const std::string& model = "tiny") {
    marker(model, R"({"engine_build":"dev","model":"openai_whisper-)" + model + "\"}\n");
    const fs::path folder = velmarin() / ("sondrel-coreml/openai_whisper-" + model);
    fs::create_directories(folder);
    klovi::testing::writeFile((folder / "ggml-model.bin").string(), "x");
  }
  void summaryReady() {
    // The model name holds an escaped slash, which JSON reads as a plain one, so the marker has to
    // be parsed and not compared as raw text.
    marker("llm-3b",
           "{\"engine_build\":\"dev\",\"model\":\"mlx-community\\/Llama-3.2-3B-Instruct-4bit\"}\n");
    fs::create_directories(summaryCache() / "refs");
  }
  // The summary model's GGUF build, whole on disk (a sparse file of its
  // expected size).
  void installSummaryModel() {
    // The id written to refs/main must equal the name of the snapshot folder, since that reference
    // is what leads to the weights.
    const std::string commit = "0123456789abcdef0123456789abcdef01234567";
    fs::create_directories(summaryCache() / "snapshots" / commit);
    fs::create_directories(summaryCache() / "refs");
    klovi::testing::writeFile((summaryCache() / "refs/main").string(), commit + "\n");
    const fs::path weights =
        summaryCache() / "snapshots" / commit / "Llama-3.2-3B-Instruct-Q4_K_M.gguf";
    klovi::testing::writeFile(weights.string(), "GGUF");
    // Resizing needs an existing file, so the four header bytes are written first. They stay in
    // place, and the added length reads as zeros.
    fs::resize_file(weights, 1'900'000'000);
  }
  // The engine's bin/klovi-engine in a resource root of the test's own.
  void linkEngine() {
    fs::create_directories(resourceRoot_.path() + "/bin");
    fs::create_symlink(KLOVI_ENGINE_BINARY, resourceRoot_.path() + "/bin/klovi-engine");
  }

  klovi::testing::TempDir resourceRoot_;
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
  // The folder comes from the base class and so exists before its path is used here. The flags
  // refer to these defaults and must be declared after them.
  UserDefaults defaults_{platform::FileSystem::posix(), UserDefaults::defaultPath(dir_.string())};
  UserDefaultsFlagStorage flags_{defaults_};
};

TEST_F(ModelGateStepTest, MarkersCountOnlyWhenWholeAndForTheModel) {
  auto models = step();
  EXPECT_EQ(models->probe(), StepOutcome::needsWork());
  struct Case {
    std::string json;
    bool valid;
  };
  // A marker has to be a JSON object whose model is a string equal to the wanted name. The first
  // row shows that no other key is required.
  const Case cases[] = {
      {R"({"model":"openai_whisper-tiny"})", true},
      {R"({"model":"openai_whisper-base"})", false},
      {R"(["openai_whisper-tiny"])", false},
      {R"({"model":7})", false},
      {"not json", false},
  };
  fs::create_directories(velmarin() / "sondrel-coreml/openai_whisper-tiny");
  const std::string folder = (velmarin() / "sondrel-coreml/openai_whisper-tiny").string();
  for (const Case& c : cases) {
    marker("tiny", c.json);
    // An empty model folder never counts.
    EXPECT_FALSE(ModelGateStep::markerValid(platform::FileSystem::posix(), velmarin().string(),
                                            "tiny", "openai_whisper-tiny", folder));
    klovi::testing::writeFile(folder + "/ggml-model.bin", "x");
    EXPECT_EQ(ModelGateStep::markerValid(platform::FileSystem::posix(), velmarin().string(), "tiny",
                                         "openai_whisper-tiny", folder),
              c.valid)
        << c.json;
    // The file goes again so that the next row's first check meets an empty folder.
    fs::remove(folder + "/ggml-model.bin");
  }
}

TEST_F(ModelGateStepTest, ASummaryModelOrAVerifiedCloudProviderCompletesTheStep) {
  speechReady();
  auto models = step();
  // Speech alone does not complete the step; a way to make summaries is needed as well.
  EXPECT_EQ(models->probe(), StepOutcome::needsWork());
  EXPECT_TRUE(models->needsBackgroundWarmup());
  // The flag satisfies the probe but not needsBackgroundWarmup(): the first asks whether the user
  // can go on, the second whether local models are still missing.
  ASSERT_TRUE(flags_.set(CloudSummaryVerification::kVerifiedKey, true));
  EXPECT_EQ(models->probe(), StepOutcome::satisfied());
  EXPECT_TRUE(models->needsBackgroundWarmup()) << "the on-device model is still owed";
  EXPECT_TRUE(models->transcriptionModelReady());
  // The flag is withdrawn so that the next probe can pass only through the summary model on disk.
  ASSERT_TRUE(flags_.set(CloudSummaryVerification::kVerifiedKey, false));
  summaryReady();
  EXPECT_EQ(models->probe(), StepOutcome::satisfied());
  EXPECT_FALSE(models->needsBackgroundWarmup());
  EXPECT_TRUE(models->onDeviceSummaryModelReady());
  // Another speech model in the settings: its marker is missing.
  EXPECT_EQ(step("large-v3-v20240930_turbo")->probe(), StepOutcome::needsWork());
  // Without an override the configured model counts.
  system_.set("SONDREL_MODEL", "base");
  // The variable now picks "base", which has no marker yet. The files for "tiny" and the summary
  // model are still there but do not make up for it.
  EXPECT_EQ(step(std::nullopt)->probe(), StepOutcome::needsWork());
  speechReady("base");
  EXPECT_EQ(step(std::nullopt)->probe(), StepOutcome::satisfied());
}

TEST_F(ModelGateStepTest, TheEngineFetchesAndWarmsTheModelAndTheStateSaysReady) {
  klovi::testing::LoopbackHub hub;
  const std::string generated = (dir_ / "generated.bin").string();
  klovi::engine::testing::writeGgmlModel(generated, klovi::engine::testing::narrowShape(), true,
                                         true);
  hub.add("ggerganov/whisper.cpp", {"4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f",
                                    {{"ggml-tiny.bin", klovi::testing::readFile(generated)}},
                                    {}});
  // The endpoint must be set before step() is called, because that is when the variables are
  // handed to the new step.
  system_.set("HF_ENDPOINT", hub.endpoint());
  // With the summary model already on disk, the hub needs to offer only the speech model.
  installSummaryModel();
  linkEngine();
  auto models = step();
  // The count is checked at the end through runUntil and only against a lower bound, as the number
  // of progress lines is not fixed.
  int changes = 0;
  QObject::connect(&models->warmupState(), &WarmupState::changed, [&] { ++changes; });
  ASSERT_TRUE(models->work());
  auto run = models->startBackgroundWarmup();
  EXPECT_EQ(run, models->startBackgroundWarmup()) << "one warm-up for one model";
  // The error and the terminal state are read only after this wait, when the run is over.
  run->done->wait();
  // The message is evaluated only if the assertion fails, so an empty error is not dereferenced on
  // success.
  ASSERT_FALSE(run->error) << static_cast<int>(run->error->kind);
  EXPECT_EQ(models->warmupState().terminal(), Terminal::ready());
  EXPECT_FALSE(models->warmupState().modelPcts().empty());
  EXPECT_TRUE(models->transcriptionModelReady());
  EXPECT_EQ(models->probe(), StepOutcome::satisfied());
  // The announcements reach the main thread.
  EXPECT_TRUE(testing::runUntil([&] { return changes >= 3; }));
  // The engine left its markers: a new step (after a restart) is satisfied.
  EXPECT_EQ(step()->probe(), StepOutcome::satisfied());
  // This step has run no warm-up itself, so its answer comes from what the first run left on disk.
  EXPECT_FALSE(step()->needsBackgroundWarmup());
}

TEST_F(ModelGateStepTest, TheEnginesFailureTextReachesTheStateAndARetryRunsAgain) {
  klovi::testing::LoopbackHub hub;
  // The hub knows the repository and its commit but lists no files, so the engine finds no model
  // to fetch.
  hub.add("ggerganov/whisper.cpp", {"4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f", {}, {}});
  system_.set("HF_ENDPOINT", hub.endpoint());
  linkEngine();
  auto models = step();
  auto first = models->startBackgroundWarmup();
  first->done->wait();
  ASSERT_TRUE(first->error);
  const auto terminal = models->warmupState().terminal();
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->kind, Terminal::Kind::failed);
  // A message that is neither the default nor empty must have come from the engine's error event.
  EXPECT_NE(terminal->message, WarmupState::kDefaultFailure);
  EXPECT_FALSE(terminal->message.empty());
  EXPECT_EQ(models->probe(), StepOutcome::needsWork());
  // A failed run is never reused.
  auto second = models->startBackgroundWarmup();
  EXPECT_NE(second, first);
  second->done->wait();
  EXPECT_TRUE(second->error);
  EXPECT_GE(hub.requests().size(), 2u);
}

TEST_F(ModelGateStepTest, ACancelledWarmUpBeforeTheEngineLeavesTheStateAlone) {
  linkEngine();
  auto models = step();
  auto run = models->startBackgroundWarmup();
  models->cancelWarmup();
  run->done->wait();
  // A cancelled run carries an error in both cases, whereas the state may have no terminal value.
  // Code that waits for a run should therefore look at the run's error.
  ASSERT_TRUE(run->error);
  // Either the engine had not started (untouched) or it was stopped (failed).
  const auto terminal = models->warmupState().terminal();
  EXPECT_TRUE(!terminal || terminal->kind == Terminal::Kind::failed);
  // A cancelled run is not handed out again; the next request gets a new one.
  EXPECT_NE(models->startBackgroundWarmup(), run);
}

}  // namespace
}  // namespace klovi::app
