/*
 * Closes an import whose note has landed or been queued, turning the delivery outcome into log
 * lines, an observer call, follow-up files and one JSON result. finishImport drives it: it settles
 * whether the note landed and whether the run is a repeat, then picks one marker that the sidecar
 * and the usage line share. The observer is called before those follow-up writes, and a repeat
 * skips them. A sidecar or archive that cannot be written is logged and leaves the exit status at
 * 0.
 */
#include "import_apply_steps.h"

#include <fmt/format.h>

#include "klovi/engine/import_failure_sidecar.h"
#include "klovi/engine/import_pipeline.h"
#include "klovi/engine/import_text.h"
#include "klovi/engine/usage_ledger.h"
#include "klovi/engine/usage_line.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"
#include "klovi/summarize/sidecar.h"
#include "klovi/transcription/transcript.h"
#include "structured_output_files.h"

namespace klovi::engine::internal {
namespace {

using json::JSONValue;

// A marker_id with this value counts as no marker. usageMarker in import_audio.cpp compares with
// the same literal, so the two must change together.
constexpr std::string_view kNoMarker = "KLOVI_IMPORT_NO_MARKER";

// The marker of a landed import: the destination's own marker, else the
// artifact id.
std::string landedMarker(const Manifest& manifest, const std::string& artifactId) {
  // A destination that is missing, is no object or has a non-string marker_id falls through to the
  // artifact id. With marker_id " M1 " the answer is "M1"; with blanks alone it is the artifact
  // id.
  const JSONValue* destination = manifest.value("destination");
  if (destination != nullptr && destination->objectValue() != nullptr) {
    auto found = destination->objectValue()->find("marker_id");
    if (found != destination->objectValue()->end() && found->second.stringValue()) {
      const std::string_view marker =
          platform::unicode::trimWhiteSpace(*found->second.stringValue());
      if (!marker.empty() && marker != kNoMarker) return std::string(marker);
    }
  }
  return artifactId;
}

void writeSidecar(const AppliedImport& applied, const std::string& marker,
                  const std::optional<std::string>& target, ApplyClock& now,
                  EngineServices& services, EngineIo& io) {
  // Dereferenced without a test, so the caller must have seen that summary.failure is set, as
  // finishImport does.
  const ImportSummaryFailure& failure = *applied.summary.failure;
  std::optional<std::string> path = ImportFailureSidecar::path(marker, services.env);
  if (!path) {
    logImportLine(io.err, "summary-failure sidecar skipped: no usable path");
    return;
  }
  ImportFailureSidecar::prepareDirectory(services.fs, *path);
  // For an audio import the manifest's source names the user's audio, while inputPath is the
  // temporary transcript that is removed after the run. A text import leaves this empty.
  std::optional<std::string> audio;
  if (applied.kind == delivery::ArtifactKind::importAudio) {
    if (const std::string* source = applied.manifest.text("source"); source && !source->empty()) {
      audio = *source;
    }
  }
  const bool written = summarize::Sidecar::write(
      *path, failure.errorClass, failure.message, failure.provider, audio, target, marker,
      summarize::Sidecar::timestamp(now.instant()), "import", services.fs,
      [&io](std::string_view line) { io.err << std::string(line) + "\n"
                                            << std::flush; });
  logImportLine(io.err, (written ? "wrote summary-failure sidecar: "
                                 : "could not write summary-failure sidecar: ") +
                            *path);
}

std::optional<std::string> archive(const AppliedImport& applied, const std::string& notePath,
                                   ApplyClock& now, EngineServices& services, EngineIo& io) {
  std::string folder = notesFolder(services) + "/_archive";
  if (const std::string* dir = applied.manifest.text("archive_dir"); dir && !dir->empty()) {
    folder = manifestPath(*dir, services);
  }
  auto kept =
      ImportPipeline::archiveOriginal(services.fs, applied.inputPath, applied.original, folder,
                                      notePath, applied.title, now.instant(), now.zone());
  // A failed archive becomes null under "archived" in the result line; the note has already
  // landed, so the import still succeeds.
  if (!kept) {
    logImportLine(io.err, "archive failed (non-fatal): " + kept.error().description());
    return std::nullopt;
  }
  logImportLine(io.err, "archived original to " + *kept);
  return *kept;
}

void recordUsage(const AppliedImport& applied, std::string_view status,
                 std::string_view summaryStatus, const std::optional<std::string>& target,
                 const std::string& marker, ApplyClock& now, EngineServices& services,
                 EngineIo& io) {
  const ImportSummary& summary = applied.summary;
  UsageLineOptions options;
  options.target = target;
  options.marker = marker;
  options.source = "import";
  if (summary.structured) options.structured = usageStructuredRecord(*summary.structured);
  if (summary.failure)
    options.errorClass = std::string(summarize::rawValue(summary.failure->errorClass));
  options.fallbackFrom = summary.fallbackFrom;
  if (summary.author) {
    options.summaryProvider = summary.author->provider;
    options.summaryModel = summary.author->model;
  }
  Transcript transcript;
  transcript.segments = applied.segments;
  // With an identity the line carries the time of the request, so time spent on the summary does
  // not shift it.
  const std::int64_t timestamp =
      applied.identity ? applied.identity->requestedAt : platform::unixSeconds(now.instant());
  const std::string line = importUsageLine(services.fs, services.clock, transcript, std::nullopt,
                                           false, timestamp, status, summaryStatus, options);
  appendUsageLine(services.fs, services.env, line, io.err);
  logImportLine(io.err, fmt::format("usage ledger: recorded {}import run (marker={})",
                                    target ? "" : "queued ", marker));
}

}  // namespace

// Keeps a reference to the clock, so services must outlive this object. The zone is read once
// here, which keeps the texts of one run in one zone.
ApplyClock::ApplyClock(EngineServices& services)
    : clock_(services.clock), zone_(platform::TimeZone::system(services.env)) {}

std::chrono::system_clock::time_point ApplyClock::instant() { return clock_.now(); }

std::string ApplyClock::text(std::string_view pattern) {
  return formatDate(instant(), zone_, pattern);
}

std::string stemOf(std::string_view path) {
  std::string name = platform::baseName(path);
  // Cuts at the last dot: "a/talk.tar.gz" gives "talk.tar". A dot in first place is kept, so
  // ".notes" stays whole instead of becoming empty.
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    name.resize(dot);
  }
  return name;
}

