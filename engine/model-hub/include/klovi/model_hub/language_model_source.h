// LanguageModelSource: where the on-device summary models come from. The
// ids people see, choose and store name MLX builds, which llama.cpp cannot
// load; each is fetched as the GGUF build of the same model at the same
// 4-bit class (Q4_K_M) from a widely used GGUF repository on the hub. Any
// other id (an LLM_MODEL_OVERRIDE) is taken as a GGUF repository itself,
// fetched whole (its every .gguf file).
//
// The hub cache folder and its snapshot check follow the repository that is
// actually fetched. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace klovi::engine {

struct LanguageModelFile {
  std::string_view modelId;     // the id people see
  std::string_view repository;  // the GGUF repository fetched in its place
  std::string_view file;        // the one file fetched from it
  std::int64_t approximateBytes = 0;
};

struct LanguageModelSource {
  std::string repository;
  std::string filePattern;  // a glob over the repository's file names

  // The mapped GGUF build for an on-device id; the id itself with "*.gguf"
  // for any other.
  static LanguageModelSource forModel(std::string_view modelId);

  // Every mapped id, smallest model first.
  static std::span<const LanguageModelFile> mapped();
};

}  // namespace klovi::engine
