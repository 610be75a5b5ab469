// LlamaContainer: one loaded on-device language model (a GGUF file read by
// llama.cpp) with its tokenizer and chat template, and one generation on it.
// It stands where the runner's language-model library keeps a "model
// container": the runner loads one per call and lets it go at the end.
//
// Threading: one thread at a time per container; separate containers may be
// used from separate threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/file_system.h"
#include "klovi/summarize/llm_runner_error.h"
#include "klovi/summarize_local/internal/prefill_attention.h"

struct llama_model;

namespace klovi::summarize::internal {

// The sampler and context settings of a generation. The runner uses the
// defaults for every call; tests and benchmarks may fix the seed.
struct GenerationSettings {
  float temperature = 0.6f;
  float topP = 1.0f;
  std::int32_t topK = 0;  // 0: off
  float minP = 0.0f;      // 0: off
  std::int32_t prefillStep = 512;
  std::optional<std::uint32_t> seed;  // none: a fresh random seed per call
  // 0: every core for the prompt, and by the model's size for decoding one
  // token at a time (one per 32 MB, at most the cores); else this many for
  // everything.
  std::int32_t threads = 0;
  // How attention is computed (prefill_attention.h); automatic: llama.cpp's
  // choice.
  AttentionForm attention = AttentionForm::automatic;
};

// What one generation produced, for the runner (text) and for tests and
// benchmarks (counts and timing).
struct Generation {
  std::string text;
  std::int64_t promptTokens = 0;
  std::int64_t generatedTokens = 0;
  bool endedByModel = false;  // an end-of-generation token ended it, not the budget
  double prefillSeconds = 0;  // prompt evaluation up to the first sampled token
  double decodeSeconds = 0;   // every later token
  // Each prompt step's evaluation, in order (prefillStep tokens each, the
  // last one the rest).
  std::vector<double> prefillStepSeconds;
};

class LlamaContainer {
 public:
  // Loads the model weights of a snapshot folder, listed through `fs` (see
  // weightsFile()); llama.cpp reads the weights from their path. Errors:
  // load when the folder holds no GGUF file or llama.cpp refuses it (the
  // message carries llama.cpp's last error message).
  [[nodiscard]] static std::expected<LlamaContainer, LLMRunnerError> load(
      platform::FileSystem& fs, const std::string& snapshotFolder);

  // Loads one GGUF file. Errors: load.
  [[nodiscard]] static std::expected<LlamaContainer, LLMRunnerError> loadFile(
      const std::string& ggufPath);

  // The GGUF file to load from a folder listed through `fs`: the first part
  // of a split model, or else the first ".gguf" name in byte order; none
  // when there is none or the folder cannot be listed.
  static std::optional<std::string> weightsFile(platform::FileSystem& fs,
                                                const std::string& folder);

  LlamaContainer(LlamaContainer&&) noexcept;
  LlamaContainer& operator=(LlamaContainer&&) noexcept;
  ~LlamaContainer();

  // One system and one user message rendered with the model's own chat
  // template, ending with the assistant's turn; a model without a template
  // gets llama.cpp's default (ChatML). Errors: generation when llama.cpp
  // does not know the model's template.
  [[nodiscard]] std::expected<std::string, LLMRunnerError> renderChat(
      std::string_view system, std::string_view prompt) const;

  // The prompt tokens of renderChat(system, prompt). Only the template's own
  // markup may yield control tokens: the system and user texts are tokenized
  // as plain text, so a transcript holding control-token text (an imported
  // one, say) cannot end a turn or open a new one. Texts without such text
  // get exactly the tokens of the whole rendered chat. Errors: generation
  // (template or tokenizer).
  [[nodiscard]] std::expected<std::vector<std::int32_t>, LLMRunnerError> tokenizeChat(
      std::string_view system, std::string_view prompt) const;

  // Renders the chat and generates until an end-of-generation token or
  // `maxTokens` tokens (0 or less: none; never more than the model's
  // trained context). The text is the pieces of every generated token
  // concatenated as generated (special tokens written out; the ending token
  // is not part of it), with a UTF-8 sequence that the budget cut short
  // dropped from the end.
  // Errors: generation (template, context or decoding).
  [[nodiscard]] std::expected<Generation, LLMRunnerError> generate(
      std::string_view system, std::string_view prompt, std::int64_t maxTokens,
      const GenerationSettings& settings) const;

  // The same on an already rendered prompt, tokenized whole with control
  // tokens recognised anywhere in it: for trusted text only.
  [[nodiscard]] std::expected<Generation, LLMRunnerError> generateRendered(
      std::string_view rendered, std::int64_t maxTokens, const GenerationSettings& settings) const;

  // The same on the prompt's tokens (those of tokenizeChat, say).
  [[nodiscard]] std::expected<Generation, LLMRunnerError> generateTokens(
      std::vector<std::int32_t> tokens, std::int64_t maxTokens,
      const GenerationSettings& settings) const;

  // What the prompt evaluation's speed depends on besides the machine: the
  // model's architecture, size and weight types, and the settings' batch
  // threads and step, e.g. "llama 1B Q4_0, 615514112 bytes, 16 threads,
  // steps of 512".
  std::string prefillShapeKey(const GenerationSettings& settings) const;

  llama_model* model() const { return model_.get(); }

 private:
  struct ModelDeleter {
    void operator()(llama_model* model) const;
  };
  explicit LlamaContainer(llama_model* model) : model_(model) {}

  std::unique_ptr<llama_model, ModelDeleter> model_;
};

// One generation on `tokens` as the runner makes it: when the settings leave
// the attention form automatic, the form is the one the record file at
// `recordPath` predicts faster for the model on this machine (or the one
// still to measure, for a long prompt; prefill_attention.h), and a long
// prompt's measured line is written back. The caller keeps other writers of
// the file out (the runner holds the model-load lock). A record that cannot
// be written is not an error. Errors: those of generateTokens.
[[nodiscard]] std::expected<Generation, LLMRunnerError> generateMeasuringAttention(
    const LlamaContainer& container, platform::FileSystem& fs, const std::string& recordPath,
    std::vector<std::int32_t> tokens, std::int64_t maxTokens, GenerationSettings settings);

}  // namespace klovi::summarize::internal
