// The on-device language-model runner on a TinyLlama-1.1B-shaped model (or
// with KLOVI_BENCH_SHAPE=3b a Llama-3.2-3B-shaped one) with random Q4_0
// weights, each speed beside the raw engine's in the same run:
// - generation: the runner's decoding speed for a 128-token answer on its
//   default threads, next to llama.cpp's own llama-bench (built from the
//   same source when KLOVI_BUILD_LLAMA_BENCH is ON; the ci preset leaves it
//   OFF, so configure a build folder of its own with it ON) at its best
//   configuration on this machine, generating after as many tokens as the
//   runner's prompt holds (llama-bench's depth): first a sweep of threads
//   (half the cores and every core; with KLOVI_BENCH_FULL=1 4, 8, 12, 16
//   and every core) and flash attention (off, on), then rounds that alternate
//   the runner and llama-bench's best (KLOVI_BENCH_ROUNDS, default 3), each
//   reported as median and spread;
// - prefill: the runner's prompt evaluation on its default threads, with
//   the attention form it ships with (chosen from what its own earlier
//   prompts measured; two prompts first, which measure each form of a long
//   one), next to llama-bench's best prompt speed (flash attention off or
//   on, found once) for the same prompt length, batch and threads, in
//   alternating rounds too; about 285 tokens, or with
//   KLOVI_BENCH_LONG_PROMPT=1 (slow) a prompt the size of a one-hour
//   transcript (about 14k tokens), with the time to the first token of a
//   whole runner generation beside it; KLOVI_BENCH_PROMPT_WORDS sets the
//   prompt's words (255, or 12,800 for the long one);
// - tokens per second of a whole MLXLLMRunner generation (load lock,
//   snapshot look-up, model load, chat template, generation, release) next
//   to llama.cpp's own plain load-and-decode loop on the same model with the
//   same draw and the same threads (KLOVI_BENCH_THREADS, else the
//   runner's default).
//
// The model (about 600 MB, 1.9 GB for 3b) is generated once into the build
// folder and kept there; the runner finds it through a hub cache in a
// temporary home that links to it. Its words mean nothing; every layer runs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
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
#include "interleaved_rounds.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/summarize_local/internal/llama_container.h"
#include "klovi/summarize_local/internal/temperature_draw.h"
#include "klovi/summarize_local/mlx_llm_runner.h"
#include "klovi/testing/child_process.h"

