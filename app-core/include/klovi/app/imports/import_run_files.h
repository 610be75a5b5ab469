// app::ImportRunFiles: the files an import leaves in the state folder so the
// rest of the system sees it like a pipeline run: the in-flight status file
// inflight/<marker>.status while it waits or runs, and the run record
// runs/<marker>.json once it has ended (only the newest 20 import records
// stay). FORMAT.md beside this module describes both.
//
// Every write replaces its file through a temporary file in the same folder
// (no flush to the device). Failures answer false or do nothing; nothing is
// thrown or logged.
//
// Threading: holds no state; any thread. Writers in other processes are
// tolerated through the atomic rename and the identity check before removal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "klovi/app/imports/import_job.h"
#include "klovi/library/pipeline_phase.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"

namespace klovi::app {

class ImportRunFiles {
 public:
  static constexpr int kKeepOutcomes = 20;
  // How many folder entries the sweep and the pruning examine.
  static constexpr std::size_t kListingLimit = 512;

  struct Status {
    pid_t pid = 0;      // the application while waiting, the import child once started
    std::string phase;  // queued, transcribing, summarizing or downloading-model
    std::optional<library::PipelineStage> stage = std::nullopt;
    std::optional<int> percent = std::nullopt;

    friend bool operator==(const Status&, const Status&) = default;
  };

  // `fs` and `random` (which names temporary files) must outlive this value.
  ImportRunFiles(platform::FileSystem& fs, platform::Random& random, std::string stateDir)
      : fs_(&fs), random_(&random), stateDir_(std::move(stateDir)) {}

  const std::string& stateDir() const { return stateDir_; }
  std::string inflightDirectory() const;
  std::string statusPath(std::string_view marker) const;
  std::string runsDirectory() const;
  std::string outcomePath(std::string_view marker) const;

  // Writes the job's status file, `updated_at` from `now`.
  bool writeStatus(const ImportJob& job, const Status& status,
                   std::chrono::system_clock::time_point now) const;
  // Removes the job's status file when its pid is one of `ownedBy` and the
  // path still names the file that was read.
  void clearStatus(std::string_view marker, const std::set<pid_t>& ownedBy) const;
  // Removes the status files of imports still queued (phase "queued", the
  // marker inside matching the name) among the first kListingLimit entries.
  void sweepQueuedRows() const;
  // Writes the job's run record, `finished_at` from `now`.
  bool writeOutcome(const ImportJob& job, const ImportJobOutcome& outcome,
                    std::chrono::system_clock::time_point now) const;
  // Keeps the newest `keep` import run records among the first
  // kListingLimit entries of runs/ (newer modification second first, then
  // the greater path) and removes the rest; other runs' records stay.
  void pruneOutcomes(int keep) const;

  // True when `path` (a final link not followed) is a real folder, creating
  // it with mode 0700 when missing.
  static bool ensureDirectory(platform::FileSystem& fs, const std::string& path);
  // `path`, or "" when it holds a line feed or a carriage return.
  static std::string lineSafe(std::string_view path);
  static std::string statusText(const ImportJob& job, const Status& status,
                                std::chrono::system_clock::time_point now);
  // Writes `data` to `<folder>/.tmp.<UUID>` (created exclusively, mode 0600,
  // never through a link) and renames it onto `path`; the temporary file is
  // removed on every failure.
  static bool atomicWrite(platform::FileSystem& fs, platform::Random& random, std::string_view data,
                          const std::string& path, const std::string& folder);

 private:
  platform::FileSystem* fs_;
  platform::Random* random_;
  std::string stateDir_;
};

}  // namespace klovi::app
