/*
 * Builds a small or full-sized llama model file from a spec, without ever holding the weights in
 * memory. The vocabulary comes first, because a steered model needs the id of one of its words;
 * the tensor plan then fixes each tensor's name, shape, type and fill. Metadata and tensor
 * descriptions go into a gguf context, whose serialised form becomes the file header. Last, the
 * plan is walked again in the same order and the values are generated row by row straight into the
 * stream, at the offsets the header promised.
 */
#include "gguf_model_writer.h"

#include <ggml.h>
#include <gguf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace klovi::summarize::testing {
namespace {

// llama.cpp's token types.
constexpr std::int32_t kNormal = 1;
constexpr std::int32_t kUnknown = 2;
constexpr std::int32_t kControl = 3;
constexpr std::int32_t kByte = 6;

// A Jinja template in the Llama 3 form: llama.cpp recognises it by its
// header markers and renders system and user turns with them.
constexpr const char* kChatTemplate =
    "{{ bos_token }}{% for message in messages %}"
    "{{ '<|start_header_id|>' + message['role'] + '<|end_header_id|>\n\n' + "
    "message['content'] | trim + '<|eot_id|>' }}{% endfor %}"
    "{% if add_generation_prompt %}"
    "{{ '<|start_header_id|>assistant<|end_header_id|>\n\n' }}{% endif %}";

// Three parallel arrays indexed by token id; they must keep equal length, since each is written as
// its own metadata array.
struct Vocab {
  std::vector<std::string> tokens;
  std::vector<float> scores;
  std::vector<std::int32_t> types;
  std::int32_t wordA = -1;  // the piece "\u2581a", read back as " a"
};

// Controls, the 256 byte tokens, then SentencePiece pieces: letters and
// digits with and without the word-start mark, then two- and three-letter
// pieces until the vocabulary is full. Longer pieces score higher, so the
// tokenizer prefers them when it merges.
Vocab makeVocab(std::int32_t size) {
  Vocab v;
  auto add = [&](std::string text, float score, std::int32_t type) {
    v.tokens.push_back(std::move(text));
    v.scores.push_back(score);
    v.types.push_back(type);
  };
  // The order here fixes the ids: this is 0 and the five controls take 1 to 5, which must agree
  // with kUnkToken, kBosToken and kEotToken in the header.
  add("<unk>", 0, kUnknown);
  for (const char* control : {"<|begin_of_text|>", "<|end_of_text|>", "<|start_header_id|>",
                              "<|end_header_id|>", "<|eot_id|>"}) {
    add(control, 0, kControl);
  }
  // Byte b gets id 6 + b, so the newline 0x0A is token 16. The text takes six characters and a
  // terminator, which fits the eight-byte buffer.
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    add(name, 0, kByte);
  }
  const std::string mark = "\xE2\x96\x81";  // U+2581, SentencePiece's word start
  // Scores steer the merges: for " ab" the pair "ab" (1.5) beats the mark with "a" (-1.5), so "ab"
  // forms first and then joins the mark as a piece scoring 2.
  add(mark, -1, kNormal);
  std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  for (char c : alphabet) {
    add(std::string(1, c), -2, kNormal);
    // Taken just before the push, the size is the id the marked piece is about to get: 6 + 256 +
    // the mark + "a" gives 264.
    if (c == 'a') v.wordA = static_cast<std::int32_t>(v.tokens.size());
    add(mark + c, -1.5f, kNormal);
  }
  for (char c : std::string("0123456789.,:;!?-'\"()")) add(std::string(1, c), -2, kNormal);
  // The fixed part ends at 336 tokens, so a size of 800 leaves 464 places: 232 letter pairs, "aa"
  // to "ix", each with and without the mark.
  for (std::size_t len = 2; static_cast<std::int32_t>(v.tokens.size()) < size && len <= 4; ++len) {
    std::vector<std::size_t> digits(len, 0);
    while (static_cast<std::int32_t>(v.tokens.size()) < size) {
      std::string piece;
      for (std::size_t d : digits) piece.push_back(alphabet[d]);
      add(mark + piece, static_cast<float>(len), kNormal);
      // Checked again between the two forms, so an odd number of free places ends on a marked
      // piece and never overshoots.
      if (static_cast<std::int32_t>(v.tokens.size()) < size) {
        add(piece, static_cast<float>(len) - 0.5f, kNormal);
      }
      // Counts like an odometer in base 26 with the last letter fastest: "az" is followed by "ba".
      // When the first letter wraps too, i reaches 0 and this length is used up.
      std::size_t i = len;
      while (i > 0 && ++digits[i - 1] == alphabet.size()) digits[--i] = 0;
      if (i == 0) break;
    }
  }
  // Cuts the fixed part when size is below 336; at 300 the last letters, the digits and the
  // punctuation are dropped, but wordA at 264 stays.
  v.tokens.resize(static_cast<std::size_t>(size));
  v.scores.resize(static_cast<std::size_t>(size));
  v.types.resize(static_cast<std::size_t>(size));
  return v;
}

