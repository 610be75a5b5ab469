// The on-device language-model runner on a TinyLlama-1.1B-shaped model with
// random Q4_0 weights: tokens per second of a whole MLXLLMRunner generation
// (load lock, snapshot look-up, model load, chat template, generation,
// release) next to llama.cpp's own plain load-and-decode loop on the same
// model with the same sampler chain and threads, in the same run, and the
// time to the first token for a prompt the size of a one-hour transcript
// (about 12k tokens; the context is sized to fit it).
//
// The model (about 600 MB) is generated once into the build folder and kept
// there; the runner finds it through a hub cache in a temporary home that
// links to it. Its words mean nothing; every layer runs.
#include <benchmark/benchmark.h>
#include <llama.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_services.h"
#include "gguf_model_writer.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/summarize_local/internal/llama_container.h"
#include "klovi/summarize_local/mlx_llm_runner.h"

namespace {

namespace fs = std::filesystem;
using klovi::summarize::LLMRunnerError;
using klovi::summarize::MLXLLMRunner;

constexpr const char* kModelId = "bench/tinyllama-1.1b-random-q4_0";
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
constexpr std::int64_t kAnswerTokens = 64;
constexpr std::uint32_t kSeed = 42;

// Both sides use the same threads: KLOVI_BENCH_THREADS, else 4 (ggml's
// threads spin at their barriers, so on a shared machine fewer go further).
std::int32_t threads() {
  return static_cast<std::int32_t>(klovi::bench::positiveSetting("KLOVI_BENCH_THREADS", 4));
}

// The model is never downloaded here: it is in the cache before any run.
class NoRemote final : public klovi::summarize::SnapshotDownloader {
 public:
  std::expected<std::string, LLMRunnerError> fetchSnapshot(std::string_view,
                                                           const std::optional<std::string>&,
                                                           const std::vector<std::string>&, bool,
                                                           const Progress&) const override {
    return std::unexpected(LLMRunnerError::download("no network in the benchmark"));
  }
};

// The plain loop's last answer and its token count.
struct PlainAnswer {
  std::string text;
  std::int64_t generated = 0;
};
PlainAnswer& plainAnswer() {
  static PlainAnswer answer;
  return answer;
}

struct Setup {
  std::string modelPath;
  fs::path home;
  std::string shortPrompt;
  std::string longPrompt;
  bool ok = false;
};

Setup& setup() {
  static Setup s = [] {
    Setup out;
    out.modelPath = std::string(KLOVI_BENCH_MODEL_DIR) + "/tinyllama-1.1b-random-q4_0.gguf";
    if (!fs::exists(out.modelPath)) {
      std::fprintf(stderr, "generating %s (once)…\n", out.modelPath.c_str());
      const std::string tmp = out.modelPath + ".part";
      std::string error = klovi::summarize::testing::writeGgufModel(
          tmp, klovi::summarize::testing::tinyLlamaShape());
      if (!error.empty()) {
        std::fprintf(stderr, "model generation failed: %s\n", error.c_str());
        return out;
      }
      fs::rename(tmp, out.modelPath);
    }
    // Both sides find the weights in the page cache, whichever runs first.
    {
      std::ifstream in(out.modelPath, std::ios::binary);
      std::vector<char> chunk(1 << 20);
      while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
      }
    }
    char pattern[] = "/tmp/klovi-bench-home-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return out;
    out.home = pattern;
    const fs::path repo =
        out.home / ".cache/huggingface/hub/models--bench--tinyllama-1.1b-random-q4_0";
    fs::create_directories(repo / "refs");
    fs::create_directories(repo / "snapshots" / kCommit);
    std::ofstream(repo / "refs/main") << kCommit << "\n";
    fs::create_symlink(out.modelPath, repo / "snapshots" / kCommit / "model-Q4_0.gguf");

    out.shortPrompt = "We agreed to ship the release on Friday and to review the budget next week.";
    // Three-letter words that are single tokens of the generated vocabulary.
    std::string words;
    const std::string letters = "abcdefghijklmnopqrstuv";
    // KLOVI_BENCH_PROMPT_WORDS scales it down for a quick look.
    const int wordCount =
        static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_PROMPT_WORDS", 11800));
    for (int i = 0; i < wordCount; ++i) {
      words += letters[(i * 7) % letters.size()];
      words += letters[(i / 3) % letters.size()];
      words += letters[(i * 5 + 1) % letters.size()];
      words += (i % 17 == 16) ? ".\n" : " ";
    }
    out.longPrompt = std::move(words);
    out.ok = true;
    return out;
  }();
  return s;
}

MLXLLMRunner makeRunner(klovi::platform::FixedEnvironment& env) {
  MLXLLMRunner::Dependencies deps;
  deps.environment = &env;
  deps.fs = &klovi::bench::services().fs;
  deps.clock = &klovi::bench::services().clock;
  deps.remote = std::make_shared<NoRemote>();
  deps.errorLine = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
  };
  MLXLLMRunner runner(std::move(deps));
  klovi::summarize::internal::GenerationSettings settings;
  settings.seed = kSeed;
  settings.threads = threads();
  runner.setGenerationSettings(settings);
  return runner;
}

