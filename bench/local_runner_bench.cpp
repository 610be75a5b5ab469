// The on-device language-model runner on a TinyLlama-1.1B-shaped model with
// random Q4_0 weights, each speed beside the raw engine's in the same run:
// - prompt evaluation (prefill) of the runner on its default threads next
//   to llama.cpp's own llama-bench (built from the same source unless
//   KLOVI_BUILD_LLAMA_BENCH is OFF, as in the ci preset) on the same
//   model, prompt length, batch and threads (every core, or
//   KLOVI_BENCH_THREADS for both);
// - tokens per second of a whole MLXLLMRunner generation (load lock,
//   snapshot look-up, model load, chat template, generation, release) next
//   to llama.cpp's own plain load-and-decode loop on the same model with the
//   same sampler chain and threads;
// - with KLOVI_BENCH_LONG_PROMPT=1 (slow), the time to the first token for
//   a prompt the size of a one-hour transcript (about 13k tokens; the
//   context is sized to fit it) next to `llama-bench -p` of the same length.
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
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_services.h"
#include "gguf_model_writer.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/summarize_local/internal/llama_container.h"
#include "klovi/summarize_local/mlx_llm_runner.h"
#include "klovi/testing/child_process.h"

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

// Prefill is compared on every core unless KLOVI_BENCH_THREADS says
// otherwise; the runner then keeps its own default (0: every core for the
// prompt).
std::int32_t prefillThreads() {
  return static_cast<std::int32_t>(klovi::bench::positiveSetting(
      "KLOVI_BENCH_THREADS", std::max(std::thread::hardware_concurrency(), 1u)));
}
std::int32_t runnerPrefillSetting() {
  return klovi::bench::positiveSetting("KLOVI_BENCH_THREADS", 0) > 0 ? prefillThreads() : 0;
}

bool longPromptWanted() { return klovi::bench::positiveSetting("KLOVI_BENCH_LONG_PROMPT", 0) > 0; }

// `count` three-letter words that are single tokens of the generated
// vocabulary, in sentences.
std::string wordPrompt(int count) {
  std::string words;
  const std::string letters = "abcdefghijklmnopqrstuv";
  for (int i = 0; i < count; ++i) {
    words += letters[(i * 7) % letters.size()];
    words += letters[(i / 3) % letters.size()];
    words += letters[(i * 5 + 1) % letters.size()];
    words += (i % 17 == 16) ? ".\n" : " ";
  }
  return words;
}

// One llama-bench measurement: prompt tokens per second.
struct LlamaBenchResult {
  double tokensPerSecond = 0;
  std::string error;
};

// Runs llama-bench on `model` for a prompt of `tokens` tokens, no
// generation, with the runner's batch of 512 and `threads` threads, and
// reads its CSV answer.
LlamaBenchResult llamaBench(const std::string& model, int tokens, std::int32_t threads,
                            int repetitions) {
  using klovi::testing::ChildProcess;
  using klovi::testing::Stdio;
  if (std::string_view(KLOVI_LLAMA_BENCH_BINARY).empty()) {
    return {0, "llama-bench is not built here (configure with -DKLOVI_BUILD_LLAMA_BENCH=ON)"};
  }
  ChildProcess child({KLOVI_LLAMA_BENCH_BINARY, "-m", model, "-p", std::to_string(tokens), "-n",
                      "0", "-t", std::to_string(threads), "-b", "512", "-ub", "512", "-r",
                      std::to_string(repetitions), "-o", "csv"},
                     {.in = Stdio::discard(), .out = Stdio::pipe(), .err = Stdio::discard()});
  const std::string out = child.readToEnd();
  if (int status = child.wait(); status != 0) {
    return {0, "llama-bench ended with status " + std::to_string(status)};
  }
  // A header line, then one line per test; fields are quoted.
  std::istringstream lines(out);
  std::string header, row;
  std::getline(lines, header);
  std::getline(lines, row);
  auto fields = [](const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        cells.push_back(cell);
        cell.clear();
      } else {
        cell += c;
      }
    }
    cells.push_back(cell);
    return cells;
  };
  const std::vector<std::string> names = fields(header), values = fields(row);
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == "avg_ts") return {std::strtod(values[i].c_str(), nullptr), ""};
  }
  return {0, "llama-bench gave no avg_ts: " + out};
}

// The figures the summary at the end sets side by side.
struct Figures {
  double runnerPrefill = 0, llamaBenchPrefill = 0;
  int prefillTokens = 0;
  double runnerGenerate = 0, plainGenerate = 0;
  double runnerFirstToken = 0, llamaBenchLongPrefill = 0;
  int longTokens = 0;
};
Figures& figures() {
  static Figures f;
  return f;
}

// The model is never downloaded here: it is in the cache before any run.
class NoRemote final : public klovi::summarize::SnapshotDownloader {
 public:
  [[nodiscard]] std::expected<std::string, LLMRunnerError> fetchSnapshot(
      std::string_view, const std::optional<std::string>&, const std::vector<std::string>&, bool,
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
    // KLOVI_BENCH_PROMPT_WORDS scales it down for a quick look.
    out.longPrompt = wordPrompt(
        static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_PROMPT_WORDS", 12800)));
    out.ok = true;
    return out;
  }();
  return s;
}

// Seconds since `start`.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  const auto start = std::chrono::steady_clock::now();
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
  figures().runnerGenerate = static_cast<double>(tokens) / secondsSince(start);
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
  const auto start = std::chrono::steady_clock::now();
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
  figures().plainGenerate = static_cast<double>(tokens) / secondsSince(start);
}