// How one tensor's values are made.
enum class Fill { kRandom, kZero, kOne, kRow };

// ne0 is the length of a row and ne1 the number of rows, the order ggml uses.
struct TensorPlan {
  std::string name;
  std::int64_t ne0 = 0;
  std::int64_t ne1 = 1;
  ggml_type type = GGML_TYPE_F32;
  Fill fill = Fill::kRandom;
  std::int32_t hotRow = -1;  // kRow: the row that is all ones; every other is zero
};

// Generates tensor values a row at a time. One random generator runs through all tensors, so
// adding or reordering a random tensor changes the values of those written after it. The stream is
// only referenced and must outlive the writer.
class DataWriter {
 public:
  DataWriter(std::ofstream& out, std::uint32_t seed) : out_(out), rng_(seed) {}

  void write(const TensorPlan& t) {
    for (std::int64_t row = 0; row < t.ne1; ++row) {
      float constant = 0;
      bool random = false;
      switch (t.fill) {
        case Fill::kRandom:
          random = true;
          break;
        case Fill::kZero:
          constant = 0;
          break;
        case Fill::kOne:
          constant = 1;
          break;
        case Fill::kRow:
          constant = row == t.hotRow ? 1.0f : 0.0f;
          break;
      }
      if (t.type == GGML_TYPE_F32) {
        writeF32Row(t.ne0, random, constant);
      } else {
        // Every type other than F32 lands here, so a further tensor type needs its own branch, or
        // its bytes would not match the size ggml computes for it.
        writeQ4Row(t.ne0, random, constant);
      }
    }
  }

 private:
  void writeF32Row(std::int64_t n, bool random, float constant) {
    row_.resize(static_cast<std::size_t>(n));
    std::normal_distribution<float> normal(0.0f, 0.05f);
    // The standard leaves the algorithm of normal_distribution open, so the same seed can give
    // different F32 weights with another standard library.
    for (float& x : row_) x = random ? normal(rng_) : constant;
    out_.write(reinterpret_cast<const char*>(row_.data()),
               static_cast<std::streamsize>(row_.size() * sizeof(float)));
  }

  // Q4_0: per 32 values an fp16 scale d and 16 bytes of nibbles q, each
  // value being (q - 8) * d.
  void writeQ4Row(std::int64_t n, bool random, float constant) {
    bytes_.clear();
    // Random values run from (0 - 8) * 0.01 = -0.08 to (15 - 8) * 0.01 = 0.07. A constant becomes
    // the scale itself, so 0 makes the whole block zero whatever its nibbles hold.
    const ggml_fp16_t scale = ggml_fp32_to_fp16(random ? 0.01f : constant);
    // Each block takes 2 + 16 = 18 bytes, so a row of 64 values is 36 bytes. The division drops a
    // remainder, so row lengths must be multiples of 32.
    for (std::int64_t block = 0; block < n / 32; ++block) {
      const auto* s = reinterpret_cast<const char*>(&scale);
      bytes_.insert(bytes_.end(), s, s + sizeof scale);
      for (int i = 0; i < 16; ++i) {
        if (random) {
          bytes_.push_back(static_cast<char>(rng_() & 0xFF));
        } else {
          bytes_.push_back(static_cast<char>(0x99));  // q = 9: one scale each
        }
      }
    }
    out_.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  }

  std::ofstream& out_;
  std::mt19937 rng_;
  std::vector<float> row_;
  std::vector<char> bytes_;
};

