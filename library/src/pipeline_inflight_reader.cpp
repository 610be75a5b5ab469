/*
 * Lists the pipeline runs in progress from the status files in one folder under the state
 * directory. readRuns lists the names, reads each file into key-value fields and lets parse judge
 * it live, stale or unreadable by its marker, process id, phase and age. Live runs are returned
 * newest first, stale files are removed if the caller asked for pruning, and unreadable ones are
 * left in place. The marker in the file name gives the time used for sorting and the fallback for
 * the start time.
 */
#include "klovi/library/pipeline_inflight_reader.h"

#include <algorithm>
#include <cmath>

#include "bounded_file.h"
#include "klovi/library/bounded_directory.h"
#include "klovi/library/pipeline_phase.h"
#include "klovi/platform/process_probe.h"

namespace klovi::library {
namespace {

constexpr std::string_view kSuffix = ".status";
constexpr std::size_t kSecondsDigits = 12;

// Empty text does not count as digits, so a marker with nothing on one side of its underscore is
// refused.
bool digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `<digits>_<digits>` after `prefix`, and nothing else.
bool matchesMarker(std::string_view marker, std::string_view prefix) {
  if (!marker.starts_with(prefix)) return false;
  const auto rest = marker.substr(prefix.size());
  const auto underscore = rest.find('_');
  // Splitting at the first underscore is enough to refuse extra parts: IMPORT_1_2_3 leaves 2_3 as
  // the second half, which is not all digits.
  return underscore != std::string_view::npos && digits(rest.substr(0, underscore)) &&
         digits(rest.substr(underscore + 1));
}

std::optional<double> unsignedSeconds(std::string_view text) {
  const auto value = internal::parseDigits(text, kSecondsDigits);
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

// Points into the map, so the result is valid only as long as fields is; null when the key is
// missing.
const std::string* field(const std::map<std::string, std::string>& fields, const char* key) {
  const auto found = fields.find(key);
  return found == fields.end() ? nullptr : &found->second;
}

std::optional<std::string> absolutePath(const std::string* value) {
  if (value == nullptr || !value->starts_with('/')) return std::nullopt;
  return *value;
}

// Removes the stale file at `path` only while it is still the file that was
// read (`identity`); a file a writer put there meanwhile is moved back.
void prune(platform::FileSystem& fs, platform::Random& random, const std::string& folder,
           const std::string& path, const PipelineInflightReader::FileIdentity& identity) {
  // The dot keeps the temporary name out of every listing of status files.
  const std::string moved = folder + "/.tmp.prune." + random.uuid();
  // The move comes before the check. Under its random name the file is out of reach of a writer
  // replacing path, so the file that lstat examines is the one that unlink removes.
  if (!fs.renameNoReplace(path, moved)) return;
  const auto status = fs.lstat(moved);
  if (status && PipelineInflightReader::FileIdentity{status->device, status->inode} == identity) {
    // Dropped on purpose: a file that cannot be removed stays hidden under
    // its dot-name, where no reader looks.
    (void)fs.unlink(moved);
    return;
  }
  // A writer replaced the status file between the read and the move: give
  // its file back, unless a still newer one has taken the name, which wins.
  if (!fs.renameNoReplace(moved, path)) (void)fs.unlink(moved);
}

}  // namespace

std::string PipelineInflightRun::label() const {
  return PipelinePhase::label(phase, percent,
                              stage ? std::optional<std::string_view>(*stage) : std::nullopt);
}

bool PipelineInflightReader::processAlive(std::int32_t pid) { return platform::processAlive(pid); }

std::string PipelineInflightReader::directory(const std::string& stateDir) {
  return stateDir + "/" + std::string(kDirectoryName);
}

std::vector<PipelineInflightRun> PipelineInflightReader::read(platform::FileSystem& fs,
                                                              const std::string& stateDir,
                                                              double now, const IsAlive& isAlive) {
  return readRuns(fs, nullptr, stateDir, now, isAlive);
}

std::vector<PipelineInflightRun> PipelineInflightReader::read(platform::FileSystem& fs,
                                                              platform::Random& random,
                                                              const std::string& stateDir,
                                                              double now, const IsAlive& isAlive,
                                                              bool pruneStale) {
  // A null random source is what tells readRuns not to prune.
  return readRuns(fs, pruneStale ? &random : nullptr, stateDir, now, isAlive);
}

std::vector<PipelineInflightRun> PipelineInflightReader::readRuns(platform::FileSystem& fs,
                                                                  platform::Random* pruneWith,
                                                                  const std::string& stateDir,
                                                                  double now,
                                                                  const IsAlive& isAlive) {
  const std::string folder = directory(stateDir);
  // Names starting with a dot are left out, which also covers the temporary names that prune
  // gives.
  const auto names =
      BoundedDirectory::listing(
          fs, folder, kListingLimit, kListingLimit,
          [](std::string_view name) { return !name.starts_with('.') && name.ends_with(kSuffix); })
          .names;
  std::vector<PipelineInflightRun> runs;
  for (const auto& name : names) {
    // The marker is the name without its suffix: IMPORT_1700000000_42.status gives
    // IMPORT_1700000000_42.
    const std::string marker = name.substr(0, name.size() - kSuffix.size());
    const std::string path = folder + "/" + name;
    const auto file = keyValuesAndIdentity(fs, path);
    if (!file) continue;
    auto parsed = parse(file->fields, marker, now, isAlive);
    // Only a stale verdict can lead to removal. An unreadable file stays, since its writer may be
    // alive and not yet done with it.
    if (parsed.kind == Parsed::Kind::live) {
      runs.push_back(std::move(*parsed.run));
    } else if (parsed.kind == Parsed::Kind::stale && pruneWith != nullptr &&
               stillNames(fs, path, file->identity)) {
      prune(fs, *pruneWith, folder, path, file->identity);
    }
  }
  // Equal times are ordered by marker as text, not as numbers: IMPORT_5_2 comes before
  // IMPORT_5_10.
  std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
    if (a.recordedAt != b.recordedAt) return a.recordedAt > b.recordedAt;
    return a.marker > b.marker;
  });
  return runs;
}

