/*
 * Keeps two files per import under the state directory: a key=value status for the job in flight
 * and a one-line JSON record of how it ended. Both are written through atomicWrite, so a reader
 * meets the old or the new content whole. A status is removed only after its fields have been read
 * and judged, and only if its path still names the file that was read. Failed writes are returned
 * as false, while failed removals are ignored.
 */
#include "klovi/app/imports/import_run_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "klovi/json/json_value.h"
#include "klovi/json/writer.h"
#include "klovi/library/bounded_directory.h"
#include "klovi/library/pipeline_inflight_reader.h"
#include "klovi/platform/clock.h"

namespace klovi::app {
namespace {

using library::PipelineInflightReader;

// The marker of a name "<marker><suffix>" whose marker is an import's; none
// for every other name (temporary files and other runs included).
std::optional<std::string_view> importMarker(std::string_view name, std::string_view suffix) {
  // A name that is nothing but the suffix would give an empty marker, so it is refused here.
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return std::nullopt;
  const auto marker = name.substr(0, name.size() - suffix.size());
  if (!PipelineInflightReader::isImportMarker(marker)) return std::nullopt;
  return marker;
}

// An optional sign and decimal digits, within 32 bits: one sign at most, so
// "+-5" and "++5" are not numbers.
std::optional<pid_t> parsePid(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so a plus is stripped by hand: "+5" gives 5
  // and "-5" gives -5.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
  std::int32_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Trailing text such as "12x" stops short of the end, and 2147483648 sets a range error; neither
  // is a pid.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Removes the file at `path` when it is still the one read as `identity`.
void removeIfStill(platform::FileSystem& fs, const std::string& path,
                   const PipelineInflightReader::FileIdentity& identity) {
  // writeStatus replaces the file by rename, so the path may by now name a newer status than the
  // one whose fields were judged.
  if (!PipelineInflightReader::stillNames(fs, path, identity)) return;
  // A file that vanished or cannot be removed is left for the next sweep.
  (void)fs.unlink(path);
}

}  // namespace

std::string ImportRunFiles::inflightDirectory() const {
  return PipelineInflightReader::directory(stateDir_);
}
std::string ImportRunFiles::statusPath(std::string_view marker) const {
  return fmt::format("{}/{}.status", inflightDirectory(), marker);
}
std::string ImportRunFiles::runsDirectory() const { return stateDir_ + "/runs"; }
std::string ImportRunFiles::outcomePath(std::string_view marker) const {
  return fmt::format("{}/{}.json", runsDirectory(), marker);
}

// True only when `path` ends up as a real directory. lstat does not follow links, so a symbolic
// link to a directory gives false, and errors other than notFound lead to no attempt at creation.
bool ImportRunFiles::ensureDirectory(platform::FileSystem& fs, const std::string& path) {
  auto status = fs.lstat(path);
  if (!status && status.error().kind() == platform::ErrorKind::notFound) {
    if (fs.createDirectory(path, 0700)) return true;
    // Creation also fails when another process made the directory first; the second look accepts
    // that one.
    status = fs.lstat(path);
  }
  return status && status->isDirectory();
}

// A status holds one field per line, so a line break in a path would spill into further fields.
// Such a path becomes empty rather than being cut or altered.
std::string ImportRunFiles::lineSafe(std::string_view path) {
  if (path.find_first_of("\n\r") != std::string_view::npos) return {};
  return std::string(path);
}

// The stage and pct lines appear only when their values are set, and a percentage of 130 is
// written as 100. The audio line repeats the input for audio jobs and is empty for other kinds,
// and target is always empty here.
std::string ImportRunFiles::statusText(const ImportJob& job, const Status& status,
                                       std::chrono::system_clock::time_point now) {
  std::string text =
      fmt::format("pid={}\nmarker={}\nphase={}\nstarted_at={}\nupdated_at={}\n", status.pid,
                  job.marker, status.phase, job.requestedAt, platform::unixSeconds(now));
  if (status.stage) text += fmt::format("stage={}\n", library::rawValue(*status.stage));
  if (status.percent) text += fmt::format("pct={}\n", std::clamp(*status.percent, 0, 100));
  const std::string input = lineSafe(job.path);
  text += fmt::format("source={}\ninput={}\naudio={}\ntarget=\n", job.sourceWord(), input,
                      job.kind == ImportFileKind::audio ? input : std::string());
  return text;
}

// `folder` has to be the directory that holds `path`: a rename replaces a file in one step only
// within one file system. On failure the previous file at `path` stays as it was.
bool ImportRunFiles::atomicWrite(platform::FileSystem& fs, platform::Random& random,
                                 std::string_view data, const std::string& path,
                                 const std::string& folder) {
  const std::string temporary = folder + "/.tmp." + random.uuid();
  auto file =
      fs.open(temporary,
              {.write = true, .create = true, .exclusive = true, .noFollow = true, .mode = 0600});
  if (!file) return false;
  const bool written = (*file)->write(data).has_value();
  // The handle is released before the file is renamed or removed, whether or not the write
  // succeeded.
  file->reset();
  if (written && fs.replace(temporary, path)) return true;
  // The temporary file is ours alone; a failed removal leaves a dot-named
  // file that every listing skips.
  (void)fs.unlink(temporary);
  return false;
}

bool ImportRunFiles::writeStatus(const ImportJob& job, const Status& status,
                                 std::chrono::system_clock::time_point now) const {
  const std::string folder = inflightDirectory();
  if (!ensureDirectory(*fs_, folder)) return false;
  return atomicWrite(*fs_, *random_, statusText(job, status, now), statusPath(job.marker), folder);
}

bool ImportRunFiles::writeOutcome(const ImportJob& job, const ImportJobOutcome& outcome,
                                  std::chrono::system_clock::time_point now) const {
  const std::string folder = runsDirectory();
  if (!ensureDirectory(*fs_, folder)) return false;
  // Only a landed outcome with a known path names a target; every other record carries an empty
  // string, so the key is always there.
  const bool namesTarget = outcome.kind() == ImportJobOutcome::Kind::landed && outcome.target();
  const json::JSONValue::Object record = {
      {"finished_at", json::JSONValue::integer(platform::unixSeconds(now))},
      {"marker", json::JSONValue::string(job.marker)},
      {"source", json::JSONValue::string(std::string(job.sourceWord()))},
      {"started_at", json::JSONValue::integer(job.requestedAt)},
      {"status", json::JSONValue::string(std::string(outcome.status()))},
      {"target", json::JSONValue::string(namesTarget ? *outcome.target() : std::string())},
  };
  auto line = json::write(record, json::WritePolicy::canonical());
  // A record that cannot be serialised leaves an earlier outcome file untouched.
  if (!line) return false;
  *line += '\n';
  return atomicWrite(*fs_, *random_, *line, outcomePath(job.marker), folder);
}

// Keeps the `keep` most recently modified outcome records and removes the rest. Only regular files
// named after an import marker are counted, so other runs' records neither use up places nor get
// removed.
void ImportRunFiles::pruneOutcomes(int keep) const {
  struct Candidate {
    std::string path;
    std::int64_t second;
  };
  std::vector<Candidate> candidates;
  const std::string folder = runsDirectory();
  for (const auto& name : library::BoundedDirectory::names(*fs_, folder, kListingLimit)) {
    if (!importMarker(name, ".json")) continue;
    const std::string path = folder + "/" + name;
    const auto status = fs_->lstat(path);
    if (!status || !status->isRegular()) continue;
    candidates.push_back({path, platform::unixSeconds(status->modified)});
  }
  // The clamp comes before the cast because -1 as an unsigned size would keep everything; as
  // written, a negative `keep` removes all candidates.
  const auto kept = static_cast<std::size_t>(std::max(keep, 0));
  if (candidates.size() <= kept) return;
  // Newest first, with equal seconds ordered by path so that the choice does not depend on listing
  // order. With times 30, 20, 20, 10 and `keep` 2, the 30 and the 20 with the greater path stay.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.path > b.path;
  });
  for (std::size_t i = kept; i < candidates.size(); ++i) {
    // A record that cannot be removed now is pruned on a later pass.
    (void)fs_->unlink(candidates[i].path);
  }
}

