// `import audio-apply`: an audio file transcribed on the device into a
// temporary transcript, a derived manifest that points the apply flow at
// it, the apply flow as an audio import, then the usage line from the
// audio's own data and the archive of the audio. The temporary files go
// whatever the outcome; the audio itself is never changed.
#include <fmt/format.h>
#include <unistd.h>

#include <string>

#include "import_apply_steps.h"
#include "import_verbs.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/engine/import_pipeline.h"
#include "klovi/engine/import_run_identity.h"
#include "klovi/engine/usage_ledger.h"
#include "klovi/engine/usage_line.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/model_hub/speech_model_source.h"
#include "klovi/model_hub/staging_sweep.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/random.h"
#include "klovi/platform/unicode.h"
#include "klovi/transcription/recording_tracks.h"
#include "structured_output_files.h"
#include "transcribe_once.h"

namespace klovi::engine::internal {
namespace {

using json::JSONValue;

// Goes into the derived manifest as note_prefix. Both lines of the callout start with "> ": the
// literals after the first newline join into a single second line.
constexpr std::string_view kSingleTrackCallout =
    "> [!note] Not split by speaker\n"
    "> This audio is one mixed track, so the transcript isn't split into \"me\" and \"others\". "
    "Live Klovi recordings get that split because they capture the mic and system audio on "
    "separate tracks.";

// What the apply flow reported, kept for the usage line.
struct Observed {
  // Set once the observer has run, so usageMarker can tell a reported artifact id from the empty
  // default.
  bool called = false;
  std::optional<std::string> notePath;
  bool hadSummary = false;
  std::string artifactId;
  // A copy, because ImportResult points at a summary local to runImportApply, which is gone when
  // the usage line is written.
  std::optional<ImportSummary> summary;
  bool repeat = false;
};

// The temporary files of one run, removed when the run ends, however it
// ends.
class TemporaryFiles {
 public:
  explicit TemporaryFiles(platform::FileSystem& fs) : fs_(fs) {}
  // Paths are added before their files are written, so an early return may unlink a file that does
  // not exist; that result is ignored as well. The folder itself is left in place.
  ~TemporaryFiles() {
    // Removal is tidying: a file that will not go stays in the temporary
    // folder, which the system clears.
    for (const std::string& path : paths_) (void)fs_.unlink(path);
  }
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;
  // Answers the path (a copy: later additions move the list).
  std::string add(std::string path) {
    paths_.push_back(path);
    return path;
  }

