/*
 * Looks a model id up in a small fixed table to find the GGUF repository and file that serve it,
 * and lets an id that is not listed stand as its own repository.
 */
#include "klovi/model_hub/language_model_source.h"

namespace klovi::engine {
namespace {

constexpr LanguageModelFile kFiles[] = {
    {"mlx-community/Llama-3.2-3B-Instruct-4bit", "bartowski/Llama-3.2-3B-Instruct-GGUF",
     "Llama-3.2-3B-Instruct-Q4_K_M.gguf", 2'019'377'696},
    {"mlx-community/Llama-3.1-8B-Instruct-4bit", "bartowski/Meta-Llama-3.1-8B-Instruct-GGUF",
     "Meta-Llama-3.1-8B-Instruct-Q4_K_M.gguf", 4'920'734'016},
    {"mlx-community/Qwen2.5-14B-Instruct-4bit", "bartowski/Qwen2.5-14B-Instruct-GGUF",
     "Qwen2.5-14B-Instruct-Q4_K_M.gguf", 8'988'110'976},
};

}  // namespace

LanguageModelSource LanguageModelSource::forModel(std::string_view modelId) {
  for (const LanguageModelFile& row : kFiles) {
    if (row.modelId == modelId) return {std::string(row.repository), std::string(row.file)};
  }
  // This is a pattern, not a name: HubNames::isFileName() refuses the asterisk, so it must be
  // matched to a real file before a download.
  return {std::string(modelId), "*.gguf"};
}

std::span<const LanguageModelFile> LanguageModelSource::mapped() { return kFiles; }

}  // namespace klovi::engine
