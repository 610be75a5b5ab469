// app::ProviderModelCatalog: the model menus of the summary providers that
// have one ("openai", "anthropic", "ollama"): the built-in lists shipped
// with the application and the rule that joins them with the list a
// provider reported and the model id currently set, so that a custom id
// never disappears from its own menu.
//
// Threading: constants and pure functions; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/engine/provider_results.h"

namespace klovi::app {

class ProviderModelCatalog {
 public:
  ProviderModelCatalog() = delete;

  static constexpr std::array<std::string_view, 3> kMenuProviders = {"openai", "anthropic",
                                                                     "ollama"};
  static constexpr std::string_view kOllamaAutomaticName = "Automatic (first installed model)";

  static bool hasMenu(std::string_view provider);

  static const std::vector<ProviderModelOption>& anthropic();
  static const std::vector<ProviderModelOption>& openAI();
  static const std::vector<ProviderModelOption>& ollamaSuggestions();
  // The empty id: the local server's first installed model.
  static ProviderModelOption ollamaAutomatic();

  // The built-in list of an exact provider name; empty for any other.
  static const std::vector<ProviderModelOption>& builtIn(std::string_view provider);

  // `builtIn` then `fetched`, first of each id only, then `current` (id and
  // name) when it is not empty and not listed yet.
  static std::vector<ProviderModelOption> merge(const std::vector<ProviderModelOption>& builtIn,
                                                const std::vector<ProviderModelOption>& fetched,
                                                std::string_view current);

  // One provider's menu. For "ollama": the automatic entry, the installed
  // models, the suggestions not installed, a custom current id last; for
  // the others: the built-in entries, fetched ones not built in, a custom
  // current id.
  static std::vector<ProviderModelOption> options(std::string_view provider,
                                                  const std::vector<ProviderModelOption>& fetched,
                                                  std::string_view current);
};

}  // namespace klovi::app
