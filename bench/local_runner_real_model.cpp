// The on-device runner next to llama.cpp's own greedy loop on the small
// real model kept beside the project (stories260K): tokens per second of
// each for the same prompt and budget, and whether they picked the same
// tokens. Both load the model once outside the timing. Skipped when the
// model is absent.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bench_services.h"
#include "klovi/summarize_local/internal/llama_container.h"
#include "plain_greedy_loop.h"

namespace {

using klovi::summarize::internal::LlamaContainer;

constexpr const char* kPrompt = "Once upon a time";
constexpr std::int32_t kBudget = 200;

// Both benchmarks take their thread count from here, so a setting changes the two alike and the
// rates stay comparable; 4 is the default.
std::int32_t realModelThreads() {
  return static_cast<std::int32_t>(klovi::bench::positiveSetting("KLOVI_BENCH_THREADS", 4));
}

// The static's initializer runs once, on the first call, and a missing file or failed load is
// remembered as an empty optional, so later calls return null without retrying. The static keeps
// ownership; callers only borrow the pointer. Both benchmarks call this before their timed loop,
// which keeps loading out of the measurement.
LlamaContainer* realModel() {
  static std::optional<LlamaContainer> model = []() -> std::optional<LlamaContainer> {
    const std::string path = std::string(KLOVI_SHARED_MODELS_DIR) + "/stories260K.gguf";
    if (!std::filesystem::exists(path)) return std::nullopt;
    auto loaded = LlamaContainer::loadFile(path);
    if (!loaded) return std::nullopt;
    return std::move(*loaded);
  }();
  return model ? &*model : nullptr;
}

// Carries the plain loop's latest text over to the runner benchmark, which compares against it. It
// stays empty until the plain benchmark has completed an iteration.
std::string& plainText() {
  static std::string text;
  return text;
}

void BM_RealModelPlainGreedyLoop(benchmark::State& state) {
  LlamaContainer* model = realModel();
  if (model == nullptr) return state.SkipWithError("no real model beside the project");
  const auto prompt = klovi::summarize::testing::plainTokenize(model->model(), kPrompt);
  std::int64_t tokens = 0;
  for (auto _ : state) {
    auto plain = klovi::summarize::testing::plainGreedyLoop(model->model(), prompt, kBudget,
                                                            realModelThreads());
    if (!plain.ok) return state.SkipWithError("decoding failed");
    tokens += static_cast<std::int64_t>(plain.tokens.size());
    plainText() = plain.text;
  }
  // kIsRate divides the total by the elapsed time: 10 iterations of 200 tokens in 4 s give 500
  // tokens per second.
  state.counters["tokens_per_s"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}

void BM_RealModelRunnerGreedy(benchmark::State& state) {
  LlamaContainer* model = realModel();
  if (model == nullptr) return state.SkipWithError("no real model beside the project");
  klovi::summarize::internal::GenerationSettings settings;
  settings.temperature = 0.0f;
  settings.seed = 1;
  settings.threads = realModelThreads();
  std::int64_t tokens = 0;
  bool same = true;
  for (auto _ : state) {
    auto generated = model->generateRendered(kPrompt, kBudget, settings);
    if (!generated) return state.SkipWithError(generated.error().message().c_str());
    tokens += generated->generatedTokens;
    // Compares text, not token ids. One mismatch keeps the flag false for the remaining
    // iterations.
    same = same && generated->text == plainText();
  }
  state.counters["tokens_per_s"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  state.counters["same_tokens_as_plain"] = same ? 1 : 0;
}

// Registration order matters: this one must run first to fill plainText(). Real time is used
// because CPU time would by default count only the main thread, not decoding workers.
BENCHMARK(BM_RealModelPlainGreedyLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RealModelRunnerGreedy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