int finishImport(const AppliedImport& applied, bool usageLine, const ImportResultObserver& observer,
                 ApplyClock& now, EngineServices& services, EngineIo& io) {
  const ImportDelivery::Outcome& outcome = applied.outcome;
  const ImportSummary& summary = applied.summary;
  const ImportDelivery::Landed* landed = outcome.landed();
  const delivery::DeliveryReceipt& receipt = outcome.receipt();

  // A repeat delivered the note stored the first time: what the result
  // line says about the summary is that note's.
  std::string summaryStatus = summary.failure             ? "failed"
                              : !summary.markdown.empty() ? "ok"
                                                          : "skipped";
  // Looks at the summary text alone, so the failure block that runImportApply puts in the note is
  // not counted as a summary.
  bool hadSummary = !summary.markdown.empty();
  if (outcome.repeat()) {
    summaryStatus = delivery::rawValue(outcome.summaryStatus());
    hadSummary = outcome.summaryStatus() == delivery::SummaryStatus::ok;
  }

  if (landed) {
    logImportLine(io.err, fmt::format("delivery: {} \u2192 artifact={} receipt={}",
                                      delivery::rawValue(receipt.operation), landed->artifactId,
                                      landed->receiptRecorded ? receipt.receiptId : "unrecorded"));
  } else {
    logImportLine(io.err, fmt::format("delivery: queued \u2192 artifact={} receipt={}",
                                      outcome.artifactId(), receipt.receiptId));
  }
  std::optional<std::string> notePath;
  if (landed) notePath = landed->path;
  // Called for queued and repeat deliveries as well. The result holds a pointer to this run's
  // summary, so an observer that keeps it past the flow must copy it, as import_audio.cpp does.
  if (observer) {
    observer(ImportResult{notePath, hadSummary, outcome.artifactId(), &summary, outcome.repeat()});
  }
  const std::string marker =
      landed ? landedMarker(applied.manifest, landed->artifactId) : outcome.artifactId();

  std::optional<std::string> archived;
  if (outcome.repeat()) {
    // The first run of this marker wrote them; a second set would count the
    // import twice.
    logImportLine(io.err,
                  "repeat of import " + outcome.artifactId() +
                      ": sidecar, archive and usage ledger left as the first run left them");
  } else {
    // The sidecar is written for a queued note too, with no target. The archive needs landed,
    // since it is given the note's path.
    if (summary.failure) writeSidecar(applied, marker, notePath, now, services, io);
    if (landed && manifestFlag(applied.manifest.value("archive_original"))) {
      archived = archive(applied, landed->path, now, services, io);
    }
    // The audio flow passes false and writes its own line from the audio, which keeps one import
    // from being counted twice.
    if (usageLine) {
      recordUsage(applied, landed ? "ok" : "queued", summaryStatus, notePath, marker, now, services,
                  io);
    }
  }

  JSONValue::Object result{
      {"written", notePath ? JSONValue::string(*notePath) : JSONValue::null()},
      {"archived", archived ? JSONValue::string(*archived) : JSONValue::null()},
      {"format", JSONValue::string(applied.format)},
      {"segment_count", JSONValue::integer(static_cast<std::int64_t>(applied.segments.size()))},
      {"had_summary", JSONValue::boolean(hadSummary)},
      {"summary_status", JSONValue::string(summaryStatus)},
  };
  // Added only for a queued note, where "written" is null; its absence means the note landed.
  if (!landed) result.emplace("queued", JSONValue::boolean(true));
  printJSON(io.out, result);
  return 0;
}

}  // namespace klovi::engine::internal