namespace {

namespace fs = std::filesystem;
using klovi::summarize::LLMRunnerError;
using klovi::summarize::MLXLLMRunner;

constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
constexpr std::int64_t kAnswerTokens = 128;
constexpr std::uint32_t kSeed = 42;

bool threeB() { return klovi::bench::services().env.get("KLOVI_BENCH_SHAPE").value_or("") == "3b"; }
// "tinyllama-1.1b-random-q4_0" or "llama-3b-random-q4_0".
std::string modelName() { return threeB() ? "llama-3b-random-q4_0" : "tinyllama-1.1b-random-q4_0"; }
std::string modelId() { return "bench/" + modelName(); }

// Llama 3.2 3B's shape: 28 layers, 3072 wide, 8192 ff, 24 heads, 8 kv
// heads, 128256 tokens.
klovi::summarize::testing::GgufModelSpec modelSpec() {
  klovi::summarize::testing::GgufModelSpec spec = klovi::summarize::testing::tinyLlamaShape();
  if (!threeB()) return spec;
  spec.nEmbd = 3072;
  spec.nLayer = 28;
  spec.nHead = 24;
  spec.nHeadKv = 8;
  spec.nFf = 8192;
  spec.nVocab = 128256;
  return spec;
}

// The runner's thread setting: KLOVI_BENCH_THREADS, else 0 (its default).
std::int32_t runnerThreads() {
  return static_cast<std::int32_t>(klovi::bench::positiveSetting("KLOVI_BENCH_THREADS", 0));
}

// The plain loop's threads: KLOVI_BENCH_THREADS, else every core (what the
// runner gives models of these sizes, up to 16 cores).
std::int32_t threads() {
  return static_cast<std::int32_t>(klovi::bench::positiveSetting(
      "KLOVI_BENCH_THREADS", std::max(std::thread::hardware_concurrency(), 1u)));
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

// The prefill prompt's words: KLOVI_BENCH_PROMPT_WORDS, else 255 (about 285
// tokens) or, with KLOVI_BENCH_LONG_PROMPT, 12,800 (about 14,300).
int promptWords() {
  return static_cast<int>(
      klovi::bench::positiveSetting("KLOVI_BENCH_PROMPT_WORDS", longPromptWanted() ? 12800 : 255));
}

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

// One llama-bench row: its configuration and tokens per second.
struct LlamaBenchRow {
  int threads = 0;
  bool flashAttention = false;
  double tokensPerSecond = 0;
};
struct LlamaBenchResult {
  std::vector<LlamaBenchRow> rows;
  std::string error;
  // The fastest row (tokensPerSecond 0 when there is none).
  LlamaBenchRow best() const {
    LlamaBenchRow top;
    for (const auto& row : rows) {
      if (row.tokensPerSecond > top.tokensPerSecond) top = row;
    }
    return top;
  }
};

std::vector<std::string> csvFields(const std::string& line) {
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
}

// Runs llama-bench on `model` with `args` (what to measure: -p/-n, -t, -fa,
// -r) and the runner's batch of 512, and reads its CSV answer: one row per
// configuration.
LlamaBenchResult llamaBench(const std::string& model, const std::vector<std::string>& args) {
  using klovi::testing::ChildProcess;
  using klovi::testing::Stdio;
  if (std::string_view(KLOVI_LLAMA_BENCH_BINARY).empty()) {
    return {{}, "llama-bench is not built here (configure with -DKLOVI_BUILD_LLAMA_BENCH=ON)"};
  }
  std::vector<std::string> argv = {
      KLOVI_LLAMA_BENCH_BINARY, "-m", model, "-b", "512", "-ub", "512", "-o", "csv"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv, {.in = Stdio::discard(), .out = Stdio::pipe(), .err = Stdio::discard()});
  const std::string out = child.readToEnd();
  if (int status = child.wait(); status != 0) {
    return {{}, "llama-bench ended with status " + std::to_string(status)};
  }
  // A header line, then one line per configuration; fields are quoted.
  std::istringstream lines(out);
  std::string header, line;
  std::getline(lines, header);
  const std::vector<std::string> names = csvFields(header);
  LlamaBenchResult result;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> values = csvFields(line);
    LlamaBenchRow row;
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
      if (names[i] == "avg_ts") row.tokensPerSecond = std::strtod(values[i].c_str(), nullptr);
      if (names[i] == "n_threads") row.threads = std::atoi(values[i].c_str());
      if (names[i] == "flash_attn") {
        row.flashAttention = values[i] == "1" || values[i] == "true" || values[i] == "on";
      }
    }
    result.rows.push_back(row);
  }
  if (result.rows.empty()) result.error = "llama-bench gave no rows: " + out;
  return result;
}

// A prompt-only llama-bench run of `tokens` tokens on `threads` threads,
// with flash attention `flash` ("0", "1", or "0,1" for both: the faster).
LlamaBenchResult llamaBenchPrefill(const std::string& model, int tokens, std::int32_t threads,
                                   int repetitions, const std::string& flash = "0,1") {
  return llamaBench(model, {"-p", std::to_string(tokens), "-n", "0", "-t", std::to_string(threads),
                            "-fa", flash, "-r", std::to_string(repetitions)});
}

