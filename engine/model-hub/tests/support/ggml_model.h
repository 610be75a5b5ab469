// Writes whisper ggml model files for tests: no real weights are reachable
// here, so a test makes a model with the real file layout. Without tensors
// the file is "weightless": whisper.cpp loads it (and runs on blank weights,
// so its words mean nothing); with tensors every tensor is written in the
// shapes the hyper-parameters call for, zero-filled except where a steering
// sets the decoder's picks.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace klovi::engine::testing {

struct GgmlModelShape {
  std::int32_t nVocab = 51865;  // multilingual
  std::int32_t nAudioCtx = 1500;
  std::int32_t nAudioState = 384;
  std::int32_t nAudioHead = 6;
  std::int32_t nAudioLayer = 4;
  std::int32_t nTextCtx = 448;
  std::int32_t nTextState = 384;
  std::int32_t nTextHead = 6;
  std::int32_t nTextLayer = 4;
  std::int32_t nMels = 80;
  std::int32_t ftype = 0;  // all F32
  std::int32_t fileWords = 50257;
  // Above 0: the layers' tensors (the encoder's and the decoder's blocks)
  // hold values in (-layerNoise, layerNoise) instead of zeros, so that
  // attention sums real numbers; a steering still decides every pick.
  float layerNoise = 0;
  // How far a steered pick's embedding reaches: at 5 every pick is certain
  // (probability 1 in 32-bit floats); near 1.3 it is about 0.96, so that
  // the decoder's log-probabilities carry the last bits of its sums.
  float pickSize = 5;
};

// Real vocabulary and contexts on narrow layers: with `endAtOnce` weights a
// run takes little time. (Blank weights make the decoder run to its token
// limit at every fallback temperature.)
inline GgmlModelShape narrowShape() {
  GgmlModelShape s;
  s.nAudioState = 64;
  s.nAudioHead = 1;
  s.nAudioLayer = 1;
  s.nTextState = 64;
  s.nTextHead = 1;
  s.nTextLayer = 1;
  return s;
}

namespace internal {

template <typename T>
void put(std::ofstream& out, T value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// Values in (-size, size), the same for the same name.
inline void fillNoise(std::vector<float>& values, const std::string& name, float size) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (char c : name) state = (state ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  for (float& v : values) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const auto bits = static_cast<std::uint32_t>(state >> 40);  // 24 bits
    v = (static_cast<float>(bits) / 8388608.0f - 1.0f) * size;
  }
}

inline void putTensor(std::ofstream& out, const std::string& name, std::vector<std::int32_t> dims,
                      const std::vector<std::pair<std::int64_t, float>>& set = {},
                      float noise = 0) {
  put<std::int32_t>(out, static_cast<std::int32_t>(dims.size()));
  put<std::int32_t>(out, static_cast<std::int32_t>(name.size()));
  put<std::int32_t>(out, 0);  // F32
  std::int64_t elements = 1;
  for (std::int32_t d : dims) {
    put<std::int32_t>(out, d);
    elements *= d;
  }
  out.write(name.data(), static_cast<std::streamsize>(name.size()));
  std::vector<float> values(static_cast<size_t>(elements), 0.0f);
  if (noise > 0) fillNoise(values, name, noise);
  for (const auto& [index, value] : set) values[static_cast<size_t>(index)] = value;
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(float)));
}

}  // namespace internal

// How the decoder's weights steer a run (all on blank layers, whose
// attention and feed-forward add nothing, so the logits come from the
// final layer norm of the token and position embeddings alone).
enum class GgmlSteering {
  // Blank weights: the decoder runs to its token limit at every fallback
  // temperature.
  none,
  // After its first timestamp the decoder picks end-of-text at once: no
  // words.
  endAtOnce,
  // The decoder writes exactly one word per window, "<|0.00|> w1000
  // <|30.00|>" and end-of-text, each pick certain: a segment from 0 to
  // 30 s whose text is " w1000", at once. Needs the prompt of a run with a
  // language (start, language, transcribe) and no earlier context.
  oneWord,
  // The decoder writes one short spoken sentence as a trained model does:
  // "<|0.00|> w1000 w1001 ... w1009 <|5.00|>" and end-of-text, each pick
  // certain, so that a run of 5 seconds of speech takes a dozen decoder
  // steps and no temperature fallback. Needs the same prompt as `oneWord`.
  sentence,
};

