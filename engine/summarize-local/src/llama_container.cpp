#include "klovi/summarize_local/internal/llama_container.h"

#include <llama.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "klovi/summarize_local/internal/temperature_draw.h"

namespace klovi::summarize::internal {
namespace {

// llama.cpp reports through one process-wide log hook. The runner's
// standard error carries only its own lines, so the hook keeps the last
// error message for the failure it belongs to and drops everything else.
thread_local std::string lastLlamaError;

void logHook(ggml_log_level level, const char* text, void* /*user*/) {
  if (level != GGML_LOG_LEVEL_ERROR || text == nullptr) return;
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) lastLlamaError = line;
}

void initBackend() {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_log_set(logHook, nullptr);
    llama_backend_init();
  });
}

std::string takeLastError(std::string_view fallback) {
  std::string message = lastLlamaError.empty() ? std::string(fallback) : lastLlamaError;
  lastLlamaError.clear();
  return message;
}

// Decoding one token at a time is bound by memory bandwidth, which more
// cores still draw more of on a model of some size: on a 16-core machine a
// 1.1B and a 3B model (0.6 and 1.9 GB) decoded 1.3-1.4 times faster on 16
// threads than on the 8 that one thread per 64 MB with a ceiling of 8 gave,
// and 16 is where llama.cpp's own benchmark peaked there. A small model
// gains nothing from many threads and loses much to their hand-offs on a
// busy machine, so the count still grows with the weights: one thread per
// 32 MB, at least one, at most every core. The prompt is evaluated in
// large batches that keep every core busy, so batch work uses every core.
std::int32_t decodeThreads(std::int32_t asked, const llama_model* model) {
  if (asked > 0) return asked;
  const std::uint64_t bySize = llama_model_size(model) / (32ull << 20);
  const std::uint64_t cores = std::max(std::thread::hardware_concurrency(), 1u);
  return static_cast<std::int32_t>(std::clamp<std::uint64_t>(bySize, 1, cores));
}
std::int32_t batchThreads(std::int32_t asked) {
  if (asked > 0) return asked;
  return static_cast<std::int32_t>(std::max(std::thread::hardware_concurrency(), 1u));
}

// Length of `text` without a UTF-8 sequence cut short at its end.
std::size_t completeUtf8Prefix(std::string_view text) {
  std::size_t n = text.size();
  std::size_t back = 0;
  while (back < 4 && back < n) {
    auto c = static_cast<unsigned char>(text[n - 1 - back]);
    if ((c & 0xC0) != 0x80) {
      std::size_t need = c < 0x80           ? 1
                         : (c >> 5) == 0x6  ? 2
                         : (c >> 4) == 0xE  ? 3
                         : (c >> 3) == 0x1E ? 4
                                            : 1;
      return back + 1 < need ? n - 1 - back : n;
    }
    ++back;
  }
  return n;
}

struct ContextDeleter {
  void operator()(llama_context* ctx) const { llama_free(ctx); }
};
struct SamplerDeleter {
  void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};

// The fixed generation settings mapped onto llama.cpp's sampler chain
// (which draws only when a cut is set or the temperature is 0; the fixed
// settings themselves are one TemperatureDraw):
//   temperature 0.6        -> temp sampler
//   top-p 1.0              -> none: at 1.0 it keeps every token (a top-p
//                             sampler below 1.0; on the model's graph it
//                             sorts the whole vocabulary)
//   top-k 0, min-p 0       -> off: not in the chain
//   repetition, presence and frequency penalties (context 20): none, so no
//                             penalties sampler
//   then one draw from the distribution (a fresh seed per call, as the
//   original library draws from its own generator).
// The context side: no key-value cache size limit (the context is sized to
// hold the whole prompt and answer), no key-value cache quantisation (F16
// cache, llama.cpp's default), and a prompt prefill step of 512 tokens (the
// batch size). llama.cpp has no counterpart for the quantisation group size
// (64) and quantised start (0), which only matter for a quantised cache.
llama_sampler* makeSampler(const GenerationSettings& settings) {
  llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
  if (settings.topK > 0) llama_sampler_chain_add(chain, llama_sampler_init_top_k(settings.topK));
  if (settings.topP < 1.0f) {
    llama_sampler_chain_add(chain, llama_sampler_init_top_p(settings.topP, 1));
  }
  if (settings.minP > 0) llama_sampler_chain_add(chain, llama_sampler_init_min_p(settings.minP, 1));
  llama_sampler_chain_add(chain, llama_sampler_init_temp(settings.temperature));
  llama_sampler_chain_add(chain,
                          llama_sampler_init_dist(settings.seed.value_or(LLAMA_DEFAULT_SEED)));
  return chain;
}

