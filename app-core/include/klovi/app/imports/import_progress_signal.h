// app::ImportProgressSignal: what one standard-error line of an import
// script means for the job's progress, and whether the line goes to the log.
//
// Threading: pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

namespace klovi::app {

struct ImportProgressSignal {
  enum class Kind { percent, summarizing, downloadingSummarizer };
  Kind kind;
  int percent = 0;  // 0-100, for `percent` only

  friend bool operator==(const ImportProgressSignal&, const ImportProgressSignal&) = default;

  // "klovi-transcribe-progress: N" (N one to three digits, at most 100) is a
  // percent; "klovi-import-phase: summarizing" alone, or a line holding
  // "[summarize] model ready", is summarizing; a line holding "[summarize]
  // downloading model" is downloadingSummarizer. Anything else gives none.
  // White space around the line is ignored.
  static std::optional<ImportProgressSignal> parse(std::string_view line);
  // False only for transcription progress lines, which are never logged.
  static bool isLogged(std::string_view line);
};

}  // namespace klovi::app