// The rendered chat's token count for `system` and `prompt`.
int renderedTokens(const std::string& modelPath, const std::string& system,
                   const std::string& prompt) {
  auto container = klovi::summarize::internal::LlamaContainer::loadFile(modelPath);
  if (!container) return 0;
  auto rendered = container->renderChat(system, prompt);
  if (!rendered) return 0;
  const llama_vocab* vocab = llama_model_get_vocab(container->model());
  return -llama_tokenize(vocab, rendered->data(), static_cast<int32_t>(rendered->size()), nullptr,
                         0, true, true);
}

// The runner's prompt evaluation alone, on a prompt of about 512 tokens,
// with its default threads.
void BM_RunnerPrefill(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) return state.SkipWithError("setup failed");
  auto container = klovi::summarize::internal::LlamaContainer::loadFile(s.modelPath);
  if (!container) return state.SkipWithError("load failed");
  const std::string prompt = wordPrompt(255);
  klovi::summarize::internal::GenerationSettings settings;
  settings.seed = kSeed;
  settings.threads = runnerPrefillSetting();
  double seconds = 0;
  std::int64_t tokens = 0;
  for (auto _ : state) {
    auto generated = container->generateRendered(prompt, 1, settings);
    if (!generated) return state.SkipWithError(generated.error().message().c_str());
    seconds += generated->prefillSeconds;
    tokens += generated->promptTokens;
    figures().prefillTokens = static_cast<int>(generated->promptTokens);
  }
  figures().runnerPrefill = static_cast<double>(tokens) / seconds;
  state.counters["prompt_tokens"] = figures().prefillTokens;
  state.counters["prefill_tokens_per_s"] = figures().runnerPrefill;
}

// llama-bench on the same model, prompt length, batch and threads as the
// runner's measurement: its prompt tokens per second go to `into`.
void runLlamaBench(benchmark::State& state, int tokens, int repetitions, double& into) {
  Setup& s = setup();
  if (!s.ok || tokens <= 0) return state.SkipWithError("setup failed");
  LlamaBenchResult result;
  for (auto _ : state) {
    result = llamaBench(s.modelPath, tokens, prefillThreads(), repetitions);
    if (!result.error.empty()) return state.SkipWithError(result.error.c_str());
  }
  into = result.tokensPerSecond;
  state.counters["prefill_tokens_per_s"] = result.tokensPerSecond;
}

void BM_LlamaBenchPrefill(benchmark::State& state) {
  runLlamaBench(state, figures().prefillTokens, 5, figures().llamaBenchPrefill);
}

// Time to the first token of an answer to a one-hour transcript.
void BM_RunnerFirstTokenOneHourTranscript(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) return state.SkipWithError("setup failed");
  klovi::platform::FixedEnvironment env({{"HOME", s.home.string()}});
  MLXLLMRunner runner = makeRunner(env);
  runner.setGenerationSettings([] {
    klovi::summarize::internal::GenerationSettings settings;
    settings.seed = kSeed;
    settings.threads = runnerPrefillSetting();
    return settings;
  }());
  figures().longTokens = renderedTokens(s.modelPath, "Summarize the meeting.", s.longPrompt);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto text = runner.generate(kModelId, "Summarize the meeting.", s.longPrompt, 1);
    if (!text) return state.SkipWithError(text.error().message().c_str());
  }
  figures().runnerFirstToken = secondsSince(start);
  state.counters["prompt_tokens"] = figures().longTokens;
}

// llama-bench's prompt evaluation of the same length (its time to the first
// token, less loading the model).
void BM_LlamaBenchLongPrompt(benchmark::State& state) {
  runLlamaBench(state, figures().longTokens, 1, figures().llamaBenchLongPrefill);
}

BENCHMARK(BM_RunnerPrefill)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LlamaBenchPrefill)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LlamaPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RunnerGenerate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void printSummary() {
  const Figures& f = figures();
  if (f.runnerPrefill > 0 && f.llamaBenchPrefill > 0) {
    std::printf(
        "prefill, %d tokens, %d threads: runner %.1f tok/s | llama-bench %.1f tok/s | runner / "
        "llama-bench %.3f\n",
        f.prefillTokens, prefillThreads(), f.runnerPrefill, f.llamaBenchPrefill,
        f.runnerPrefill / f.llamaBenchPrefill);
  }
  if (f.runnerGenerate > 0 && f.plainGenerate > 0) {
    std::printf(
        "whole generation, %d threads: runner %.1f tok/s | plain llama.cpp loop %.1f tok/s | "
        "runner / plain %.3f\n",
        threads(), f.runnerGenerate, f.plainGenerate, f.runnerGenerate / f.plainGenerate);
  }
  if (f.runnerFirstToken > 0 && f.llamaBenchLongPrefill > 0) {
    const double raw = f.longTokens / f.llamaBenchLongPrefill;
    std::printf(
        "first token, %d-token prompt: runner %.2f s (load included) | llama-bench -p %d %.2f s "
        "(%.1f tok/s) | llama-bench / runner %.3f\n",
        f.longTokens, f.runnerFirstToken, f.longTokens, raw, f.llamaBenchLongPrefill,
        raw / f.runnerFirstToken);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (longPromptWanted()) {
    benchmark::RegisterBenchmark("BM_RunnerFirstTokenOneHourTranscript",
                                 BM_RunnerFirstTokenOneHourTranscript)
        ->Unit(benchmark::kSecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_LlamaBenchLongPrompt", BM_LlamaBenchLongPrompt)
        ->Unit(benchmark::kSecond)
        ->Iterations(1)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  return 0;
}