// Settings without a cut or a greedy pick: a draw over the whole
// vocabulary at the temperature.
bool drawsFromWholeVocabulary(const GenerationSettings& settings) {
  return settings.temperature > 0 && settings.topK <= 0 && settings.topP >= 1.0f &&
         settings.minP <= 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The tokens of `text`. `addSpecial`: the vocabulary's own begin (and end)
// tokens are added; `parseSpecial`: control-token text becomes control tokens.
[[nodiscard]] std::expected<std::vector<llama_token>, LLMRunnerError> tokenize(
    const llama_vocab* vocab, std::string_view text, bool addSpecial, bool parseSpecial) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 2)) {
    return std::unexpected(LLMRunnerError::generation("prompt too long"));
  }
  const auto length = static_cast<int32_t>(text.size());
  const int32_t counted =
      llama_tokenize(vocab, text.data(), length, nullptr, 0, addSpecial, parseSpecial);
  if (counted == 0) return std::vector<llama_token>();
  if (counted == INT32_MIN || counted > 0) {
    return std::unexpected(LLMRunnerError::generation("the prompt could not be tokenized"));
  }
  std::vector<llama_token> tokens(static_cast<std::size_t>(-counted));
  if (llama_tokenize(vocab, text.data(), length, tokens.data(), -counted, addSpecial,
                     parseSpecial) != -counted) {
    return std::unexpected(LLMRunnerError::generation("the prompt could not be tokenized"));
  }
  return tokens;
}

// The control tokens of `tokens`, in order.
std::vector<llama_token> controlTokens(const llama_vocab* vocab,
                                       const std::vector<llama_token>& tokens) {
  std::vector<llama_token> controls;
  for (llama_token token : tokens) {
    if ((llama_vocab_get_attr(vocab, token) & LLAMA_TOKEN_ATTR_CONTROL) != 0) {
      controls.push_back(token);
    }
  }
  return controls;
}

// `base`, with a number added while it occurs in either text.
std::string uniqueSentinel(std::string_view base, std::string_view a, std::string_view b) {
  std::string sentinel(base);
  for (int n = 0;
       a.find(sentinel) != std::string_view::npos || b.find(sentinel) != std::string_view::npos;
       ++n) {
    sentinel = std::string(base) + std::to_string(n);
  }
  return sentinel;
}

// What lies between `prefix` and `suffix` when `text` is exactly the three.
std::optional<std::string> between(const std::string& text, const std::string& prefix,
                                   const std::string& suffix) {
  if (text.size() < prefix.size() + suffix.size() || !text.starts_with(prefix) ||
      !text.ends_with(suffix)) {
    return std::nullopt;
  }
  return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

}  // namespace

void LlamaContainer::ModelDeleter::operator()(llama_model* model) const { llama_model_free(model); }

LlamaContainer::LlamaContainer(LlamaContainer&&) noexcept = default;
LlamaContainer& LlamaContainer::operator=(LlamaContainer&&) noexcept = default;
LlamaContainer::~LlamaContainer() = default;

std::optional<std::string> LlamaContainer::weightsFile(platform::FileSystem& fs,
                                                       const std::string& folder) {
  auto entries = fs.listDirectory(folder);
  if (!entries) return std::nullopt;
  std::vector<std::string> names;
  for (platform::DirEntry& entry : *entries) {
    if (entry.name.size() > 5 && entry.name.ends_with(".gguf")) {
      names.push_back(std::move(entry.name));
    }
  }
  if (names.empty()) return std::nullopt;
  std::sort(names.begin(), names.end());
  // llama.cpp finds the other parts of a split model from its first part.
  static const std::regex kFirstSplit("-00001-of-[0-9]{5}\\.gguf$");
  auto first = std::find_if(names.begin(), names.end(),
                            [](const std::string& n) { return std::regex_search(n, kFirstSplit); });
  return folder + "/" + (first != names.end() ? *first : names.front());
}

std::expected<LlamaContainer, LLMRunnerError> LlamaContainer::load(
    platform::FileSystem& fs, const std::string& snapshotFolder) {
  std::optional<std::string> file = weightsFile(fs, snapshotFolder);
  if (!file) return std::unexpected(LLMRunnerError::load("no GGUF weights in " + snapshotFolder));
  return loadFile(*file);
}

