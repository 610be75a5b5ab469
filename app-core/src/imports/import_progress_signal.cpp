/*
 * Reads a line of the import script's standard error as a progress signal, and tells whether the
 * line belongs in the import's log. The two questions are answered separately, so a line can be
 * both a signal and logged.
 */
#include "klovi/app/imports/import_progress_signal.h"

#include "klovi/library/pipeline_phase.h"

namespace klovi::app {
namespace {

constexpr std::string_view kPercentPrefix = "klovi-transcribe-progress:";

std::string_view trimmed(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string_view trimmedLine(std::string_view line) { return trimmed(line, " \t\n\r\v\f"); }

}  // namespace

std::optional<ImportProgressSignal> ImportProgressSignal::parse(std::string_view line) {
  const auto text = trimmedLine(line);
  if (text.starts_with(kPercentPrefix)) {
    // For "klovi-transcribe-progress: 42" the text handed on is "42". If it is no percentage there
    // is no signal, and isLogged still drops the line, as it looks at the prefix alone.
    const auto value =
        library::PipelinePhase::unsignedPercent(trimmed(text.substr(kPercentPrefix.size()), " \t"));
    if (!value) return std::nullopt;
    return ImportProgressSignal{Kind::percent, *value};
  }
  // This has to be the whole trimmed line, while the phrases below may stand anywhere in it.
  if (text == "klovi-import-phase: summarizing") return ImportProgressSignal{Kind::summarizing};
  if (text.find("[summarize] model ready") != std::string_view::npos) {
    return ImportProgressSignal{Kind::summarizing};
  }
  if (text.find("[summarize] downloading model") != std::string_view::npos) {
    return ImportProgressSignal{Kind::downloadingSummarizer};
  }
  return std::nullopt;
}

bool ImportProgressSignal::isLogged(std::string_view line) {
  return !trimmedLine(line).starts_with(kPercentPrefix);
}

}  // namespace klovi::app
