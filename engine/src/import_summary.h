// The summary step of an import: the imported transcript summarized with
// the note template of the run, the language-model providers with their
// on-device fallback and, when structured notes are on, the extraction of
// decisions and action items (summarize/import_summarize_runner.h). This is
// the import's side of that call: when summarizing is skipped, how the
// summarizer is set up, and how its outcome becomes an ImportSummary for the
// note, the delivery, the failure sidecar, the usage line and the result
// line. Shared by the entry and its tests only.
//
// Threading: summarizeImport blocks its caller while the providers work.
#pragma once

#include <optional>
#include <string>

#include "engine_entry.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/json/json_value.h"
#include "klovi/structured/structured_envelope.h"
#include "klovi/structured/transcript_block_index.h"
#include "klovi/summarize/dispatcher.h"
#include "klovi/summarize/error_class.h"
#include "klovi/summarize/log_sink.h"
#include "klovi/summarize/summary_author.h"
#include "klovi/summarize/templated_summarize_result.h"

namespace klovi::engine::internal {

// Why summarizing failed.
struct ImportSummaryFailure {
  summarize::ErrorClass errorClass = summarize::ErrorClass::other;
  std::string message;
  std::optional<std::string> provider;

  // The block that stands in the note for the missing summary: the failure
  // block with the import's guidance (import the same file again).
  std::string noteBlock() const;

  friend bool operator==(const ImportSummaryFailure&, const ImportSummaryFailure&) = default;
};

struct ImportSummary {
  std::string markdown;  // empty when no summary was made
  // The artifact's structured extra: "template" and "insights"; absent
  // when it would be empty.
  std::optional<json::JSONValue::Object> structuredExtra;
  // Absent when structured notes are off.
  std::optional<structured::StructuredEnvelope> structured;
  std::optional<ImportSummaryFailure> failure;
  std::optional<std::string> fallbackFrom;
  std::optional<summarize::SummaryAuthor> author;
};

// Summarizes `transcript` for a note of `kind`. Skipped (empty markdown, a
// skipped envelope when structured notes are on) when SUMMARIZE_ENABLED is
// exactly "0" (with the line "summarize skipped: SUMMARIZE_ENABLED=0") or
// the transcript is blank. Otherwise writes the summarizing breadcrumb to
// standard error first and routes every line of the template resolution
// and the runner through logImportLine. Never fails: a failure is inside
// the result.
ImportSummary summarizeImport(const std::string& transcript, delivery::ArtifactKind kind,
                              bool structuredNotes, const structured::TranscriptBlockIndex& blocks,
                              EngineServices& services, EngineIo& io);

// The providers of the summary: the cloud providers over an HTTP session
// of 600 seconds for both time-outs (through services.http) and the
// on-device runner; none in a build without the on-device runner.
summarize::Dispatcher summaryDispatcher(EngineServices& services, const summarize::LogSink& log);

// The "template" member of the structured extra: none without a result or
// for the built-in standard template; else its id (display-safe, 64
// scalars), name, whether it applied, the store version when known and the
// fallback reason when there was one.
std::optional<json::JSONValue::Object> templateExtra(
    const std::optional<summarize::TemplatedSummarize::Result>& result,
    std::optional<std::int64_t> storeVersion);

// `extra` with the envelope's insights under "insights" when it carries
// some; none when the object ends up empty.
std::optional<json::JSONValue::Object> addInsights(
    std::optional<json::JSONValue::Object> extra,
    const std::optional<structured::StructuredEnvelope>& envelope);

}  // namespace klovi::engine::internal
