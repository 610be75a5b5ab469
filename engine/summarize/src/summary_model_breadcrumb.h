// SummaryModelBreadcrumb: the standard-error line that names the model that
// wrote a summary ("klovi-summary-model: <provider> <model>"), which the
// processing scripts read back. Only names that cannot break the line or a
// shell word are ever written.
//
// Thread-safe: constants and pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/summarize/summary_author.h"

namespace klovi::summarize {

class SummaryModelBreadcrumb {
 public:
  SummaryModelBreadcrumb() = delete;

  // The line's prefix, without its blank.
  static constexpr std::string_view tag = "klovi-summary-model:";
  // The provider names a breadcrumb may carry (exact, case included).
  static constexpr std::array<std::string_view, 5> knownProviders = {"openai", "anthropic", "azure",
                                                                     "ollama", "local-mlx"};
  // Longest model accepted, in bytes of UTF-8.
  static constexpr std::size_t maxModelLength = 128;

  // tag + " " + provider + " " + model, when the provider is one of
  // knownProviders and isValidModel(model); otherwise none. Does not trim:
  // pass a trimmed model (SummaryAuthor keeps it so).
  static std::optional<std::string> line(const SummaryAuthor& author);

  // True when `model` is 1 to 128 bytes, each an ASCII letter or digit or
  // one of ". _ : / @ + -".
  static bool isValidModel(std::string_view model);
};

}  // namespace klovi::summarize