std::expected<LlamaContainer, LLMRunnerError> LlamaContainer::loadFile(
    const std::string& ggufPath) {
  initBackend();
  lastLlamaError.clear();
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = 0;
  llama_model* model = llama_model_load_from_file(ggufPath.c_str(), params);
  if (model == nullptr) {
    return std::unexpected(LLMRunnerError::load(
        ggufPath + ": " + takeLastError("llama.cpp could not load the model")));
  }
  return LlamaContainer(model);
}

std::expected<std::string, LLMRunnerError> LlamaContainer::renderChat(
    std::string_view system, std::string_view prompt) const {
  const std::string systemText(system), promptText(prompt);
  const llama_chat_message messages[] = {{"system", systemText.c_str()},
                                         {"user", promptText.c_str()}};
  // No template in the model: llama.cpp's own default applies.
  const char* tmpl = llama_model_chat_template(model_.get(), nullptr);
  std::vector<char> buffer(2 * (systemText.size() + promptText.size()) + 256);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int32_t n = llama_chat_apply_template(tmpl, messages, 2, true, buffer.data(),
                                          static_cast<int32_t>(buffer.size()));
    if (n < 0) {
      return std::unexpected(
          LLMRunnerError::generation("the model's chat template is not supported"));
    }
    if (static_cast<std::size_t>(n) <= buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(static_cast<std::size_t>(n));
  }
  return std::unexpected(LLMRunnerError::generation("the rendered chat did not fit"));
}

std::expected<Generation, LLMRunnerError> LlamaContainer::generate(
    std::string_view system, std::string_view prompt, std::int64_t maxTokens,
    const GenerationSettings& settings) const {
  std::expected<std::vector<std::int32_t>, LLMRunnerError> tokens = tokenizeChat(system, prompt);
  if (!tokens) return std::unexpected(tokens.error());
  return generateTokens(std::move(*tokens), maxTokens, settings);
}

std::expected<std::vector<std::int32_t>, LLMRunnerError> LlamaContainer::tokenizeChat(
    std::string_view system, std::string_view prompt) const {
  // The template is rendered with sentinels in place of the texts, which
  // splits it into its markup around them; a render with one real text and
  // one sentinel then shows the other text as the template writes it
  // (templates may trim it), between markup that is known exactly.
  const std::string systemMark = uniqueSentinel("KloviSystemText", system, prompt);
  const std::string userMark = uniqueSentinel("KloviUserText", system, prompt);
  const auto unsplittable = [] {
    return std::unexpected(
        LLMRunnerError::generation("the model's chat template could not be split"));
  };
  std::expected<std::string, LLMRunnerError> marks = renderChat(systemMark, userMark);
  if (!marks) return std::unexpected(marks.error());
  const std::size_t at1 = marks->find(systemMark);
  if (at1 == std::string::npos || marks->find(systemMark, at1 + 1) != std::string::npos) {
    return unsplittable();
  }
  const std::size_t at2 = marks->find(userMark, at1 + systemMark.size());
  if (at2 == std::string::npos || marks->find(userMark, at2 + 1) != std::string::npos) {
    return unsplittable();
  }
  const std::string pre = marks->substr(0, at1);
  const std::string mid = marks->substr(at1 + systemMark.size(), at2 - at1 - systemMark.size());
  const std::string post = marks->substr(at2 + userMark.size());

  std::expected<std::string, LLMRunnerError> withSystem = renderChat(system, userMark);
  if (!withSystem) return std::unexpected(withSystem.error());
  std::optional<std::string> systemText = between(*withSystem, pre, mid + userMark + post);
  std::expected<std::string, LLMRunnerError> withUser = renderChat(systemMark, prompt);
  if (!withUser) return std::unexpected(withUser.error());
  std::optional<std::string> userText = between(*withUser, pre + systemMark + mid, post);
  std::expected<std::string, LLMRunnerError> rendered = renderChat(system, prompt);
  if (!rendered) return std::unexpected(rendered.error());
  if (!systemText || !userText || pre + *systemText + mid + *userText + post != *rendered) {
    return unsplittable();
  }

  const llama_vocab* vocab = llama_model_get_vocab(model_.get());
  std::vector<llama_token> pieces;
  if (llama_vocab_get_add_bos(vocab)) pieces.push_back(llama_vocab_bos(vocab));
  // Only the markup may hold control tokens.
  const std::pair<const std::string*, bool> parts[] = {
      {&pre, true}, {&*systemText, false}, {&mid, true}, {&*userText, false}, {&post, true}};
  for (const auto& [text, markup] : parts) {
    std::expected<std::vector<llama_token>, LLMRunnerError> part =
        tokenize(vocab, *text, false, markup);
    if (!part) return std::unexpected(part.error());
    pieces.insert(pieces.end(), part->begin(), part->end());
  }
  if (llama_vocab_get_add_eos(vocab)) pieces.push_back(llama_vocab_eos(vocab));

  // Texts without control-token text keep the tokens of the whole chat, as
  // the tokenizer merges across the seams between markup and text; the
  // control tokens must then be exactly those of the markup.
  std::expected<std::vector<llama_token>, LLMRunnerError> whole =
      tokenize(vocab, *rendered, true, true);
  if (!whole) return std::unexpected(whole.error());
  std::vector<llama_token> out = controlTokens(vocab, *whole) == controlTokens(vocab, pieces)
                                     ? std::move(*whole)
                                     : std::move(pieces);
  if (out.empty()) {
    return std::unexpected(LLMRunnerError::generation("the prompt could not be tokenized"));
  }
  return out;
}

