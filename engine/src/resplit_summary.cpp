// A resplit piece's summary: the summary step of an import (the meeting
// template, the providers with their on-device fallback), without
// structured extraction, its lines in the resplit log.
#include "import_summary.h"
#include "klovi/platform/unicode.h"
#include "klovi/summarize/import_summarize_runner.h"
#include "klovi/summarize/template_stores.h"
#include "resplit_verbs.h"

namespace klovi::engine::internal {

namespace sz = klovi::summarize;

std::string PieceSummary::statusWord() const {
  if (errorClass) return "failed";
  return markdown.empty() ? "skipped" : "ok";
}

PieceSummary summarizePiece(const std::string& transcriptMarkdown, EngineServices& services,
                            const ResplitPipeline::Log& log) {
  const sz::EnvMap env = services.env.variables();
  if (auto enabled = env.find("SUMMARIZE_ENABLED");
      enabled != env.end() && enabled->second == "0") {
    log("summarize skipped: SUMMARIZE_ENABLED=0");
    return {};
  }
  if (platform::unicode::trimWhiteSpace(transcriptMarkdown).empty()) return {};

  const sz::LogSink sink = [&log](std::string_view line) { log(line); };
  // Without a template file the resolution always answers, at worst with
  // the built-in standard template.
  auto resolved = sz::TemplateStores::resolve(delivery::ArtifactKind::meeting, env, std::nullopt,
                                              sink, services.fs, services.env);
  std::optional<std::string> instructions;
  if (auto found = env.find("SUMMARIZE_INSTRUCTIONS"); found != env.end()) {
    instructions = found->second;
  }
  const sz::ImportSummarizeRunner runner(summaryDispatcher(services, sink));
  sz::ImportSummarizeRunner::Outcome outcome =
      runner.run(transcriptMarkdown, *resolved, env, std::nullopt, instructions, sink);

  PieceSummary summary;
  summary.markdown = std::move(outcome.markdown);
  if (summary.markdown.empty() && outcome.failure) {
    summary.errorClass = std::string(sz::rawValue(outcome.failure->errorClass));
  }
  summary.fallbackFrom = std::move(outcome.fallbackFrom);
  summary.author = std::move(outcome.author);
  return summary;
}

}  // namespace klovi::engine::internal