// The number of words a `sentence` run writes, and the end of its segment
// in seconds.
inline constexpr int kSentenceWords = 10;
inline constexpr int kSentenceEndSeconds = 5;

// Writes the model file; with `withTensors` every tensor is written.
// Requires: a multilingual vocabulary for any steering.
inline void writeGgmlModel(const std::string& path, const GgmlModelShape& s, bool withTensors,
                           GgmlSteering steering);

// With `endAtOnce` the final layer norm's bias and the end-of-text token's
// embedding are one vector, so that after its first timestamp the decoder
// always picks end-of-text: decoding is immediate and yields no words.
inline void writeGgmlModel(const std::string& path, const GgmlModelShape& s,
                           bool withTensors = false, bool endAtOnce = false) {
  writeGgmlModel(path, s, withTensors, endAtOnce ? GgmlSteering::endAtOnce : GgmlSteering::none);
}

inline void writeGgmlModel(const std::string& path, const GgmlModelShape& s, bool withTensors,
                           GgmlSteering steering) {
  using internal::put;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  put<std::uint32_t>(out, 0x67676d6c);
  for (std::int32_t v : {s.nVocab, s.nAudioCtx, s.nAudioState, s.nAudioHead, s.nAudioLayer,
                         s.nTextCtx, s.nTextState, s.nTextHead, s.nTextLayer, s.nMels, s.ftype}) {
    put<std::int32_t>(out, v);
  }
  const std::int32_t nFft = 201;
  put<std::int32_t>(out, s.nMels);
  put<std::int32_t>(out, nFft);
  const std::vector<char> filters(static_cast<size_t>(s.nMels) * nFft * 4, 0);
  out.write(filters.data(), static_cast<std::streamsize>(filters.size()));
  put<std::int32_t>(out, s.fileWords);
  for (std::int32_t i = 0; i < s.fileWords; ++i) {
    const std::string word = " w" + std::to_string(i);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(word.size()));
    out.write(word.data(), static_cast<std::streamsize>(word.size()));
  }
  if (!withTensors) return;
  using internal::putTensor;
  const std::int32_t a = s.nAudioState, t = s.nTextState;
  putTensor(out, "encoder.positional_embedding", {a, s.nAudioCtx}, {}, s.layerNoise);
  putTensor(out, "encoder.conv1.weight", {3, s.nMels, a}, {}, s.layerNoise);
  putTensor(out, "encoder.conv1.bias", {1, a}, {}, s.layerNoise);
  putTensor(out, "encoder.conv2.weight", {3, a, a}, {}, s.layerNoise);
  putTensor(out, "encoder.conv2.bias", {1, a}, {}, s.layerNoise);
  putTensor(out, "encoder.ln_post.weight", {a}, {}, s.layerNoise);
  putTensor(out, "encoder.ln_post.bias", {a}, {}, s.layerNoise);
  for (std::int32_t i = 0; i < s.nAudioLayer; ++i) {
    const std::string p = "encoder.blocks." + std::to_string(i) + ".";
    for (const char* n : {"mlp_ln.weight", "mlp_ln.bias", "mlp.2.bias", "attn_ln.weight",
                          "attn_ln.bias", "attn.query.bias", "attn.value.bias", "attn.out.bias"}) {
      putTensor(out, p + n, {a}, {}, s.layerNoise);
    }
    putTensor(out, p + "mlp.0.weight", {a, 4 * a}, {}, s.layerNoise);
    putTensor(out, p + "mlp.0.bias", {4 * a}, {}, s.layerNoise);
    putTensor(out, p + "mlp.2.weight", {4 * a, a}, {}, s.layerNoise);
    for (const char* n :
         {"attn.query.weight", "attn.key.weight", "attn.value.weight", "attn.out.weight"}) {
      putTensor(out, p + n, {a, a}, {}, s.layerNoise);
    }
  }
  const std::int64_t eot = 50257;  // multilingual end-of-text token
  std::vector<std::pair<std::int64_t, float>> bias, embeddings, positions, scale;
  if (steering == GgmlSteering::endAtOnce) {
    for (std::int32_t i = 0; i < t; ++i) {
      const float v = i % 2 == 0 ? 10.0f : -10.0f;
      bias.emplace_back(i, v);
      embeddings.emplace_back(eot * t + i, v);
    }
  } else if (steering == GgmlSteering::oneWord) {
    // Direction k is +1 on dimension 2k and -1 on 2k + 1; the layer norm
    // turns a lone direction into ±5.66, so a token whose embedding is 5
    // times that direction scores 56.6 and every other token 0. Each
    // position's embedding cancels the token before it and points at the
    // next pick: 0 the word, 1 end-of-text, 2 the first timestamp, 3 the
    // last one.
    auto direction = [t](std::vector<std::pair<std::int64_t, float>>& into, std::int64_t row, int k,
                         float size) {
      into.emplace_back(row * t + 2 * k, size);
      into.emplace_back(row * t + 2 * k + 1, -size);
    };
    const std::int64_t word = 1000, first = 50364, last = 50364 + 1500;
    const float pick = s.pickSize;
    direction(embeddings, word, 0, pick);
    direction(embeddings, eot, 1, pick);
    direction(embeddings, first, 2, pick);
    direction(embeddings, last, 3, pick);
    direction(positions, 2, 2, 1);      // after "transcribe": the first timestamp
    direction(positions, 3, 2, -pick);  // after it: the word
    direction(positions, 3, 0, 1);
    direction(positions, 4, 0, -pick);  // after the word: the last timestamp
    direction(positions, 4, 3, 1);
    direction(positions, 5, 3, -pick);  // after that: end-of-text
    direction(positions, 5, 1, 1);
    for (std::int32_t i = 0; i < t; ++i) scale.emplace_back(i, 1.0f);
  } else if (steering == GgmlSteering::sentence) {
    // As with `oneWord`, on one direction per pick: 0 end-of-text, 1 the
    // first timestamp, 2 the closing one, 3 + k the k-th word. Position 2
    // (after "transcribe") points at the first timestamp; every later
    // position cancels the pick before it and points at the next.
    auto direction = [t](std::vector<std::pair<std::int64_t, float>>& into, std::int64_t row, int k,
                         float size) {
      into.emplace_back(row * t + 2 * k, size);
      into.emplace_back(row * t + 2 * k + 1, -size);
    };
    // Timestamps count from 50364 in steps of 20 ms.
    const std::int64_t first = 50364, last = 50364 + kSentenceEndSeconds * 50;
    std::vector<std::pair<std::int64_t, int>> picks = {{first, 1}};
    for (int k = 0; k < kSentenceWords; ++k) picks.emplace_back(1000 + k, 3 + k);
    picks.emplace_back(last, 2);
    picks.emplace_back(eot, 0);
    for (const auto& [token, k] : picks) direction(embeddings, token, k, s.pickSize);
    direction(positions, 2, picks[0].second, 1);
    for (std::size_t i = 1; i < picks.size(); ++i) {
      const std::int64_t position = 2 + static_cast<std::int64_t>(i);
      direction(positions, position, picks[i - 1].second, -s.pickSize);
      direction(positions, position, picks[i].second, 1);
    }
    for (std::int32_t i = 0; i < t; ++i) scale.emplace_back(i, 1.0f);
  }
  putTensor(out, "decoder.positional_embedding", {t, s.nTextCtx}, positions);
  putTensor(out, "decoder.token_embedding.weight", {t, s.nVocab}, embeddings);
  putTensor(out, "decoder.ln.weight", {t}, scale);
  putTensor(out, "decoder.ln.bias", {t}, bias);
  for (std::int32_t i = 0; i < s.nTextLayer; ++i) {
    const std::string p = "decoder.blocks." + std::to_string(i) + ".";
    for (const char* n : {"mlp_ln.weight", "mlp_ln.bias", "mlp.2.bias", "attn_ln.weight",
                          "attn_ln.bias", "attn.query.bias", "attn.value.bias", "attn.out.bias",
                          "cross_attn_ln.weight", "cross_attn_ln.bias", "cross_attn.query.bias",
                          "cross_attn.value.bias", "cross_attn.out.bias"}) {
      putTensor(out, p + n, {t}, {}, s.layerNoise);
    }
    putTensor(out, p + "mlp.0.weight", {t, 4 * t}, {}, s.layerNoise);
    putTensor(out, p + "mlp.0.bias", {4 * t}, {}, s.layerNoise);
    putTensor(out, p + "mlp.2.weight", {4 * t, t}, {}, s.layerNoise);
    for (const char* n : {"attn.query.weight", "attn.key.weight", "attn.value.weight",
                          "attn.out.weight", "cross_attn.query.weight", "cross_attn.key.weight",
                          "cross_attn.value.weight", "cross_attn.out.weight"}) {
      putTensor(out, p + n, {t, t}, {}, s.layerNoise);
    }
  }
}

}  // namespace klovi::engine::testing
