#include "whisper_bench_model.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "ggml.h"

namespace klovi::bench {
namespace {

struct Dims {
  std::int32_t vocab, audioCtx, audioState, audioHead, audioLayer, textCtx, textState, textHead,
      textLayer, mels;
};

Dims dims(WhisperShape shape) {
  if (shape == WhisperShape::turbo) return {51866, 1500, 1280, 20, 32, 448, 1280, 20, 4, 128};
  return {51865, 1500, 384, 6, 4, 448, 384, 6, 4, 80};
}

// The file's ftype field and the tensor type of its weight matrices.
std::int32_t fileType(WhisperWeights w) {
  switch (w) {
    case WhisperWeights::f32:
      return 0;
    case WhisperWeights::f16:
      return 1;
    case WhisperWeights::q8_0:
      return 7;
    case WhisperWeights::q5_0:
      return 8;
  }
  return 1;
}
ggml_type matrixType(WhisperWeights w) {
  switch (w) {
    case WhisperWeights::f32:
      return GGML_TYPE_F32;
    case WhisperWeights::f16:
      return GGML_TYPE_F16;
    case WhisperWeights::q8_0:
      return GGML_TYPE_Q8_0;
    case WhisperWeights::q5_0:
      return GGML_TYPE_Q5_0;
  }
  return GGML_TYPE_F16;
}

// Random values in (-kScale, kScale): small enough that the random layers
// add about a hundredth of the steering's size to the residual stream.
constexpr float kScale = 0.002f;

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  float next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    const auto bits = static_cast<std::uint32_t>(state_ >> 40);  // 24 bits
    return (static_cast<float>(bits) / 8388608.0f - 1.0f) * kScale;
  }

 private:
  std::uint64_t state_;
};

using Sets = std::vector<std::pair<std::int64_t, float>>;

class Writer {
 public:
  Writer(std::ofstream& out, std::uint32_t seed) : out_(out), random_(seed) {}

  template <typename T>
  void put(T value) {
    out_.write(reinterpret_cast<const char*>(&value), sizeof value);
  }

  // A tensor of `type` with dims {row, rows...}: random values, then `set`
  // (indexes into the whole tensor, in ascending order) put over them.
  void tensor(const std::string& name, std::vector<std::int32_t> shape, ggml_type type,
              const Sets& set = {}) {
    put<std::int32_t>(static_cast<std::int32_t>(shape.size()));
    put<std::int32_t>(static_cast<std::int32_t>(name.size()));
    put<std::int32_t>(static_cast<std::int32_t>(type));
    std::int64_t rows = 1;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      put<std::int32_t>(shape[i]);
      if (i > 0) rows *= shape[i];
    }
    out_.write(name.data(), static_cast<std::streamsize>(name.size()));
    const std::int64_t row = shape[0];
    std::vector<float> values(static_cast<std::size_t>(row));
    std::vector<char> bytes(ggml_row_size(type, row));
    std::size_t nextSet = 0;
    for (std::int64_t r = 0; r < rows; ++r) {
      for (float& v : values) v = random_.next();
      while (nextSet < set.size() && set[nextSet].first < (r + 1) * row) {
        values[static_cast<std::size_t>(set[nextSet].first - r * row)] = set[nextSet].second;
        ++nextSet;
      }
      if (type == GGML_TYPE_F32) {
        out_.write(reinterpret_cast<const char*>(values.data()),
                   static_cast<std::streamsize>(values.size() * sizeof(float)));
        continue;
      }
      if (type == GGML_TYPE_F16) {
        ggml_fp32_to_fp16_row(values.data(), reinterpret_cast<ggml_fp16_t*>(bytes.data()), row);
      } else {
        ggml_quantize_chunk(type, values.data(), bytes.data(), 0, 1, row, nullptr);
      }
      out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }

 private:
  std::ofstream& out_;
  Random random_;
};

// Direction k of the decoder's state: +size on dimension 2k, -size on
// 2k + 1. The final layer norm turns a lone direction into a large score for
// the one token whose embedding row is 5 times it, and next to nothing for
// every other.
void direction(Sets& into, std::int64_t row, std::int32_t width, int k, float size) {
  into.emplace_back(row * width + 2 * k, size);
  into.emplace_back(row * width + 2 * k + 1, -size);
}