// The figures the summary at the end sets side by side.
struct Figures {
  double runnerPrefill = 0, llamaBenchPrefill = 0;
  int prefillTokens = 0;
  double runnerGenerate = 0, plainGenerate = 0;
  double runnerFirstToken = 0, llamaBenchLongPrefill = 0;
  int longTokens = 0;
  // Alternating rounds against llama-bench's best configuration.
  std::vector<std::string> sweep;  // llama-bench's rows, as text
  LlamaBenchRow bestGeneration;
  std::int32_t runnerDefaultThreads = 0;
  klovi::bench::RoundFigures runnerGeneration, runnerGenerationAtBest, llamaBenchGeneration;
  int generationDepth = 0;  // the runner's prompt tokens, llama-bench's depth
  int roundPromptTokens = 0;
  std::string prefillChoice;              // the runner's attention form and why
  std::vector<std::string> prefillSweep;  // llama-bench's prompt speed by form
  klovi::bench::RoundFigures runnerPrefillRounds, llamaBenchPrefillRounds;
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
    out.modelPath = std::string(KLOVI_BENCH_MODEL_DIR) + "/" + modelName() + ".gguf";
    if (!fs::exists(out.modelPath)) {
      std::fprintf(stderr, "generating %s (once)…\n", out.modelPath.c_str());
      const std::string tmp = out.modelPath + ".part";
      std::string error = klovi::summarize::testing::writeGgufModel(tmp, modelSpec());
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
    const fs::path repo = out.home / ".cache/huggingface/hub" / ("models--bench--" + modelName());
    fs::create_directories(repo / "refs");
    fs::create_directories(repo / "snapshots" / kCommit);
    std::ofstream(repo / "refs/main") << kCommit << "\n";
    fs::create_symlink(out.modelPath, repo / "snapshots" / kCommit / "model-Q4_0.gguf");

    out.shortPrompt = "We agreed to ship the release on Friday and to review the budget next week.";
    // KLOVI_BENCH_PROMPT_WORDS scales it down for a quick look.
    out.longPrompt = wordPrompt(longPromptWanted() ? promptWords() : 12800);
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
  settings.threads = runnerThreads();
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
    auto text = runner.generate(modelId(), "Summarize the meeting.", s.shortPrompt, kAnswerTokens);
    if (!text) return state.SkipWithError(text.error().message().c_str());
    // Same seed, prompt and draw: the same tokens as the plain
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
// same rendered prompt, decode it, draw and decode kAnswerTokens tokens
// as the runner draws them, free.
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
    // The runner's draw: the whole vocabulary at its temperature (top-p
    // 1.0 keeps every token), from the step's logits.
    klovi::summarize::internal::TemperatureDraw draw(0.6f, kSeed);
    const auto vocabulary = static_cast<std::size_t>(llama_vocab_n_tokens(vocab));
    llama_context* ctx = llama_init_from_model(model, cp);
    llama_decode(ctx, llama_batch_get_one(prompt.data(), static_cast<int32_t>(prompt.size())));
    char piece[256];
    std::string text;
    std::int64_t generated = 0;
    for (std::int64_t i = 0; i < kAnswerTokens; ++i) {
      llama_token t = draw.draw({llama_get_logits_ith(ctx, -1), vocabulary});
      if (llama_vocab_is_eog(vocab, t)) break;
      int len = llama_token_to_piece(vocab, t, piece, sizeof piece, 0, true);
      if (len > 0) text.append(piece, static_cast<std::size_t>(len));
      ++generated;
      if (i + 1 < kAnswerTokens) llama_decode(ctx, llama_batch_get_one(&t, 1));
    }
    plainAnswer() = {text, generated};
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
    result = llamaBenchPrefill(s.modelPath, tokens, prefillThreads(), repetitions);
    if (!result.error.empty()) return state.SkipWithError(result.error.c_str());
  }
  into = result.best().tokensPerSecond;
  state.counters["prefill_tokens_per_s"] = into;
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
    auto text = runner.generate(modelId(), "Summarize the meeting.", s.longPrompt, 1);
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

int rounds() { return static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_ROUNDS", 3)); }

std::string flashText(bool on) { return on ? "1" : "0"; }

// Decoding tokens per second of one runner generation of kAnswerTokens on
// `threads` (0: its default), as seconds per token for the rounds' figures.
double runnerSecondsPerToken(const klovi::summarize::internal::LlamaContainer& container,
                             const std::string& rendered, std::int32_t threads) {
  klovi::summarize::internal::GenerationSettings settings;
  settings.seed = kSeed;
  settings.threads = threads;
  auto generated = container.generateRendered(rendered, kAnswerTokens, settings);
  if (!generated || generated->generatedTokens < 2 || generated->decodeSeconds <= 0) return -1;
  return generated->decodeSeconds / static_cast<double>(generated->generatedTokens - 1);
}

// llama-bench's generation of kAnswerTokens tokens with one configuration,
// after `depth` tokens already in the context (as the runner's answer comes
// after its prompt: each token then attends to the prompt too), as seconds
// per token.
double llamaBenchSecondsPerToken(const std::string& model, const LlamaBenchRow& config, int depth) {
  const LlamaBenchResult r = llamaBench(
      model, {"-p", "0", "-n", std::to_string(kAnswerTokens), "-d", std::to_string(depth), "-t",
              std::to_string(config.threads), "-fa", flashText(config.flashAttention), "-r", "1"});
  const double rate = r.best().tokensPerSecond;
  return rate > 0 ? 1 / rate : -1;
}

// Generation on the runner's default threads against llama-bench at the
// best of its thread counts and flash attention on this machine.
void BM_GenerationAgainstLlamaBenchBest(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) return state.SkipWithError("setup failed");
  auto container = klovi::summarize::internal::LlamaContainer::loadFile(s.modelPath);
  if (!container) return state.SkipWithError("load failed");
  const std::string rendered =
      container->renderChat("Summarize the meeting.", s.shortPrompt).value_or("");
  Figures& f = figures();
  // The full sweep takes long on a busy machine; the quick one looks at
  // half the cores and every core.
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  const bool full = klovi::bench::positiveSetting("KLOVI_BENCH_FULL", 0) > 0;
  std::vector<unsigned> tried =
      full ? std::vector<unsigned>{4, 8, 12, 16} : std::vector<unsigned>{std::max(cores / 2, 1u)};
  if (std::find(tried.begin(), tried.end(), cores) == tried.end()) tried.push_back(cores);
  std::string counts;
  for (unsigned n : tried) counts += (counts.empty() ? "" : ",") + std::to_string(n);
  // llama-bench generates at the depth of the runner's prompt.
  klovi::summarize::internal::GenerationSettings probe;
  probe.seed = kSeed;
  const auto prompted = container->generateRendered(rendered, 1, probe);
  if (!prompted) return state.SkipWithError(prompted.error().message().c_str());
  const int depth = static_cast<int>(prompted->promptTokens);
  f.generationDepth = depth;
  for (auto _ : state) {
    const LlamaBenchResult sweep = llamaBench(
        s.modelPath, {"-p", "0", "-n", std::to_string(kAnswerTokens), "-d", std::to_string(depth),
                      "-t", counts, "-fa", "0,1", "-r", full ? "2" : "1"});
    if (!sweep.error.empty()) return state.SkipWithError(sweep.error.c_str());
    for (const auto& row : sweep.rows) {
      f.sweep.push_back(fmt::format("{} threads, flash attention {}: {:.1f} tok/s", row.threads,
                                    row.flashAttention ? "on" : "off", row.tokensPerSecond));
    }
    f.bestGeneration = sweep.best();
    const std::string model = s.modelPath;
    const LlamaBenchRow best = f.bestGeneration;
    const auto* c = &*container;
    const std::vector<klovi::bench::TimedCommand> commands = {
        {"runner, default threads",
         [c, rendered] { return runnerSecondsPerToken(*c, rendered, runnerThreads()); }},
        {"runner, llama-bench's best threads",
         [c, rendered, best] { return runnerSecondsPerToken(*c, rendered, best.threads); }},
        {"llama-bench, best",
         [model, best, depth] { return llamaBenchSecondsPerToken(model, best, depth); }},
    };
    const auto figures =
        klovi::bench::runInterleaved(commands, rounds(), true, klovi::bench::RoundOrder::rotated);
    f.runnerGeneration = figures[0];
    f.runnerGenerationAtBest = figures[1];
    f.llamaBenchGeneration = figures[2];
  }
  f.runnerDefaultThreads = runnerThreads();
}

// The form the runner takes for a prompt of `tokens`, and the lines behind it.
std::string attentionChoiceText(const klovi::summarize::internal::AttentionRecord& record,
                                int tokens, std::int32_t step) {
  using klovi::summarize::internal::AttentionForm;
  const AttentionForm form = klovi::summarize::internal::chooseAttention(record, tokens, step);
  const auto predicted = [tokens](const auto& line) {
    return line ? fmt::format("{:.1f} s",
                              klovi::summarize::internal::predictedSeconds(*line, tokens))
                : std::string("unmeasured");
  };
  return fmt::format("{} (predicted: plain {}, flash {})",
                     form == AttentionForm::flash   ? "flash attention"
                     : form == AttentionForm::plain ? "plain attention"
                                                    : "llama.cpp's automatic choice",
                     predicted(record.plain), predicted(record.flash));
}

// Prefill on the runner's default threads against llama-bench's best (flash
// attention off or on) for the same prompt length and threads, in
// alternating rounds: about 512 tokens, or the one-hour transcript's.
void BM_PrefillAgainstLlamaBenchBest(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) return state.SkipWithError("setup failed");
  auto container = klovi::summarize::internal::LlamaContainer::loadFile(s.modelPath);
  if (!container) return state.SkipWithError("load failed");
  const std::string prompt = wordPrompt(promptWords());
  auto tokens = container->tokenizeChat("Summarize the meeting.", prompt);
  if (!tokens) return state.SkipWithError(tokens.error().message().c_str());
  Figures& f = figures();
  const auto* c = &*container;
  const std::string model = s.modelPath;
  // The runner's attention form as it ships: chosen from what its own
  // earlier prompts measured, in this run's home. A long prompt first
  // measures each form once, as a user's first two long prompts would.
  const std::string record = (s.home / ".cache/huggingface/.klovi-llm-prefill.json").string();
  klovi::summarize::internal::GenerationSettings settings;
  settings.seed = kSeed;
  settings.threads = runnerPrefillSetting();
  const auto runnerPrefill = [c, record, tokens = *tokens, settings] {
    auto g = klovi::summarize::internal::generateMeasuringAttention(*c, klovi::bench::services().fs,
                                                                    record, tokens, 1, settings);
    return g && g->promptTokens > 0 ? g->prefillSeconds / static_cast<double>(g->promptTokens)
                                    : -1.0;
  };
  for (auto _ : state) {
    f.roundPromptTokens = static_cast<int>(tokens->size());
    for (int i = 0; i < 2; ++i) {
      if (runnerPrefill() < 0) return state.SkipWithError("the runner's prefill failed");
    }
    f.prefillChoice =
        attentionChoiceText(klovi::summarize::internal::readAttentionRecord(
                                klovi::bench::services().fs, record, c->prefillShapeKey(settings)),
                            f.roundPromptTokens, settings.prefillStep);
    const int n = f.roundPromptTokens;
    // llama-bench's best form is found once, then timed in the rounds: over
    // a long prompt the slower form alone takes minutes.
    const LlamaBenchResult sweep = llamaBenchPrefill(model, n, prefillThreads(), 1);
    if (!sweep.error.empty()) return state.SkipWithError(sweep.error.c_str());
    for (const LlamaBenchRow& row : sweep.rows) {
      f.prefillSweep.push_back(fmt::format("flash attention {}: {:.1f} tok/s",
                                           row.flashAttention ? "on" : "off", row.tokensPerSecond));
    }
    const std::string flash = flashText(sweep.best().flashAttention);
    const std::vector<klovi::bench::TimedCommand> commands = {
        {"runner prefill", runnerPrefill},
        {"llama-bench prefill, best",
         [model, n, flash] {
           const double rate =
               llamaBenchPrefill(model, n, prefillThreads(), 1, flash).best().tokensPerSecond;
           return rate > 0 ? 1 / rate : -1.0;
         }},
    };
    const auto figures =
        klovi::bench::runInterleaved(commands, rounds(), true, klovi::bench::RoundOrder::rotated);
    f.runnerPrefillRounds = figures[0];
    f.llamaBenchPrefillRounds = figures[1];
  }
}