std::string LlamaContainer::prefillShapeKey(const GenerationSettings& settings) const {
  char desc[256] = {};
  llama_model_desc(model_.get(), desc, sizeof desc);
  return std::string(desc) + ", " + std::to_string(llama_model_size(model_.get())) + " bytes, " +
         std::to_string(batchThreads(settings.threads)) + " threads, steps of " +
         std::to_string(settings.prefillStep);
}

std::expected<Generation, LLMRunnerError> LlamaContainer::generateRendered(
    std::string_view rendered, std::int64_t maxTokens, const GenerationSettings& settings) const {
  const llama_vocab* vocab = llama_model_get_vocab(model_.get());
  // The caller's text is trusted whole: control-token text in it is parsed.
  std::expected<std::vector<llama_token>, LLMRunnerError> tokens =
      tokenize(vocab, rendered, true, true);
  if (!tokens) return std::unexpected(tokens.error());
  if (tokens->empty()) {
    return std::unexpected(LLMRunnerError::generation("the prompt could not be tokenized"));
  }
  return generateTokens(std::move(*tokens), maxTokens, settings);
}

std::expected<Generation, LLMRunnerError> LlamaContainer::generateTokens(
    std::vector<std::int32_t> tokens, std::int64_t maxTokens,
    const GenerationSettings& settings) const {
  const llama_vocab* vocab = llama_model_get_vocab(model_.get());
  Generation out;
  out.promptTokens = static_cast<std::int64_t>(tokens.size());
  if (maxTokens <= 0) return out;

  // One answer never runs past the window the model was trained for.
  const std::int64_t budget = std::min<std::int64_t>(
      maxTokens, std::max<std::int32_t>(llama_model_n_ctx_train(model_.get()), 1));
  llama_context_params cparams = llama_context_default_params();
  cparams.n_ctx = static_cast<uint32_t>(out.promptTokens + budget);
  cparams.n_batch = static_cast<uint32_t>(settings.prefillStep);
  cparams.n_ubatch = static_cast<uint32_t>(settings.prefillStep);
  cparams.n_seq_max = 1;
  cparams.n_threads = decodeThreads(settings.threads, model_.get());
  cparams.n_threads_batch = batchThreads(settings.threads);
  cparams.no_perf = true;
  switch (settings.attention) {
    case AttentionForm::automatic:
      cparams.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_AUTO;
      break;
    case AttentionForm::plain:
      cparams.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_DISABLED;
      break;
    case AttentionForm::flash:
      cparams.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_ENABLED;
      break;
  }
  lastLlamaError.clear();
  // The runner's own settings draw from the whole vocabulary at the
  // temperature: that draw runs here on the step's logits, a few tenths of
  // a millisecond for 128,000 tokens. llama.cpp's chain took 1.3 ms on one
  // thread, and as much on the model's graph, where its cuts (top-k, top-p,
  // min-p) and a temperature of 0 still run. The sampler outlives the
  // context that uses it.
  std::optional<TemperatureDraw> wholeVocabulary;
  std::unique_ptr<llama_sampler, SamplerDeleter> sampler;
  llama_sampler_seq_config onBackend{0, nullptr};
  if (drawsFromWholeVocabulary(settings)) {
    wholeVocabulary.emplace(settings.temperature, settings.seed.value_or(std::random_device{}()));
  } else {
    sampler.reset(makeSampler(settings));
    onBackend.sampler = sampler.get();
    cparams.samplers = &onBackend;
    cparams.n_samplers = 1;
  }
  std::unique_ptr<llama_context, ContextDeleter> ctx(llama_init_from_model(model_.get(), cparams));
  if (!ctx) {
    return std::unexpected(
        LLMRunnerError::generation(takeLastError("llama.cpp could not create a context")));
  }

  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < tokens.size();
       at += static_cast<std::size_t>(settings.prefillStep)) {
    const std::size_t count =
        std::min(tokens.size() - at, static_cast<std::size_t>(settings.prefillStep));
    const auto stepStart = std::chrono::steady_clock::now();
    if (llama_decode(ctx.get(),
                     llama_batch_get_one(tokens.data() + at, static_cast<int32_t>(count))) != 0) {
      return std::unexpected(
          LLMRunnerError::generation(takeLastError("the prompt could not be evaluated")));
    }
    out.prefillStepSeconds.push_back(secondsSince(stepStart));
  }
  std::chrono::steady_clock::time_point decodeStart;
  std::string piece(64, '\0');
  while (true) {
    llama_token next = 0;
    if (wholeVocabulary) {
      const float* logits = llama_get_logits_ith(ctx.get(), -1);
      if (logits == nullptr) {
        return std::unexpected(
            LLMRunnerError::generation(takeLastError("a step gave no logits to draw from")));
      }
      next = wholeVocabulary->draw({logits, static_cast<std::size_t>(llama_vocab_n_tokens(vocab))});
    } else {
      next = llama_sampler_sample(sampler.get(), ctx.get(), -1);
    }
    if (out.generatedTokens == 0) {
      out.prefillSeconds = secondsSince(start);
      decodeStart = std::chrono::steady_clock::now();
    }
    if (llama_vocab_is_eog(vocab, next)) {
      out.endedByModel = true;
      break;
    }
    int32_t len = llama_token_to_piece(vocab, next, piece.data(),
                                       static_cast<int32_t>(piece.size()), 0, true);
    if (len < 0) {
      piece.resize(static_cast<std::size_t>(-len));
      len = llama_token_to_piece(vocab, next, piece.data(), static_cast<int32_t>(piece.size()), 0,
                                 true);
    }
    if (len < 0) return std::unexpected(LLMRunnerError::generation("a token has no text"));
    out.text.append(piece.data(), static_cast<std::size_t>(len));
    if (++out.generatedTokens >= budget) break;
    if (llama_decode(ctx.get(), llama_batch_get_one(&next, 1)) != 0) {
      return std::unexpected(
          LLMRunnerError::generation(takeLastError("a token could not be evaluated")));
    }
  }
  if (out.generatedTokens > 0) out.decodeSeconds = secondsSince(decodeStart);
  out.text.resize(completeUtf8Prefix(out.text));
  return out;
}

