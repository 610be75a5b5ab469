// ComposedPrompt: what composing a template gives: the template's own
// system prompt with its output-token budget, or word to use the standard
// summary prompt (for the built-in standard template).
#pragma once

#include <optional>
#include <string>

namespace klovi::templates {

struct ComposedPrompt {
  // Absent: the caller uses its own standard summary prompt.
  struct Templated {
    std::string systemPrompt;
    int maxTokens = 0;
    friend bool operator==(const Templated&, const Templated&) = default;
  };
  std::optional<Templated> templated;

  bool isStandard() const { return !templated.has_value(); }

  static ComposedPrompt standard() { return ComposedPrompt{}; }
  static ComposedPrompt makeTemplated(std::string systemPrompt, int maxTokens) {
    return ComposedPrompt{Templated{std::move(systemPrompt), maxTokens}};
  }

  friend bool operator==(const ComposedPrompt&, const ComposedPrompt&) = default;
};

}  // namespace klovi::templates
