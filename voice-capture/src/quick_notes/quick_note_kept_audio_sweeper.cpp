/*
 * Deletes kept quick-note recordings from the temporary folder once they are older than the
 * configured number of days. schedule starts a background task that reads the retention setting,
 * runs the sweep and logs each removed path. A process-wide flag lets one scheduled sweep run at a
 * time, and an entry whose age cannot be established is kept.
 */
#include "klovi/voice/quick_notes/quick_note_kept_audio_sweeper.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "klovi/app/settings/settings_model.h"
#include "klovi/platform/file_util.h"
#include "quick_notes/remove_tree.h"

namespace klovi::voice {
namespace {

// One sweep per process at a time: captures start sweeps freely, and a
// second walk over the same folders would only race the first.
struct SweepGate {
  std::mutex mu;
  bool inFlight = false;
};

SweepGate& gate() {
  static SweepGate shared;
  return shared;
}

}  // namespace

// No default or range check is applied here; sweep takes zero or less to mean that everything is
// kept.
std::int64_t QuickNoteKeptAudioSweeper::retentionDays(const std::string& configEnvPath,
                                                      platform::FileSystem& fs,
                                                      platform::Environment& system,
                                                      library::RefusalLog& refusals) {
  const std::string home = library::EnvFileReader::defaultHome(system.variables(), system);
  return app::SettingsModel::settingsFromEnv(
             library::EnvFileReader::parse(fs, configEnvPath, home, refusals))
      .audioRetentionDays;
}

// Looks at the entry itself and, for a directory, its direct children, without following links. A
// single failed lookup gives nullopt, since the unseen time might be the newest.
std::optional<QuickNoteKeptAudioSweeper::Instant> QuickNoteKeptAudioSweeper::newestMtime(
    platform::FileSystem& fs, const std::string& path) {
  auto own = fs.lstat(path);
  if (!own) return std::nullopt;
  Instant newest = own->modified;
  if (!own->isDirectory()) return newest;
  auto children = fs.listDirectory(path);
  if (!children) return std::nullopt;
  for (const platform::DirEntry& child : *children) {
    auto status = fs.lstat(platform::joinPath(path, child.name));
    if (!status) return std::nullopt;
    newest = std::max(newest, status->modified);
  }
  return newest;
}

std::vector<std::string> QuickNoteKeptAudioSweeper::sweep(platform::FileSystem& fs,
                                                          const std::string& tempRoot,
                                                          std::int64_t retentionDays, Instant now) {
  std::vector<std::string> removed;
  if (retentionDays <= 0) return removed;
  // A retention beyond what the clock can subtract keeps everything.
  constexpr std::int64_t kMaxDays =
      std::chrono::duration_cast<std::chrono::days>(Instant::duration::max()).count() / 2;
  if (retentionDays > kMaxDays) return removed;
  const Instant cutOff = now - std::chrono::days(retentionDays);
  auto entries = fs.listDirectory(tempRoot);
  if (!entries) return removed;
  for (const platform::DirEntry& entry : *entries) {
    if (!entry.name.starts_with(kEntryPrefix)) continue;
    const std::string path = platform::joinPath(tempRoot, entry.name);
    const std::optional<Instant> newest = newestMtime(fs, path);
    // With 7 days of retention on day 20 the cut-off is day 13. A folder last changed on day 10
    // that holds a file from day 15 stays, as does an entry dated exactly at the cut-off.
    if (!newest || *newest >= cutOff) continue;
    if (internal::removeTree(fs, path)) removed.push_back(path);
  }
  return removed;
}

// False means that no sweep was started, because there is no settings path or another is in
// flight; a second caller is turned away rather than made to wait.
bool QuickNoteKeptAudioSweeper::schedule(Schedule request) {
  if (request.configEnvPath.empty()) return false;
  {
    std::lock_guard lock(gate().mu);
    if (gate().inFlight) return false;
    // Raised before the task is spawned, so two callers cannot both pass the check. The mutex is
    // released before spawn, as the task locks it again to clear the flag.
    gate().inFlight = true;
  }
  // Copied out first because request is moved into the task on the next line.
  std::shared_ptr<TaskGroup> tasks = request.tasks;
  tasks->spawn([request = std::move(request)] {
    const std::int64_t days =
        retentionDays(request.configEnvPath, *request.fs, *request.system, *request.refusals);
    for (const std::string& path :
         sweep(*request.fs, request.tempRoot, days, request.clock->now())) {
      if (request.log) {
        request.log("retention: removed kept quick-note audio " + path + " (older than " +
                    std::to_string(days) + "d)");
      }
    }
    std::lock_guard lock(gate().mu);
    gate().inFlight = false;
  });
  return true;
}

}  // namespace klovi::voice