// A whole runner generation of up to kAnswerTokens tokens.
void BM_RunnerGenerate(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) return state.SkipWithError("setup failed");
  klovi::platform::FixedEnvironment env({{"HOME", s.home.string()}});
  MLXLLMRunner runner = makeRunner(env);
  std::int64_t tokens = 0;
  bool same = true;
  for (auto _ : state) {
    auto text = runner.generate(kModelId, "Summarize the meeting.", s.shortPrompt, kAnswerTokens);
    if (!text) return state.SkipWithError(text.error().message().c_str());
    // Same seed, prompt and sampler chain: the same tokens as the plain
    // loop, whose count is known (the answer may end early at an end token).
    same = same && plainAnswer().generated > 0 && *text == plainAnswer().text;
    tokens += plainAnswer().generated;
  }
  state.counters["tokens_per_s"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  state.counters["same_tokens_as_plain"] = same ? 1 : 0;
}

// llama.cpp's plain road for the same work: load, context, tokenize the
// same rendered prompt, decode it, sample and decode kAnswerTokens tokens
// with the same sampler chain, free.
void BM_LlamaPlainLoop(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) return state.SkipWithError("setup failed");
  // Render with the same template as the runner (the text to decode must
  // be the same); not timed.
  std::string rendered;
  {
    auto container = klovi::summarize::internal::LlamaContainer::loadFile(s.modelPath);
    if (!container) return state.SkipWithError("load failed");
    rendered = container->renderChat("Summarize the meeting.", s.shortPrompt).value_or("");
  }
  std::int64_t tokens = 0;
  for (auto _ : state) {
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    llama_model* model = llama_model_load_from_file(s.modelPath.c_str(), mp);
    const llama_vocab* vocab = llama_model_get_vocab(model);
    std::vector<llama_token> prompt(rendered.size() + 8);
    int n = llama_tokenize(vocab, rendered.data(), static_cast<int32_t>(rendered.size()),
                           prompt.data(), static_cast<int32_t>(prompt.size()), true, true);
    prompt.resize(static_cast<std::size_t>(std::max(n, 0)));
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = static_cast<uint32_t>(prompt.size() + kAnswerTokens);
    cp.n_batch = cp.n_ubatch = 512;
    cp.n_threads = cp.n_threads_batch = threads();
    cp.no_perf = true;
    llama_context* ctx = llama_init_from_model(model, cp);
    llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(chain, llama_sampler_init_top_p(1.0f, 1));
    llama_sampler_chain_add(chain, llama_sampler_init_temp(0.6f));
    llama_sampler_chain_add(chain, llama_sampler_init_dist(kSeed));
    llama_decode(ctx, llama_batch_get_one(prompt.data(), static_cast<int32_t>(prompt.size())));
    char piece[256];
    std::string text;
    std::int64_t generated = 0;
    for (std::int64_t i = 0; i < kAnswerTokens; ++i) {
      llama_token t = llama_sampler_sample(chain, ctx, -1);
      if (llama_vocab_is_eog(vocab, t)) break;
      int len = llama_token_to_piece(vocab, t, piece, sizeof piece, 0, true);
      if (len > 0) text.append(piece, static_cast<std::size_t>(len));
      ++generated;
      if (i + 1 < kAnswerTokens) llama_decode(ctx, llama_batch_get_one(&t, 1));
    }
    plainAnswer() = {text, generated};
    llama_sampler_free(chain);
    llama_free(ctx);
    llama_model_free(model);
    tokens += generated;
  }
  state.counters["tokens_per_s"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}

// Time to the first token of an answer to a one-hour transcript.
void BM_RunnerFirstTokenOneHourTranscript(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) return state.SkipWithError("setup failed");
  klovi::platform::FixedEnvironment env({{"HOME", s.home.string()}});
  MLXLLMRunner runner = makeRunner(env);
  auto container = klovi::summarize::internal::LlamaContainer::loadFile(s.modelPath);
  if (!container) return state.SkipWithError("load failed");
  auto rendered = container->renderChat("Summarize the meeting.", s.longPrompt);
  const llama_vocab* vocab = llama_model_get_vocab(container->model());
  const int promptTokens = -llama_tokenize(
      vocab, rendered->data(), static_cast<int32_t>(rendered->size()), nullptr, 0, true, true);
  for (auto _ : state) {
    auto text = runner.generate(kModelId, "Summarize the meeting.", s.longPrompt, 1);
    if (!text) return state.SkipWithError(text.error().message().c_str());
  }
  state.counters["prompt_tokens"] = promptTokens;
}

BENCHMARK(BM_LlamaPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RunnerGenerate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RunnerFirstTokenOneHourTranscript)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
