// app::TemplatePreviewProgress: the texts a template preview shows while it
// runs: its first line, the line after an edit, and the user's words for
// the summarizer's progress lines (the breadcrumbs klovi-engine's
// `summarize` writes to standard error).
//
// Thread-safe: constants and pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

class TemplatePreviewProgress {
 public:
  static constexpr std::string_view kStarting = "Starting the Klovi engine\u2026";
  static constexpr std::string_view kStoppingAfterEdit =
      "Template changed. Stopping this preview\u2026";
  // Progress lines are cut to this many Unicode scalars before they are read.
  static constexpr int kLineLimit = 240;

  TemplatePreviewProgress() = delete;

  // The user's text for one progress line, or none for a line that is not
  // shown: model download, waiting for another summary's model, model
  // ready, the provider used ("Summarizing with <provider>…"), the fallback
  // to the standard prompt, the output check.
  static std::optional<std::string> describe(std::string_view line);
};

}  // namespace klovi::app
