// app::LLMProvider: the language-model providers a summary can be written
// by, with the words the settings file stores and the names people read.
//
// Threading: pure functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace klovi::app {

// `automatic` is the provider the settings call "auto" (the engine picks).
enum class LLMProvider { automatic, localMLX, ollama, openai, anthropic, azure };

// Every provider, in declaration order.
inline constexpr std::array<LLMProvider, 6> kAllLLMProviders = {
    LLMProvider::automatic, LLMProvider::localMLX,  LLMProvider::ollama,
    LLMProvider::openai,    LLMProvider::anthropic, LLMProvider::azure};

// "auto", "local-mlx", "ollama", "openai", "anthropic", "azure".
std::string_view rawValue(LLMProvider provider);
// "Auto", "On this computer", "Ollama", "OpenAI", "Anthropic", "Azure OpenAI".
std::string_view displayName(LLMProvider provider);
// The provider of an exact raw word; none for any other text.
std::optional<LLMProvider> parseLLMProvider(std::string_view raw);

}  // namespace klovi::app
