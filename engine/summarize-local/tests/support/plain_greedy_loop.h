// llama.cpp's own generation loop, written the way its simple example
// writes it, for comparing the on-device runner with it: one context sized
// for the prompt and the answer, the whole prompt decoded as one batch, then
// a greedy sampler picks each next token until an end-of-generation token or
// the budget. Header-only: the runner's tests and the benchmark share it.
#pragma once

#include <llama.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::summarize::testing {

struct PlainGeneration {
  std::vector<llama_token> tokens;  // generated, without the ending token
  std::string text;                 // their pieces, special tokens written out
  bool endedByModel = false;
  bool ok = false;
};

// The prompt's tokens as llama.cpp tokenizes a whole text: with the
// vocabulary's own begin token and control-token text parsed.
inline std::vector<llama_token> plainTokenize(const llama_model* model, std::string_view text) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const int32_t length = static_cast<int32_t>(text.size());
  const int32_t needed = -llama_tokenize(vocab, text.data(), length, nullptr, 0, true, true);
  std::vector<llama_token> tokens(static_cast<std::size_t>(needed > 0 ? needed : 0));
  if (needed > 0) {
    llama_tokenize(vocab, text.data(), length, tokens.data(), needed, true, true);
  }
  return tokens;
}

inline PlainGeneration plainGreedyLoop(llama_model* model, std::vector<llama_token> prompt,
                                       std::int32_t maxTokens, std::int32_t threads) {
  PlainGeneration out;
  if (prompt.empty()) return out;
  const llama_vocab* vocab = llama_model_get_vocab(model);
  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = static_cast<uint32_t>(prompt.size()) + static_cast<uint32_t>(maxTokens);
  cp.n_batch = cp.n_ubatch = 512;
  cp.n_threads = cp.n_threads_batch = threads;
  cp.no_perf = true;
  llama_context* ctx = llama_init_from_model(model, cp);
  if (ctx == nullptr) return out;
  llama_sampler* greedy = llama_sampler_chain_init(llama_sampler_chain_default_params());
  llama_sampler_chain_add(greedy, llama_sampler_init_greedy());

  llama_batch batch = llama_batch_get_one(prompt.data(), static_cast<int32_t>(prompt.size()));
  llama_token next = 0;
  out.ok = true;
  for (std::int32_t i = 0; i < maxTokens; ++i) {
    if (llama_decode(ctx, batch) != 0) {
      out.ok = false;
      break;
    }
    next = llama_sampler_sample(greedy, ctx, -1);
    if (llama_vocab_is_eog(vocab, next)) {
      out.endedByModel = true;
      break;
    }
    char piece[256];
    const int32_t n = llama_token_to_piece(vocab, next, piece, sizeof piece, 0, true);
    if (n > 0) out.text.append(piece, static_cast<std::size_t>(n));
    out.tokens.push_back(next);
    batch = llama_batch_get_one(&next, 1);
  }
  llama_sampler_free(greedy);
  llama_free(ctx);
  return out;
}

}  // namespace klovi::summarize::testing