// Removes a status only when the pid inside it is one of `ownedBy`. An unreadable file, or a
// missing or malformed pid, proves no ownership, so the file stays.
void ImportRunFiles::clearStatus(std::string_view marker, const std::set<pid_t>& ownedBy) const {
  const std::string path = statusPath(marker);
  const auto file = PipelineInflightReader::keyValuesAndIdentity(*fs_, path);
  if (!file) return;
  const auto field = file->fields.find("pid");
  if (field == file->fields.end()) return;
  const auto pid = parsePid(field->second);
  if (!pid || !ownedBy.contains(*pid)) return;
  removeIfStill(*fs_, path, file->identity);
}

// Removes import statuses still in the queued phase and leaves those in any other phase. Unlike
// clearStatus, it does not look at the pid.
void ImportRunFiles::sweepQueuedRows() const {
  const std::string folder = inflightDirectory();
  for (const auto& name : library::BoundedDirectory::names(*fs_, folder, kListingLimit)) {
    const auto marker = importMarker(name, ".status");
    if (!marker) continue;
    const std::string path = folder + "/" + name;
    const auto file = PipelineInflightReader::keyValuesAndIdentity(*fs_, path);
    if (!file) continue;
    const auto markerField = file->fields.find("marker");
    const auto phaseField = file->fields.find("phase");
    // The marker inside must agree with the file name; a file that contradicts its own name is
    // left alone.
    if (markerField == file->fields.end() || markerField->second != *marker) continue;
    if (phaseField == file->fields.end() || phaseField->second != library::PipelinePhase::kQueued) {
      continue;
    }
    removeIfStill(*fs_, path, file->identity);
  }
}

}  // namespace klovi::app