void sortSets(Sets& sets) {
  std::sort(sets.begin(), sets.end());
  // Entries for the same place add up (a cleared row, then its direction).
  Sets merged;
  for (const auto& entry : sets) {
    if (!merged.empty() && merged.back().first == entry.first) {
      merged.back().second += entry.second;
    } else {
      merged.push_back(entry);
    }
  }
  sets = std::move(merged);
}

}  // namespace

std::string name(WhisperShape shape) { return shape == WhisperShape::turbo ? "turbo" : "tiny"; }

std::string name(WhisperWeights weights) {
  switch (weights) {
    case WhisperWeights::f32:
      return "f32";
    case WhisperWeights::f16:
      return "f16";
    case WhisperWeights::q8_0:
      return "q8_0";
    case WhisperWeights::q5_0:
      return "q5_0";
  }
  return "f16";
}

std::string name(WhisperDecoding decoding) {
  return decoding == WhisperDecoding::decodes ? "decodes" : "endsAtOnce";
}

bool writeWhisperBenchModel(const std::string& path, const WhisperBenchModel& model) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(path, ec)) return true;
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const Dims d = dims(model.shape);
    Writer w(out, model.seed);
    w.put<std::uint32_t>(0x67676d6c);
    for (std::int32_t v : {d.vocab, d.audioCtx, d.audioState, d.audioHead, d.audioLayer, d.textCtx,
                           d.textState, d.textHead, d.textLayer, d.mels, fileType(model.weights)}) {
      w.put<std::int32_t>(v);
    }
    // Mel filters of zeros: the encoder's input is then blank whatever the
    // audio, which costs the same as any other.
    const std::int32_t nFft = 201;
    w.put<std::int32_t>(d.mels);
    w.put<std::int32_t>(nFft);
    const std::vector<char> filters(static_cast<std::size_t>(d.mels) * nFft * 4, 0);
    out.write(filters.data(), static_cast<std::streamsize>(filters.size()));
    const std::int32_t words = 50257;
    w.put<std::int32_t>(words);
    for (std::int32_t i = 0; i < words; ++i) {
      const std::string word = " w" + std::to_string(i);
      w.put<std::uint32_t>(static_cast<std::uint32_t>(word.size()));
      out.write(word.data(), static_cast<std::streamsize>(word.size()));
    }

    const ggml_type f32 = GGML_TYPE_F32;
    const ggml_type matrix = matrixType(model.weights);
    const ggml_type conv = model.weights == WhisperWeights::f32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
    const std::int32_t a = d.audioState, t = d.textState;
    w.tensor("encoder.positional_embedding", {a, d.audioCtx}, f32);
    w.tensor("encoder.conv1.weight", {3, d.mels, a}, conv);
    w.tensor("encoder.conv1.bias", {1, a}, f32);
    w.tensor("encoder.conv2.weight", {3, a, a}, conv);
    w.tensor("encoder.conv2.bias", {1, a}, f32);
    w.tensor("encoder.ln_post.weight", {a}, f32);
    w.tensor("encoder.ln_post.bias", {a}, f32);
    for (std::int32_t i = 0; i < d.audioLayer; ++i) {
      const std::string p = "encoder.blocks." + std::to_string(i) + ".";
      for (const char* n :
           {"mlp_ln.weight", "mlp_ln.bias", "mlp.2.bias", "attn_ln.weight", "attn_ln.bias",
            "attn.query.bias", "attn.value.bias", "attn.out.bias"}) {
        w.tensor(p + n, {a}, f32);
      }
      w.tensor(p + "mlp.0.weight", {a, 4 * a}, matrix);
      w.tensor(p + "mlp.0.bias", {4 * a}, f32);
      w.tensor(p + "mlp.2.weight", {4 * a, a}, matrix);
      for (const char* n :
           {"attn.query.weight", "attn.key.weight", "attn.value.weight", "attn.out.weight"}) {
        w.tensor(p + n, {a, a}, matrix);
      }
    }

    const std::int64_t eot = 50257;         // multilingual end-of-text
    const std::int64_t firstStamp = 50364;  // <|0.00|>; stamps step by 20 ms
    Sets bias, embeddings, positions, scale;
    if (model.decoding == WhisperDecoding::endsAtOnce) {
      // The final layer norm's bias and end-of-text's row are one vector.
      for (std::int32_t i = 0; i < t; ++i) {
        const float v = i % 2 == 0 ? 10.0f : -10.0f;
        bias.emplace_back(i, v);
        embeddings.emplace_back(eot * t + i, v);
      }
    } else {
      // One direction per pick: 0 end-of-text, 1 the first stamp, 2 the
      // closing <|30.00|>, 3 + k the k-th distinct word. The prompt is
      // start, language, transcribe; position 2 points at the first stamp
      // and every later one cancels the pick before it and points at the
      // next.
      const int distinct = std::min(100, t / 2 - 3);
      std::vector<std::pair<std::int64_t, int>> picks = {{firstStamp, 1}};
      for (int k = 0; k < kDecodedWords; ++k) {
        picks.emplace_back(1000 + k % distinct, 3 + k % distinct);
      }
      picks.emplace_back(firstStamp + 1500, 2);
      picks.emplace_back(eot, 0);
      for (int k = 0; k < distinct; ++k) direction(embeddings, 1000 + k, t, 3 + k, 5);
      direction(embeddings, firstStamp, t, 1, 5);
      direction(embeddings, firstStamp + 1500, t, 2, 5);
      direction(embeddings, eot, t, 0, 5);
      direction(positions, 2, t, picks[0].second, 1);
      for (std::size_t i = 1; i < picks.size(); ++i) {
        const auto position = 2 + static_cast<std::int64_t>(i);
        direction(positions, position, t, picks[i - 1].second, -5);
        direction(positions, position, t, picks[i].second, 1);
      }
      for (std::int32_t i = 0; i < t; ++i) scale.emplace_back(i, 1.0f);
    }
    // Steered rows carry exactly their direction: the random rest is cleared
    // where a row is steered, so quantizing them keeps every pick.
    auto clearRows = [t](Sets& sets) {
      Sets out;
      std::vector<std::int64_t> rows;
      for (const auto& entry : sets) rows.push_back(entry.first / t);
      std::sort(rows.begin(), rows.end());
      rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
      for (std::int64_t row : rows) {
        for (std::int32_t i = 0; i < t; ++i) out.emplace_back(row * t + i, 0.0f);
      }
      out.insert(out.end(), sets.begin(), sets.end());
      sets = std::move(out);
    };
    if (model.decoding == WhisperDecoding::decodes) {
      clearRows(embeddings);
      clearRows(positions);
    } else {
      for (std::int32_t i = 0; i < t; ++i) scale.emplace_back(i, 0.0f);
    }
    for (Sets* sets : {&bias, &embeddings, &positions, &scale}) sortSets(*sets);
    w.tensor("decoder.positional_embedding", {t, d.textCtx}, f32, positions);
    w.tensor("decoder.token_embedding.weight", {t, d.vocab}, matrix, embeddings);
    w.tensor("decoder.ln.weight", {t}, f32, scale);
    w.tensor("decoder.ln.bias", {t}, f32, bias);
    for (std::int32_t i = 0; i < d.textLayer; ++i) {
      const std::string p = "decoder.blocks." + std::to_string(i) + ".";
      for (const char* n : {"mlp_ln.weight", "mlp_ln.bias", "mlp.2.bias", "attn_ln.weight",
                            "attn_ln.bias", "attn.query.bias", "attn.value.bias", "attn.out.bias",
                            "cross_attn_ln.weight", "cross_attn_ln.bias", "cross_attn.query.bias",
                            "cross_attn.value.bias", "cross_attn.out.bias"}) {
        w.tensor(p + n, {t}, f32);
      }
      w.tensor(p + "mlp.0.weight", {t, 4 * t}, matrix);
      w.tensor(p + "mlp.0.bias", {4 * t}, f32);
      w.tensor(p + "mlp.2.weight", {4 * t, t}, matrix);
      for (const char* n : {"attn.query.weight", "attn.key.weight", "attn.value.weight",
                            "attn.out.weight", "cross_attn.query.weight", "cross_attn.key.weight",
                            "cross_attn.value.weight", "cross_attn.out.weight"}) {
        w.tensor(p + n, {t, t}, matrix);
      }
    }
    out.flush();
    if (!out) return false;
  }
  fs::rename(part, path, ec);
  return !ec;
}

}  // namespace klovi::bench
