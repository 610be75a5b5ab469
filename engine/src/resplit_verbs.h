// The `resplit` verb of klovi-engine: `resplit candidates <audio>
// [--transcript <json>] [--segments]` (proposed cut points of a recording),
// `resplit transcript <audio>` (the transcript beside the recording, made
// when missing) and `resplit apply <manifest.json>` (the recording's
// transcript divided into piece notes, written or delivered, with their
// ledger lines and the archive of the note that was split). The audio is
// never cut. Shared by the entry and its tests only.
//
// Exit statuses: 0 success, 1 usage, manifest or bucket errors, 2 audio or
// transcript missing or unreadable, or a transcript that could not be made,
// 3 a piece that could not be written or delivered (apply). Diagnostics are
// "[resplit] " lines on standard error; the result is one JSON line on
// standard output. Manifest and files: engine/engine-core/FORMAT.md,
// "Resplit".
//
// Threading: each run blocks its caller until the verb is done.
#pragma once

#include <optional>
#include <string>

#include "engine_entry.h"
#include "klovi/engine/resplit_pipeline.h"
#include "klovi/summarize/summary_author.h"
#include "verbs.h"

namespace klovi::engine::internal {

int runResplitCandidates(const Operands& operands, EngineServices& services, EngineIo& io);
int runResplitTranscript(const Operands& operands, EngineServices& services, EngineIo& io);
int runResplitApply(const Operands& operands, EngineServices& services, EngineIo& io);

// The transcript beside `audioPath` ("<audio>.transcript.json") when it is
// a readable, non-empty file; else the recording transcribed into a
// temporary file beside it that then takes the transcript's name. None,
// after a logged reason, when the transcription fails; the temporary file
// never stays and the transcript is never replaced by an empty or partial
// one.
std::optional<std::string> ensureTranscriptSidecar(const std::string& audioPath,
                                                   EngineServices& services,
                                                   const ResplitPipeline::Log& log);

// One piece's summary.
struct PieceSummary {
  std::string markdown;                   // empty when skipped or failed
  std::optional<std::string> errorClass;  // a failure with no markdown
  std::optional<std::string> fallbackFrom;
  std::optional<summarize::SummaryAuthor> author;

  // "failed", "ok" or "skipped".
  std::string statusWord() const;
};

// Summarizes a piece's transcript with the meeting template; skipped when
// SUMMARIZE_ENABLED is exactly "0" (with its log line) or the transcript is
// blank. Never fails: a failure is inside the result.
PieceSummary summarizePiece(const std::string& transcriptMarkdown, EngineServices& services,
                            const ResplitPipeline::Log& log);

}  // namespace klovi::engine::internal