// Lists the tensors in the order they are both declared and written. Matrices follow the chosen
// weight type, while the norms stay F32 and all ones in every model.
std::vector<TensorPlan> planTensors(const GgufModelSpec& spec, const Vocab& vocab) {
  const bool steered = spec.behaviour != GgufModelSpec::Behaviour::kRandom;
  const ggml_type matrix =
      spec.weights == GgufModelSpec::Weights::kQ4_0 ? GGML_TYPE_Q4_0 : GGML_TYPE_F32;
  // Key and value matrices shrink with the number of kv heads: 2048 / 32 = 64 per head, times 4 kv
  // heads, gives 256 rows. nHead has to divide nEmbd evenly.
  const std::int64_t headDim = spec.nEmbd / spec.nHead;
  const std::int64_t kvWidth = headDim * spec.nHeadKv;
  // Steered models: every layer adds nothing and every token has the same
  // embedding, so the last hidden state is the same all-ones vector at each
  // step and the one hot row of the output matrix always gets the top logit.
  const Fill layerFill = steered ? Fill::kZero : Fill::kRandom;
  std::vector<TensorPlan> plan;
  plan.push_back(
      {"token_embd.weight", spec.nEmbd, spec.nVocab, matrix, steered ? Fill::kOne : Fill::kRandom});
  plan.push_back({"output_norm.weight", spec.nEmbd, 1, GGML_TYPE_F32, Fill::kOne});
  TensorPlan output{"output.weight", spec.nEmbd, spec.nVocab, matrix, Fill::kRandom};
  if (steered) {
    output.fill = Fill::kRow;
    // With a width of 64 the hot row sums 64 ones to a logit of about 64, while every other row
    // gives 0.
    output.hotRow =
        spec.behaviour == GgufModelSpec::Behaviour::kStopsAtOnce ? kEotToken : vocab.wordA;
  }
  plan.push_back(output);
  for (std::int32_t layer = 0; layer < spec.nLayer; ++layer) {
    const std::string p = "blk." + std::to_string(layer) + ".";
    plan.push_back({p + "attn_norm.weight", spec.nEmbd, 1, GGML_TYPE_F32, Fill::kOne});
    plan.push_back({p + "attn_q.weight", spec.nEmbd, spec.nEmbd, matrix, layerFill});
    plan.push_back({p + "attn_k.weight", spec.nEmbd, kvWidth, matrix, layerFill});
    plan.push_back({p + "attn_v.weight", spec.nEmbd, kvWidth, matrix, layerFill});
    plan.push_back({p + "attn_output.weight", spec.nEmbd, spec.nEmbd, matrix, layerFill});
    plan.push_back({p + "ffn_norm.weight", spec.nEmbd, 1, GGML_TYPE_F32, Fill::kOne});
    plan.push_back({p + "ffn_gate.weight", spec.nEmbd, spec.nFf, matrix, layerFill});
    plan.push_back({p + "ffn_up.weight", spec.nEmbd, spec.nFf, matrix, layerFill});
    plan.push_back({p + "ffn_down.weight", spec.nFf, spec.nEmbd, matrix, layerFill});
  }
  return plan;
}

struct GgufDeleter {
  void operator()(gguf_context* ctx) const { gguf_free(ctx); }
};
struct GgmlDeleter {
  void operator()(ggml_context* ctx) const { ggml_free(ctx); }
};

}  // namespace

// Behaviour, seed and chat template keep their defaults, so the weights are random unless the
// caller changes the spec.
GgufModelSpec tinyLlamaShape() {
  GgufModelSpec spec;
  spec.nEmbd = 2048;
  spec.nLayer = 22;
  spec.nHead = 32;
  spec.nHeadKv = 4;
  spec.nFf = 5632;
  spec.nCtxTrain = 16384;
  spec.nVocab = 32000;
  spec.weights = GgufModelSpec::Weights::kQ4_0;
  return spec;
}

