// `resplit apply <manifest.json>`: the manifest and its buckets checked,
// the source transcript read (or made) and cleaned once, then each bucket
// in turn sliced, summarized, written or delivered, and recorded in the
// usage ledger; then the archive of the note that was split, the split's
// own ledger line and the result line.
//
// A run record in the state folder (resplit_run_record.h) keeps what the
// run has done, so that the same manifest run again after the process was
// stopped part-way finishes the work without a second note, ledger line or
// archive.
#include <fmt/format.h>
#include <unistd.h>

#include <cmath>

#include "import_verbs.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/engine/resplit_delivery.h"
#include "klovi/engine/resplit_ledger.h"
#include "klovi/engine/resplit_run_record.h"
#include "klovi/engine/transcript_markdown.h"
#include "klovi/engine/usage_ledger.h"
#include "klovi/json/parser.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"
#include "klovi/transcription/transcript.h"
#include "resplit_manifest.h"
#include "resplit_verbs.h"

namespace klovi::engine::internal {
namespace {

using json::JSONValue;
using Destination = ResplitPipeline::Destination;
using Piece = ResplitRunRecord::Piece;

// The source transcript, cleaned; the status when there is none.
[[nodiscard]] std::expected<std::vector<Segment>, int> sourceSegments(
    const ApplyManifest& manifest, EngineServices& services, const ResplitPipeline::Log& log) {
  std::optional<std::string> path;
  if (manifest.transcriptJson &&
      ResplitPipeline::isReadableRegularFile(services.fs, *manifest.transcriptJson)) {
    log("using existing transcript JSON: " + *manifest.transcriptJson);
    path = manifest.transcriptJson;
  } else {
    log("no transcript JSON; re-transcribing from " + manifest.sourceAudio);
    path = ensureTranscriptSidecar(manifest.sourceAudio, services, log);
    if (!path) return std::unexpected(2);
  }
  auto bytes = platform::readFile(services.fs, *path);
  auto transcript = bytes ? Transcript::decode(*bytes) : std::unexpected(JSONError{});
  if (!transcript) {
    log("transcript JSON is unreadable: " + *path);
    return std::unexpected(2);
  }
  std::vector<Segment> cleaned = ResplitPipeline::clean(
      transcript->segments, manifest.sourceAudio, "on load", {}, services.fs, services.env, log);
  log(fmt::format("loaded {} segments", cleaned.size()));
  return cleaned;
}

// A "new" destination whose path does not end in ".md" is a folder: the
// note goes inside it, named after the title.
Destination placed(Destination destination, std::string_view title, EngineServices& services) {
  if (destination.type != Destination::Type::newNote) return destination;
  const std::string expanded =
      delivery::resolveDestinationPath(destination.path, services.fs, services.env);
  const std::string name = platform::baseName(expanded);
  const std::size_t dot = name.rfind('.');
  const bool markdown = dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "md";
  if (!markdown) {
    destination.path = platform::joinPath(expanded, ResplitPipeline::slug(title) + ".md");
  }
  return destination;
}

// The run's lists and count of completed pieces.
struct Results {
  std::vector<std::string> written;
  std::vector<std::string> queued;
  std::vector<std::string> landed;
  std::int64_t pieces = 0;

  void add(const Piece& piece) {
    ++pieces;
    if (piece.landing == "queued") {
      queued.push_back(piece.artifactId);
    } else if (piece.path) {
      written.push_back(*piece.path);
    } else {
      landed.push_back(piece.artifactId);
    }
  }

  JSONValue::Object line() const {
    auto strings = [](const std::vector<std::string>& list) {
      JSONValue::Array array;
      for (const std::string& item : list) array.push_back(JSONValue::string(item));
      return JSONValue::array(std::move(array));
    };
    JSONValue::Object result{{"written", strings(written)}};
    if (!queued.empty()) result.emplace("queued", strings(queued));
    if (!landed.empty()) result.emplace("landed", strings(landed));
    return result;
  }
};

class ApplyRun {
 public:
  ApplyRun(const ApplyManifest& manifest, ResplitRunRecord& record, EngineServices& services,
           EngineIo& io, const ResplitPipeline::Log& log)
      : manifest_(manifest),
        record_(record),
        services_(services),
        io_(io),
        log_(log),
        zone_(platform::TimeZone::system(services.env)) {}