 private:
  platform::FileSystem& fs_;
  std::vector<std::string> paths_;
};

// An unreadable file, broken JSON and a value that is not an object all give nullopt without a log
// line; runImportAudioApply prints one message for the three.
std::optional<Manifest> readAudioManifest(const std::string& path, EngineServices& services) {
  auto bytes = platform::readFile(services.fs, path);
  if (!bytes) return std::nullopt;
  auto parsed = json::parseValue(*bytes);
  if (!parsed || parsed->objectValue() == nullptr) return std::nullopt;
  return Manifest{path, *parsed->objectValue()};
}

// Transcribes the audio into the transcript document at `out`, with the
// engine's progress and waiting lines on standard error.
bool transcribeImportedAudio(const std::string& audio, const std::string& out,
                             EngineServices& services, EngineIo& io) {
  OnceTranscription request = onceTranscription(services);
  request.audio = audio;
  request.out = out;
  auto done = transcribeOnce(request, services, [&io](std::string_view line) {
    // The newline is joined first so that the line goes out in one write, and the flush shows
    // progress while transcription is still going on.
    const std::string whole = std::string(line) + "\n";
    io.err.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    io.err.flush();
  });
  if (!done) {
    logImportLine(io.err, "transcribe failed: " + done.error().description);
    return false;
  }
  return true;
}

// The one-track callout, unless the audio has two or more tracks.
bool isSingleTrack(platform::FileSystem& fs, const std::string& audio) {
  // Audio that cannot be opened counts as single-track, as do zero tracks or one, so the note then
  // carries the callout.
  auto source = TrackSource::open(fs, audio);
  return !source || source->audioTracks().size() < 2;
}

// Builds the manifest that runImportApply reads in place of the user's. archive_original and
// archive_dir are not copied: with them the apply flow would archive the temporary transcript,
// whereas the audio is archived afterwards from the user's manifest.
JSONValue::Object derivedManifest(const Manifest& manifest, const std::string& transcript,
                                  const std::string& audio,
                                  const std::optional<ImportRunIdentity>& identity,
                                  bool singleTrack) {
  // source keeps the user's audio path. Without it the apply flow would label the note with the
  // temporary transcript's path, and the failure sidecar would have no audio to name.
  JSONValue::Object derived{{"input_path", JSONValue::string(transcript)},
                            {"format", JSONValue::string("json")},
                            {"source", JSONValue::string(audio)}};
  if (const JSONValue* destination = manifest.value("destination")) {
    derived.emplace("destination", *destination);
  }
  // Carries over the marker of the user's manifest, which the apply flow would otherwise not see,
  // since it reads this derived manifest instead.
  if (identity) derived.emplace("run_marker", JSONValue::string(identity->marker));
  // A blank title is replaced here because the apply flow would fall back to the temporary file's
  // name. For "/rec/talk.m4a" the title becomes "talk".
  const std::string* title = manifest.text("title");
  std::string trimmed(title ? platform::unicode::trimWhiteSpace(*title) : std::string_view());
  derived.emplace("title", JSONValue::string(trimmed.empty() ? stemOf(audio) : trimmed));
  if (singleTrack)
    derived.emplace("note_prefix", JSONValue::string(std::string(kSingleTrackCallout)));
  return derived;
}

// The marker of the usage line: the destination's own marker when the note
// landed, else the artifact id the apply flow reported.
std::string usageMarker(const Manifest& manifest, const Observed& observed, ApplyClock& now) {
  // Follows the rule of landedMarker in import_apply_steps.cpp, so text and audio imports are
  // marked alike. With marker_id "M1" a landed note gives "M1", a queued one its artifact id.
  if (observed.notePath) {
    if (const JSONValue* destination = manifest.value("destination");
        destination && destination->objectValue()) {
      auto found = destination->objectValue()->find("marker_id");
      if (found != destination->objectValue()->end() && found->second.stringValue()) {
        const std::string_view marker =
            platform::unicode::trimWhiteSpace(*found->second.stringValue());
        if (!marker.empty() && marker != "KLOVI_IMPORT_NO_MARKER") return std::string(marker);
      }
    }
  }
  if (observed.called) return observed.artifactId;
  // Same form as the id runImportApply prefers when the manifest has no identity, for example
  // IMPORT_1700000000_42 for second 1700000000 and process 42.
  return fmt::format("IMPORT_{}_{}", platform::unixSeconds(now.instant()), ::getpid());
}

void recordAudioUsage(const Manifest& manifest, const Observed& observed,
                      const std::optional<ImportRunIdentity>& identity,
                      const std::string& transcript, const std::string& audio, ApplyClock& now,
                      EngineServices& services, EngineIo& io) {
  const std::string marker = usageMarker(manifest, observed, now);
  const ImportSummary* summary = observed.summary ? &*observed.summary : nullptr;
  UsageLineOptions options;
  options.target = observed.notePath;
  options.marker = marker;
  options.source = "import-audio";
  if (summary) {
    if (summary->structured) options.structured = usageStructuredRecord(*summary->structured);
    if (summary->failure) {
      options.errorClass = std::string(summarize::rawValue(summary->failure->errorClass));
    }
    options.fallbackFrom = summary->fallbackFrom;
    if (summary->author) {
      options.summaryProvider = summary->author->provider;
      options.summaryModel = summary->author->model;
    }
  }
  // Failure is tested first, so a failed summary is not recorded as ok or skipped. Repeats do not
  // get here, so these words describe this run.
  const std::string summaryWord = summary && summary->failure ? "failed"
                                  : observed.hadSummary       ? "ok"
                                                              : "skipped";
  const std::int64_t timestamp =
      identity ? identity->requestedAt : platform::unixSeconds(now.instant());
  // Takes the paths of the transcript and the audio, so this must run while the temporary
  // transcript still exists. An error costs the ledger line and leaves the import's status alone.
  auto line = usageLine(services.fs, services.clock, transcript, audio, timestamp,
                        observed.notePath ? "ok" : "queued", summaryWord, options);
  if (!line) {
    logImportLine(io.err, "usage ledger skipped (non-fatal): " + line.error().description());
    return;
  }
  appendUsageLine(services.fs, services.env, *line, io.err);
  logImportLine(io.err, "usage ledger: recorded audio-import run (marker=" + marker + ")");
}

void archiveOriginalAudio(const std::string& audio, const Manifest& manifest, ApplyClock& now,
                          EngineServices& services, EngineIo& io) {
  std::string folder = notesFolder(services) + "/_archive";
  if (const std::string* dir = manifest.text("archive_dir"); dir && !dir->empty()) {
    folder = manifestPath(*dir, services);
  }
  auto kept = ImportPipeline::archiveAudio(services.fs, audio, folder, now.instant(), now.zone());
  if (!kept) {
    logImportLine(io.err, "audio archive failed (non-fatal): " + kept.error().description());
    return;
  }
  logImportLine(io.err, "archived original audio to " + *kept);
}

}  // namespace

// Answers 1 for a bad call, a bad manifest or a derived manifest that cannot be written, 2 when
// the audio, the temporary folder or the transcription fails, else the status of the apply flow.
int runImportAudioApply(const Operands& operands, EngineServices& services, EngineIo& io) {
  if (operands.empty()) {
    return fail(io.err, "usage: klovi-engine import audio-apply <manifest.json>", 1);
  }
  const std::string manifestFile =
      delivery::resolveDestinationPath(operands[0], services.fs, services.env);
  const std::optional<Manifest> manifest = readAudioManifest(manifestFile, services);
  if (!manifest) {
    logImportLine(io.err, "manifest is not valid JSON or not found: " + manifestFile);
    return 1;
  }
  const std::string* written = manifest->text("input_path");
  if (written == nullptr || written->empty()) {
    logImportLine(io.err, "audio import manifest must include input_path (an audio file)");
    return 1;
  }
  const std::string audio = manifestPath(*written, services);
  auto status = services.fs.stat(audio);
  if (!status || status->isDirectory()) {
    logImportLine(io.err, "audio input not found: " + audio);
    return 2;
  }

  // Declared before the first temporary path exists, so its destructor covers the returns below.
  TemporaryFiles temporary(services.fs);
  const std::optional<std::string> folder =
      ModelDownloadStaging::createUserTemporaryDirectory(services.fs, services.env);
  if (!folder) {
    logImportLine(io.err, "transcribe failed: no private temporary folder for the transcript");
    return 2;
  }
  // The random uuid keeps two runs over the same audio apart. The path is added before
  // transcription starts, so partial output is removed too.
  const std::string transcript = temporary.add(
      platform::joinPath(*folder, fmt::format("klovi-import-audio-{}-{}.transcript.json",
                                              services.random.uuid(), platform::baseName(audio))));
  logImportLine(io.err, "transcribing imported audio: " + audio);
  if (!transcribeImportedAudio(audio, transcript, services, io)) return 2;
  // Reads the file to prove that it has content; the apply flow reads and parses it again by path.
  auto bytes = platform::readFile(services.fs, transcript);
  if (!bytes || bytes->empty()) {
    logImportLine(io.err, "transcription produced no output: " + transcript);
    return 2;
  }

  // Taken from the user's manifest and used twice: its marker goes into the derived manifest, its
  // request time into the usage line.
  const std::optional<ImportRunIdentity> identity =
      ImportRunIdentity::fromManifest(manifest->object);
  const std::string derivedPath = temporary.add(platform::joinPath(
      *folder, fmt::format("klovi-import-audio-{}.json", services.random.uuid())));
  auto derived = json::write(
      derivedManifest(*manifest, transcript, audio, identity, isSingleTrack(services.fs, audio)),
      json::WritePolicy::canonical());
  if (!derived || !platform::writeFileAtomically(services.fs, derivedPath, *derived)) {
    logImportLine(io.err, "failed to synthesize derived manifest");
    return 1;
  }

  Observed observed;
  // The false turns off the apply flow's usage line, which would be built from segments without
  // the audio; recordAudioUsage writes one from the audio instead.
  const int applied = runImportApply(
      {derivedPath}, false, delivery::ArtifactKind::importAudio,
      [&observed](const ImportResult& result) {
        observed = Observed{
            true,         result.notePath, result.hadSummary, result.artifactId, *result.summary,
            result.repeat};
      },
      services, io);
  if (applied != 0) return applied;

  ApplyClock now(services);
  if (observed.repeat) return 0;  // the first run recorded and archived it
  recordAudioUsage(*manifest, observed, identity, transcript, audio, now, services, io);
  // A queued note leaves the audio unarchived, yet it is recorded above and the run still answers
  // 0.
  if (observed.notePath && manifestFlag(manifest->value("archive_original"))) {
    archiveOriginalAudio(audio, *manifest, now, services, io);
  }
  return 0;
}

}  // namespace klovi::engine::internal