std::string writeGgufModel(const std::string& path, const GgufModelSpec& spec) {
  // Guarantees that the controls, the bytes and wordA are within the vocabulary, so the hot row
  // exists.
  if (spec.nVocab < 300) return "vocabulary too small";
  const Vocab vocab = makeVocab(spec.nVocab);
  const std::vector<TensorPlan> plan = planTensors(spec, vocab);

  // Owned from here on, so the early returns below free both contexts.
  std::unique_ptr<gguf_context, GgufDeleter> gguf(gguf_init_empty());
  gguf_context* g = gguf.get();
  gguf_set_val_str(g, "general.architecture", "llama");
  gguf_set_val_str(g, "general.name", "klovi-test-model");
  gguf_set_val_u32(g, "general.file_type", spec.weights == GgufModelSpec::Weights::kQ4_0 ? 2 : 0);
  gguf_set_val_u32(g, "llama.context_length", static_cast<std::uint32_t>(spec.nCtxTrain));
  gguf_set_val_u32(g, "llama.embedding_length", static_cast<std::uint32_t>(spec.nEmbd));
  gguf_set_val_u32(g, "llama.block_count", static_cast<std::uint32_t>(spec.nLayer));
  gguf_set_val_u32(g, "llama.feed_forward_length", static_cast<std::uint32_t>(spec.nFf));
  gguf_set_val_u32(g, "llama.attention.head_count", static_cast<std::uint32_t>(spec.nHead));
  gguf_set_val_u32(g, "llama.attention.head_count_kv", static_cast<std::uint32_t>(spec.nHeadKv));
  gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_u32(g, "llama.rope.dimension_count",
                   static_cast<std::uint32_t>(spec.nEmbd / spec.nHead));
  gguf_set_val_f32(g, "llama.rope.freq_base", 10000.0f);
  gguf_set_val_u32(g, "llama.vocab_size", static_cast<std::uint32_t>(spec.nVocab));

  gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
  // These pointers refer into vocab.tokens, which must stay unchanged until the array has been
  // handed over.
  std::vector<const char*> texts;
  texts.reserve(vocab.tokens.size());
  for (const std::string& t : vocab.tokens) texts.push_back(t.c_str());
  gguf_set_arr_str(g, "tokenizer.ggml.tokens", texts.data(), texts.size());
  gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocab.scores.data(),
                    vocab.scores.size());
  gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(),
                    vocab.types.size());
  gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", kBosToken);
  // The end-of-turn token doubles as the end of the sequence, which is what makes a kStopsAtOnce
  // model finish.
  gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", kEotToken);
  gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", kUnkToken);
  gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", false);
  if (spec.chatTemplate) gguf_set_val_str(g, "tokenizer.chat_template", kChatTemplate);

  // Room for exactly the planned tensor descriptions; the final true (no_alloc) keeps ggml from
  // reserving memory for their data.
  ggml_init_params params{plan.size() * ggml_tensor_overhead(), nullptr, true};
  std::unique_ptr<ggml_context, GgmlDeleter> meta(ggml_init(params));
  for (const TensorPlan& t : plan) {
    ggml_tensor* tensor = t.ne1 == 1 && t.name.find("norm") != std::string::npos
                              ? ggml_new_tensor_1d(meta.get(), t.type, t.ne0)
                              : ggml_new_tensor_2d(meta.get(), t.type, t.ne0, t.ne1);
    ggml_set_name(tensor, t.name.c_str());
    gguf_add_tensor(g, tensor);
  }

  // Serialised only after every key and tensor has been added, as the header's size sets where the
  // data begins.
  std::vector<char> header(gguf_get_meta_size(g));
  gguf_get_meta_data(g, header.data());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return "cannot open " + path;
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  DataWriter data(out, spec.seed);
  const std::size_t base = header.size();
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // Tensors were added in plan order, so i serves both lists. Offsets count from the end of the
    // header.
    const std::size_t at = base + gguf_get_tensor_offset(g, static_cast<std::int64_t>(i));
    const auto here = static_cast<std::size_t>(out.tellp());
    // Must precede the subtraction below, which is unsigned and would wrap to a huge padding.
    if (at < here) return "tensor offsets out of order";
    // Zeros fill the gap that alignment leaves: data ending at 100 with the next tensor due at 128
    // gets 28 bytes.
    std::string pad(at - here, '\0');
    out.write(pad.data(), static_cast<std::streamsize>(pad.size()));
    data.write(plan[i]);
  }
  // Closing flushes what is still buffered and can fail itself, so the stream is tested
  // afterwards; DataWriter does not check its own writes.
  out.close();
  if (!out) return "write failed for " + path;
  return {};
}

}  // namespace klovi::summarize::testing