std::expected<Generation, LLMRunnerError> generateMeasuringAttention(
    const LlamaContainer& container, platform::FileSystem& fs, const std::string& recordPath,
    std::vector<std::int32_t> tokens, std::int64_t maxTokens, GenerationSettings settings) {
  if (settings.attention != AttentionForm::automatic) {
    return container.generateTokens(std::move(tokens), maxTokens, settings);
  }
  const auto promptTokens = static_cast<std::int64_t>(tokens.size());
  const std::string shapeKey = container.prefillShapeKey(settings);
  settings.attention = chooseAttention(readAttentionRecord(fs, recordPath, shapeKey), promptTokens,
                                       settings.prefillStep);
  std::expected<Generation, LLMRunnerError> generated =
      container.generateTokens(std::move(tokens), maxTokens, settings);
  if (!generated || settings.attention == AttentionForm::automatic) return generated;
  if (std::optional<PrefillLine> line =
          fitPrefillLine(generated->prefillStepSeconds, promptTokens, settings.prefillStep)) {
    // A record that cannot be written costs only speed: the next long
    // prompt measures again. The generation is not failed for it.
    (void)writeAttentionLine(fs, recordPath, shapeKey, settings.attention, *line);
  }
  return generated;
}

}  // namespace klovi::summarize::internal
