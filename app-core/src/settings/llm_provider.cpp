/*
 * Translates a provider between its enum value, its raw word and the name shown to users. One
 * table serves both directions: by index from the enum, by search from the raw word.
 */
#include "klovi/app/settings/llm_provider.h"

#include <array>
#include <utility>

namespace klovi::app {
namespace {

struct Words {
  LLMProvider provider;
  std::string_view raw;
  std::string_view display;
};

constexpr std::array<Words, 6> kWords = {{
    {LLMProvider::automatic, "auto", "Auto"},
    {LLMProvider::localMLX, "local-mlx", "On this computer"},
    {LLMProvider::ollama, "ollama", "Ollama"},
    {LLMProvider::openai, "openai", "OpenAI"},
    {LLMProvider::anthropic, "anthropic", "Anthropic"},
    {LLMProvider::azure, "azure", "Azure OpenAI"},
}};

// The enum value is the row index, with no bounds check, so kWords must stay in enum order.
const Words& wordsOf(LLMProvider provider) { return kWords[std::to_underlying(provider)]; }

}  // namespace

std::string_view rawValue(LLMProvider provider) { return wordsOf(provider).raw; }

std::string_view displayName(LLMProvider provider) { return wordsOf(provider).display; }

std::optional<LLMProvider> parseLLMProvider(std::string_view raw) {
  for (const Words& words : kWords) {
    if (words.raw == raw) return words.provider;
  }
  return std::nullopt;
}

}  // namespace klovi::app
