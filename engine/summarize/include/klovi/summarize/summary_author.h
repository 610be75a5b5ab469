// SummaryAuthor: who wrote a summary, the provider's wire name and the model
// that ran. The model is kept trimmed of white space and line breaks, so a
// footer, a ledger line or a breadcrumb shows it without stray blanks.
//
// A plain value. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace klovi::summarize {

struct SummaryAuthor {
  // `provider` is kept unchanged; `model` trimmed of white space and line
  // breaks at both ends.
  SummaryAuthor(std::string provider, std::string_view model);

  std::string provider;  // wire name, e.g. "openai", "local-mlx"
  std::string model;     // trimmed model id

  friend bool operator==(const SummaryAuthor&, const SummaryAuthor&) = default;
};

}  // namespace klovi::summarize