  // One bucket; false when its piece could not be written or delivered.
  bool bucket(std::size_t i, const std::vector<Segment>& source) {
    const BucketPlan& plan = manifest_.buckets[i];
    const std::vector<Segment> segments = ResplitPipeline::slice(source, plan.start, plan.end);
    const std::string range = formatTimestamp(plan.start) + "-" +
                              (plan.end ? formatTimestamp(*plan.end) : std::string("end"));
    log_(fmt::format("bucket {}: range {} segments={} dest={}", i, range, segments.size(),
                     plan.destination.typeWord()));
    if (plan.destination.type == Destination::Type::discard) return true;
    if (segments.empty()) {
      log_(fmt::format("bucket {} has no segments; skipping", i));
      return true;
    }
    Piece& piece = record_.pieces[static_cast<std::int64_t>(i)];
    if (piece.line) {
      log_(fmt::format("bucket {} was completed by an earlier run", i));
      return complete(piece, *piece.line);
    }
    if (piece.plannedPath && piece.plannedDigest) {
      auto bytes = platform::readFile(services_.fs, *piece.plannedPath);
      if (bytes && ResplitRunRecord::digest(*bytes) == *piece.plannedDigest) {
        log_(fmt::format("bucket {} was written by an earlier run: {}", i, *piece.plannedPath));
        piece.landing = "written";
        piece.path = piece.plannedPath;
        return finishPiece(i, segments, piece,
                           ResplitLedger::markerId(record_.runStart(), record_.pid(),
                                                   static_cast<std::int64_t>(i)));
      }
    }
    return make(i, plan, segments, range, piece);
  }

  // The archive of the split note and the split's own ledger line.
  bool archiveAndSplitLine() {
    bool archived = false;
    if (const std::optional<std::string>& note = manifest_.sourceNote) {
      if (results_.written.empty()) {
        log_("no bucket produced a note; leaving the original in place: " + *note);
      } else if (record_.archivedTo) {
        archived = true;
      } else if (!ResplitPipeline::isReadableRegularFile(services_.fs, *note)) {
        // An earlier run that got as far as the archive took the note away.
        archived = record_.archiving;
        if (!archived) log_("source_note is not a readable file, so it was not archived: " + *note);
      } else {
        record_.archiving = true;
        save();
        auto kept =
            ResplitPipeline::archiveSource(*note, manifest_.archiveDir, results_.written,
                                           services_.clock.now(), zone_, services_.fs, log_);
        if (kept) {
          archived = true;
          record_.archivedTo = *kept;
          save();
        } else {
          log_("archive failed (non-fatal): " + kept.error().text());
        }
      }
    }
    if (results_.pieces < 1) return archived;
    if (!record_.splitLine) {
      record_.splitLine = ResplitLedger::splitLine(
          platform::unixSeconds(services_.clock.now()), manifest_.sourceNote, manifest_.sourceAudio,
          manifest_.sourceMarker, results_.pieces, archived);
      save();
    }
    appendOnce(*record_.splitLine);
    return archived;
  }

  const Results& results() const { return results_; }

