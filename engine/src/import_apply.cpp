// `import apply`: a transcript named (or held) by a manifest, parsed,
// checked against everything that can refuse it without a model,
// summarized, built into a note and delivered, then the failure sidecar,
// the archive of the original, the usage line and the result line.
#include <fmt/format.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "import_apply_steps.h"
#include "import_verbs.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/engine/import_delivery.h"
#include "klovi/engine/import_parsers.h"
#include "klovi/engine/import_pipeline.h"
#include "klovi/engine/import_run_identity.h"
#include "klovi/engine/import_text.h"
#include "klovi/engine/usage_ledger.h"
#include "klovi/engine/usage_line.h"
#include "klovi/json/parser.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"
#include "klovi/transcription/transcript.h"
#include "structured_output_files.h"

namespace klovi::engine::internal {
namespace {

using json::JSONValue;
using platform::unicode::trimWhiteSpace;

// What steps 3 to 7 of the flow give: the input, its segments, title and
// source label.
struct ParsedInput {
  std::optional<std::string> path;  // none for pasted text
  std::string original;             // as read, for the archive
  std::string format;
  std::vector<Segment> segments;
  std::string title;
  std::string sourceLabel;
  bool labelIsPath = true;  // false for the pasted-text label
};

// Reads, detects and parses the input. A failure answers the exit status
// after its line.
[[nodiscard]] std::expected<ParsedInput, int> parseInput(const Manifest& manifest,
                                                         EngineServices& services, EngineIo& io,
                                                         ApplyClock& now) {
  ParsedInput input;
  if (const std::string* written = manifest.text("input_path"); written && !written->empty()) {
    const std::string resolved = manifestPath(*written, services);
    auto status = services.fs.stat(resolved);
    if (!status || status->isDirectory()) {
      logImportLine(io.err, "input not found: " + resolved);
      return std::unexpected(2);
    }
    auto bytes = platform::readFile(services.fs, resolved);
    // A NUL never belongs to a transcript: such bytes are another encoding
    // (UTF-16 without its mark) or no text at all.
    if (!bytes || !platform::unicode::isValidUtf8(*bytes) ||
        bytes->find('\0') != std::string::npos) {
      logImportLine(io.err, "input is not utf-8: " + resolved);
      return std::unexpected(2);
    }
    input.path = resolved;
    input.original = std::move(*bytes);
  } else if (const std::string* text = manifest.text("input_text"); text && !text->empty()) {
    input.original = *text;
  } else {
    logImportLine(io.err, "manifest must include input_path or input_text");
    return std::unexpected(1);
  }
  const std::string text = ImportParsers::normalizedText(input.original);

  const std::string* format = manifest.text("format");
  input.format = platform::unicode::lowercase(format ? *format : "auto");
  if (input.format == "auto") {
    input.format = ImportParsers::detectFormat(text, input.path);
    logImportLine(io.err, "auto-detected format: " + input.format);
  }
  if (!ImportParsers::isKnownFormat(input.format)) {
    logImportLine(io.err, "unknown format: " + input.format);
    return std::unexpected(1);
  }
  auto segments = ImportParsers::parse(text, input.format);
  if (!segments) {
    logImportLine(
        io.err, fmt::format("parse failed ({}): {}", input.format, segments.error().description()));
    return std::unexpected(2);
  }
  if (segments->empty()) {
    logImportLine(io.err, "parsed 0 segments \u2014 input may be empty or unsupported");
    return std::unexpected(2);
  }
  logImportLine(io.err, fmt::format("parsed {} segments ({})", segments->size(), input.format));
  input.segments = std::move(*segments);

  const std::string* title = manifest.text("title");
  input.title = title ? std::string(trimWhiteSpace(*title)) : std::string();
  if (input.title.empty()) {
    input.title =
        input.path ? stemOf(*input.path) : "Imported transcript " + now.text("yyyy-MM-dd HH:mm");
  }
  const std::string* source = manifest.text("source");
  input.sourceLabel = source ? std::string(trimWhiteSpace(*source)) : std::string();
  if (input.sourceLabel.empty()) {
    if (input.path) {
      input.sourceLabel = *input.path;
    } else {
      input.sourceLabel = "pasted text (" + input.format + ")";
      input.labelIsPath = false;
    }
  }
  return input;
}

std::optional<Manifest> readManifest(const std::string& path, EngineServices& services,
                                     EngineIo& io, int& status) {
  if (!services.fs.stat(path)) {
    logImportLine(io.err, "manifest not found: " + path);
    status = 1;
    return std::nullopt;
  }
  auto bytes = platform::readFile(services.fs, path);
  auto parsed = bytes ? json::parseValue(*bytes) : std::unexpected(json::ParseError{});
  if (!parsed || parsed->objectValue() == nullptr) {
    logImportLine(io.err, "manifest is not valid JSON: " + path);
    status = 1;
    return std::nullopt;
  }
  return Manifest{path, *parsed->objectValue()};
}

// The result line of a run whose note did not land (status 3): no note,
// and why, for a caller that reads only standard output.
void printDeliveryFailure(std::string_view why, const std::string& format, std::size_t segments,
                          EngineIo& io) {
  printJSON(io.out, JSONValue::Object{
                        {"written", JSONValue::null()},
                        {"error", JSONValue::string(std::string(why))},
                        {"format", JSONValue::string(format)},
                        {"segment_count", JSONValue::integer(static_cast<std::int64_t>(segments))},
                    });
}

// Refuses, before the summary, a run whose note can never land: a
// destination the delivery would turn down, or a note too large for the
// artifact store. A summary from a paid provider would otherwise be spent
// on it. Answers the exit status after its line, 0 when the run may go on.
// `delivery` holds everything but the summary and the note; it is left
// with the note and time of a run without a summary, for the caller to
// replace.
int refuseUndeliverable(ImportDelivery::Input& delivery, std::size_t segments,
                        EngineServices& services, EngineIo& io, ApplyClock& now) {
  if (auto checked =
          ImportDelivery::check(delivery.destination, delivery.kind, services, now.instant());
      !checked) {
    logImportLine(io.err, "write failed: " + checked.error().description);
    printDeliveryFailure(checked.error().description, delivery.format, segments, io);
    return 3;
  }
  // The artifact keeps the transcript twice (in the note and as its own
  // section), so the store's limit is reached at half its size in
  // transcript.
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kLimit = delivery::ArtifactStore::maxArtifactBytes;
  delivery.importedAt = now.text("yyyy-MM-dd HH:mm:ss");
  delivery.noteBody = ImportPipeline::buildNote(delivery.title, delivery.sourceLabel,
                                                delivery.format, {}, delivery.transcriptMarkdown,
                                                delivery.importedAt, delivery.prefixMarkdown);
  const std::optional<std::size_t> bytes = ImportDelivery::storedBytes(delivery, now.instant());
  if (bytes && *bytes > kLimit) {
    logImportLine(io.err,
                  fmt::format("transcript too large: its note would take {} bytes, over the "
                              "{} MiB limit of a stored note, which holds the transcript twice "
                              "(the limit is reached at about {} MiB of transcript)",
                              *bytes, kLimit / kMiB, kLimit / 2 / kMiB));
    return 2;
  }
  return 0;
}

}  // namespace

int runImportApply(const Operands& operands, bool usageLine, delivery::ArtifactKind kind,
                   const ImportResultObserver& observer, EngineServices& services, EngineIo& io) {
  if (operands.empty()) return fail(io.err, "usage: klovi-engine import apply <manifest.json>", 1);
  int status = 0;
  const std::optional<Manifest> manifest =
      readManifest(delivery::resolveDestinationPath(operands[0], services.fs, services.env),
                   services, io, status);
  if (!manifest) return status;
  ApplyClock now(services);

  auto input = parseInput(*manifest, services, io, now);
  if (!input) return input.error();
  const JSONValue* destination = manifest->value("destination");
  if (destination == nullptr || destination->objectValue() == nullptr ||
      destination->objectValue()->empty()) {
    logImportLine(io.err, "manifest has no destination");
    return 1;
  }
  const RenderedTranscript transcript =
      ImportPipeline::renderTranscript(input->segments, input->sourceLabel, input->labelIsPath);
  const std::optional<ImportRunIdentity> identity =
      ImportRunIdentity::fromManifest(manifest->object);
  const std::string* prefixValue = manifest->text("note_prefix");
  const std::string prefix(prefixValue ? trimWhiteSpace(*prefixValue) : std::string_view());

  ImportDelivery::Input delivery;
  delivery.destination = *destination->objectValue();
  delivery.title = input->title;
  delivery.kind = kind;
  delivery.format = input->format;
  delivery.sourceLabel = input->sourceLabel;
  if (kind == delivery::ArtifactKind::importText) {
    delivery.originalPath = input->path;
  } else if (const std::string* source = manifest->text("source"); source && !source->empty()) {
    delivery.originalPath = *source;
  }
  delivery.transcriptMarkdown = transcript.markdown;
  delivery.prefixMarkdown = prefix;
  delivery.preferredArtifactId =
      identity ? identity->marker
               : fmt::format("IMPORT_{}_{}", platform::unixSeconds(now.instant()), ::getpid());
  if (const int refused =
          refuseUndeliverable(delivery, input->segments.size(), services, io, now)) {
    return refused;
  }

  const bool structuredNotes = structuredNotesEnabled(services.env.variables());
  std::vector<structured::TranscriptBlockIndex::Block> blocks;
  for (const TranscriptBlockStart& block : transcript.blocks) {
    blocks.push_back({static_cast<std::int64_t>(block.offset), block.speaker, block.stamp});
  }
  const ImportSummary summary =
      summarizeImport(transcript.markdown, kind, structuredNotes,
                      structured::TranscriptBlockIndex(std::move(blocks)), services, io);

  const std::string summaryMarkdown = !summary.markdown.empty() ? summary.markdown
                                      : summary.failure         ? summary.failure->noteBlock()
                                                                : std::string();
  delivery.importedAt = now.text("yyyy-MM-dd HH:mm:ss");
  delivery.noteBody =
      ImportPipeline::buildNote(input->title, input->sourceLabel, input->format, summaryMarkdown,
                                transcript.markdown, delivery.importedAt, prefix);
  delivery.summaryMarkdown = summaryMarkdown;
  delivery.summaryFailed = summary.failure.has_value();
  if (summary.failure) {
    delivery.summaryErrorClass = std::string(summarize::rawValue(summary.failure->errorClass));
  }
  delivery.structuredExtra = summary.structuredExtra;

  // Every check of refuseUndeliverable() runs again in the delivery: the
  // destination may have changed while the summary was written, and the
  // summary itself makes the note larger.
  auto outcome = ImportDelivery::deliver(delivery, services, now.instant(), now.zone());
  if (!outcome) {
    logImportLine(io.err, "write failed: " + outcome.error().description);
    printDeliveryFailure(outcome.error().description, input->format, input->segments.size(), io);
    return 3;
  }
  for (const std::string& line : outcome->logLines()) logImportLine(io.err, line);

  AppliedImport applied{*manifest,    kind,          identity, input->path, input->original,
                        input->title, input->format, summary,  *outcome,    input->segments};
  return finishImport(applied, usageLine, observer, now, services, io);
}

}  // namespace klovi::engine::internal