std::optional<PipelineInflightReader::StatusFile> PipelineInflightReader::keyValuesAndIdentity(
    platform::FileSystem& fs, const std::string& path) {
  const auto read = internal::readBounded(fs, path, kReadCap);
  // The identity is returned along with the content, so that pruning can later tell whether the
  // path still names the file that was judged.
  if (!read) return std::nullopt;
  return StatusFile{internal::keyValueLines(read->bytes, internal::RepeatedKey::firstWins),
                    {read->status.device, read->status.inode}};
}

bool PipelineInflightReader::stillNames(platform::FileSystem& fs, const std::string& path,
                                        const FileIdentity& identity) {
  // A cheap test before pruning: a file already replaced by its writer is not moved at all. The
  // check inside prune is still needed for a replacement that comes after this one.
  const auto status = fs.stat(path);
  return status && FileIdentity{status->device, status->inode} == identity;
}

bool PipelineInflightReader::isValidMarker(std::string_view marker) {
  return matchesMarker(marker, "TRANSCRIPT_PENDING_") || isImportMarker(marker);
}

bool PipelineInflightReader::isImportMarker(std::string_view marker) {
  return matchesMarker(marker, "IMPORT_");
}

// Takes the second-to-last piece between underscores, which works for both prefixes:
// TRANSCRIPT_PENDING_1700000000_42 and IMPORT_1700000000_42 both give 1700000000.
std::optional<double> PipelineInflightReader::markerTimestamp(std::string_view marker) {
  if (!isValidMarker(marker)) return std::nullopt;
  std::vector<std::string_view> pieces;
  while (!marker.empty()) {
    const auto underscore = marker.find('_');
    const auto piece = marker.substr(0, underscore);
    if (!piece.empty()) pieces.push_back(piece);
    marker =
        underscore == std::string_view::npos ? std::string_view{} : marker.substr(underscore + 1);
  }
  if (pieces.size() < 2) return std::nullopt;
  return unsignedSeconds(pieces[pieces.size() - 2]);
}

// The order of the checks decides the verdict, and with it whether the file may be removed. A bad
// marker or process id gives unreadable before liveness is asked, so such a file is never pruned.
PipelineInflightReader::Parsed PipelineInflightReader::parse(
    const std::map<std::string, std::string>& fields, const std::string& marker, double now,
    const IsAlive& isAlive) {
  const Parsed unreadable{Parsed::Kind::unreadable};
  const Parsed stale{Parsed::Kind::stale};
  const auto markerTime = markerTimestamp(marker);
  if (!markerTime) return unreadable;
  // The marker field may be missing, but one that is present must agree with the file name.
  if (const auto* named = field(fields, "marker"); named != nullptr && *named != marker) {
    return unreadable;
  }
  const auto* pidText = field(fields, "pid");
  const auto pid = pidText ? internal::parseInt32(*pidText) : std::nullopt;
  if (!pid) return unreadable;
  // Liveness comes before the phase: a dead writer's half-written file is
  // stale, not unreadable.
  if (!isAlive(*pid)) return stale;
  const auto* phase = field(fields, "phase");
  if (phase == nullptr || phase->empty()) return unreadable;

  PipelineInflightRun run;
  run.marker = marker;
  run.pid = *pid;
  run.phase = *phase;
  const auto* startedText = field(fields, "started_at");
  // A missing or malformed start time falls back to the time in the marker, so the age check below
  // has a value to work with.
  run.startedAt =
      (startedText ? unsignedSeconds(*startedText) : std::nullopt).value_or(*markerTime);
  // A writer still alive after twelve hours (or stamped far in the future)
  // has lost its run.
  if (std::abs(run.startedAt - now) > kCeiling) return stale;
  if (const auto* pct = field(fields, "pct")) run.percent = PipelinePhase::unsignedPercent(*pct);
  // An unknown stage is dropped without refusing the run, which is then shown without one.
  if (const auto* stage = field(fields, "stage"); stage && parsePipelineStage(*stage)) {
    run.stage = *stage;
  }
  if (const auto* wait = field(fields, "model_wait")) run.modelWait = SpeechModelWait::parse(*wait);
  const bool isImport = isImportMarker(marker);
  if (isImport) {
    const auto* source = field(fields, "source");
    // Any source other than import, a missing one included, counts as an audio import.
    run.source =
        source && *source == "import" ? HistorySource::importText : HistorySource::importAudio;
    run.input = absolutePath(field(fields, "input"));
  }
  // Taken from the file name and not from started_at, so a run keeps its place in the list when
  // its writer changes the fields.
  run.recordedAt = *markerTime;
  run.audio = absolutePath(field(fields, "audio"));
  run.target = absolutePath(field(fields, "target"));
  return Parsed{Parsed::Kind::live, std::move(run)};
}

}  // namespace klovi::library