 private:
  bool make(std::size_t i, const BucketPlan& plan, const std::vector<Segment>& segments,
            const std::string& range, Piece& piece) {
    const std::string transcript =
        renderTranscriptMarkdown(segments, manifest_.sourceAudio).markdown;
    const PieceSummary summary = summarizePiece(transcript, services_, log_);
    const std::string title =
        !plan.title.empty()
            ? plan.title
            : ResplitPipeline::title(summary.markdown, fmt::format("recording-segment-{}", i + 1));
    const Destination destination = placed(plan.destination, title, services_);
    const std::string body = ResplitPipeline::noteBody(title, manifest_.sourceAudio, plan.start,
                                                       plan.end, summary.markdown, transcript);
    const std::string marker =
        ResplitLedger::markerId(record_.runStart(), record_.pid(), static_cast<std::int64_t>(i));
    piece.summaryWord = summary.statusWord();
    piece.fallbackFrom = summary.fallbackFrom;
    if (summary.author) {
      piece.provider = summary.author->provider;
      piece.model = summary.author->model;
    }

    if (destination.type == Destination::Type::profile) {
      ResplitDelivery::Piece delivered{title,
                                       body,
                                       summary.markdown,
                                       transcript,
                                       manifest_.sourceAudio,
                                       range,
                                       summary.errorClass.has_value(),
                                       summary.errorClass,
                                       marker};
      const platform::Services services{services_.fs, services_.env, services_.clock,
                                        services_.http, services_.random};
      auto outcome = ResplitDelivery::deliver(delivered, destination.profileId, services,
                                              services_.clock.now(), zone_,
                                              [this](std::string_view line) { log_(line); });
      if (!outcome) {
        log_("delivery failed: " + outcome.error().description);
        return false;
      }
      piece.artifactId = outcome->artifactId;
      piece.path = outcome->path;
      piece.landing = outcome->kind == ResplitDelivery::Outcome::Kind::queued ? "queued" : "landed";
      return finishPiece(i, segments, piece, outcome->artifactId);
    }

    auto planned = ResplitPipeline::plan(body, destination, title, services_.clock.now(),
                                         services_.fs, services_.env, log_);
    if (!planned) {
      log_("write failed: " + planned.error().text());
      return false;
    }
    if (!*planned) return true;  // only a discard plans nothing, and it never comes here
    // Kept before the write, so that a run stopped right after it knows the
    // note on disk as its own.
    piece.plannedPath = (*planned)->path;
    piece.plannedDigest = ResplitRunRecord::digest((*planned)->content);
    save();
    if (auto made = ResplitPipeline::commit(**planned, services_.fs, log_); !made) {
      log_("write failed: " + made.error().text());
      return false;
    }
    piece.landing = "written";
    piece.path = (*planned)->path;
    return finishPiece(i, segments, piece, marker);
  }

  // The piece's ledger line, kept in the record before it is appended.
  bool finishPiece(std::size_t i, const std::vector<Segment>& segments, Piece& piece,
                   const std::string& marker) {
    const std::int64_t timestamp = ResplitLedger::pieceTimestamp(
        manifest_.buckets[i].start, manifest_.sourceStartedAt, services_.clock.now());
    const auto landing = piece.landing == "queued"
                             ? ResplitLedger::PieceLanding::queuedForApp()
                             : ResplitLedger::PieceLanding::landed(piece.path);
    piece.line = ResplitLedger::pieceLine(
        segments, manifest_.sourceAudio, timestamp, landing, piece.summaryWord, marker,
        piece.fallbackFrom, piece.provider, piece.provider ? piece.model : std::nullopt);
    save();
    return complete(piece, *piece.line);
  }

  bool complete(const Piece& piece, const std::string& line) {
    appendOnce(line);
    results_.add(piece);
    return true;
  }

  void appendOnce(const std::string& line) {
    if (ResplitRunRecord::ledgerHolds(services_.fs, services_.env, line)) return;
    appendUsageLine(services_.fs, services_.env, line, io_.err);
  }

  void save() {
    // Without its record a run still completes; only a second run after a
    // crash could then repeat work, so the failure is said and the run goes
    // on.
    if (auto saved = record_.save(services_.fs); !saved) {
      log_("could not keep the run record: " + saved.error().toString());
    }
  }

  const ApplyManifest& manifest_;
  ResplitRunRecord& record_;
  EngineServices& services_;
  EngineIo& io_;
  const ResplitPipeline::Log& log_;
  platform::TimeZone zone_;
  Results results_;
};

}  // namespace

int runResplitApply(const Operands& operands, EngineServices& services, EngineIo& io) {
  if (operands.size() != 1)
    return fail(io.err, "usage: klovi-engine resplit apply <manifest.json>", 1);
  const ResplitPipeline::Log log(io.err, services.env);
  auto manifest = readManifest(operands[0], services, log);
  if (!manifest) return manifest.error();
  auto segments = sourceSegments(*manifest, services, log);
  if (!segments) return segments.error();

  ResplitRunRecord record = ResplitRunRecord::open(
      services.fs, services.env, manifest->path, manifest->bytes,
      platform::unixSeconds(services.clock.now()), static_cast<std::int32_t>(::getpid()));
  if (record.resumed()) log("resuming an unfinished run of this manifest");
  ApplyRun run(*manifest, record, services, io, log);
  for (std::size_t i = 0; i < manifest->buckets.size(); ++i) {
    if (run.bucket(i, *segments)) continue;
    // The record stays: a run of the same manifest picks up from here.
    if (run.results().pieces > 0) printJSON(io.out, run.results().line());
    return 3;
  }
  run.archiveAndSplitLine();
  record.finish(services.fs);
  printJSON(io.out, run.results().line());
  return 0;
}

}  // namespace klovi::engine::internal