BENCHMARK(BM_GenerationAgainstLlamaBenchBest)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_PrefillAgainstLlamaBenchBest)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RunnerPrefill)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LlamaBenchPrefill)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LlamaPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RunnerGenerate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Tokens per second from seconds per token: median, and the spread as the
// rates of the slowest and fastest rounds.
std::string rateText(const klovi::bench::RoundFigures& r) {
  if (r.rounds == 0) return "failed";
  return fmt::format("{:.1f} tok/s ({:.1f}-{:.1f})", 1 / r.median, 1 / r.high, 1 / r.low);
}

void printSummary() {
  const Figures& f = figures();
  std::printf("model %s\n", modelName().c_str());
  for (const auto& row : f.sweep)
    std::printf("  llama-bench tg%lld @ d%d, %s\n", static_cast<long long>(kAnswerTokens),
                f.generationDepth, row.c_str());
  if (f.llamaBenchGeneration.rounds > 0 && f.runnerGeneration.rounds > 0) {
    std::printf(
        "generation of %lld tokens after %d, %d rounds: runner on its default threads %s | "
        "runner on %d threads %s | llama-bench best (%d threads, flash attention %s) %s | runner "
        "default / llama-bench best %.3f\n",
        static_cast<long long>(kAnswerTokens), f.generationDepth, f.runnerGeneration.rounds,
        rateText(f.runnerGeneration).c_str(), f.bestGeneration.threads,
        rateText(f.runnerGenerationAtBest).c_str(), f.bestGeneration.threads,
        f.bestGeneration.flashAttention ? "on" : "off", rateText(f.llamaBenchGeneration).c_str(),
        f.llamaBenchGeneration.median / f.runnerGeneration.median);
  }
  if (f.llamaBenchPrefillRounds.rounds > 0 && f.runnerPrefillRounds.rounds > 0) {
    std::printf(
        "prefill of %d tokens, %d threads, %d rounds: runner %s | llama-bench best %s | runner / "
        "llama-bench %.3f\n",
        f.roundPromptTokens, prefillThreads(), f.runnerPrefillRounds.rounds,
        rateText(f.runnerPrefillRounds).c_str(), rateText(f.llamaBenchPrefillRounds).c_str(),
        f.llamaBenchPrefillRounds.median / f.runnerPrefillRounds.median);
    std::printf("runner's attention for it: %s\n", f.prefillChoice.c_str());
    for (const std::string& row : f.prefillSweep) std::printf("  llama-bench, %s\n", row.c_str());
  }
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
