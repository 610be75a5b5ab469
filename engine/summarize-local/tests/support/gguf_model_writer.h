// Writes llama-architecture GGUF language models for tests and benchmarks.
// No real weights are reachable here, so the files carry random (or
// deliberately steered) weights in the real file layout, a real
// SentencePiece-style vocabulary (byte fallback, control tokens, scored
// pieces) and a Llama 3 chat template: llama.cpp loads, tokenizes, renders
// and decodes them for real; only the words mean nothing.
//
// Tensor data is streamed to the file after the metadata, so a model of
// 1.1B parameters needs no more memory than one tensor row.
#pragma once

#include <cstdint>
#include <string>

namespace klovi::summarize::testing {

struct GgufModelSpec {
  // What the weights make the model say.
  enum class Behaviour {
    kRandom,       // random weights: meaningless tokens, any of them
    kStopsAtOnce,  // the end-of-turn token always wins: empty answers
    kNeverStops,   // the word " a" always wins: " a a a…" up to the budget
  };
  enum class Weights { kF32, kQ4_0 };

  std::int32_t nEmbd = 64;
  std::int32_t nLayer = 2;
  std::int32_t nHead = 4;
  std::int32_t nHeadKv = 2;
  std::int32_t nFf = 128;
  std::int32_t nCtxTrain = 4096;
  std::int32_t nVocab = 800;  // at least 300 (controls, bytes, letters)
  Weights weights = Weights::kF32;
  Behaviour behaviour = Behaviour::kRandom;
  bool chatTemplate = true;
  std::uint32_t seed = 1;
};

// TinyLlama-1.1B's shape with Q4_0 weights (22 layers, 2048 wide, 5632 ff,
// 32 heads, 4 kv heads, 32000 tokens).
GgufModelSpec tinyLlamaShape();

// Token ids of the vocabulary every spec gets.
inline constexpr std::int32_t kUnkToken = 0;
inline constexpr std::int32_t kBosToken = 1;  // "<|begin_of_text|>"
inline constexpr std::int32_t kEotToken = 5;  // "<|eot_id|>", the end of a turn

// Writes the model to `path`. Returns an empty string on success, else what
// went wrong.
std::string writeGgufModel(const std::string& path, const GgufModelSpec& spec);

}  // namespace klovi::summarize::testing
