// app::ImportJob, ImportJobOutcome, ImportProgress and ImportJobRunner: what
// the import queue, the import process runner and the run files share: one
// import job, how running it ended, the progress reports a runner makes
// while it runs, and the interface through which the queue runs jobs.
//
// Threading: ImportJob and ImportJobOutcome are plain values. An
// ImportProgress receives its reports from any thread. ImportJobRunner
// implementations are called on the main thread and answer from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/imports/import_files.h"
#include "klovi/library/pipeline_phase.h"

namespace klovi::app {

struct ImportJob {
  std::string marker;  // IMPORT_<second>_<n>; unique per job, also its id
  std::string path;    // absolute path of the file to import
  ImportFileKind kind = ImportFileKind::transcript;
  std::int64_t requestedAt = 0;  // Unix seconds, the second of the marker

  const std::string& id() const { return marker; }
  // summarizing for a transcript, transcribing for audio.
  library::PipelineStage initialStage() const;
  // "import" for a transcript, "import-audio" for audio.
  std::string_view sourceWord() const;
  static constexpr std::string_view kQueuedPhase = library::PipelinePhase::kQueued;

  friend bool operator==(const ImportJob&, const ImportJob&) = default;
};

class ImportJobOutcome {
 public:
  enum class Kind { landed, queued, failed };

  // The note was written or delivered; `target` is its path when the import
  // named it.
  static ImportJobOutcome landed(std::optional<std::string> target = std::nullopt) {
    return ImportJobOutcome(Kind::landed, std::move(target));
  }
  // The note was built and its delivery queued for later.
  static ImportJobOutcome queued() { return ImportJobOutcome(Kind::queued, std::nullopt); }
  static ImportJobOutcome failed() { return ImportJobOutcome(Kind::failed, std::nullopt); }

  Kind kind() const { return kind_; }
  // "ok" for landed, "queued", "failed".
  std::string_view status() const;
  // The landed target; none for every other outcome.
  const std::optional<std::string>& target() const { return target_; }

  friend bool operator==(const ImportJobOutcome&, const ImportJobOutcome&) = default;

 private:
  ImportJobOutcome(Kind kind, std::optional<std::string> target)
      : kind_(kind), target_(std::move(target)) {}
  Kind kind_;
  std::optional<std::string> target_;
};

// The progress reports a runner makes while a job runs: from any thread, in
// any number, each one-way. A receiver ignores every report once its job has
// ended.
class ImportProgress {
 public:
  virtual ~ImportProgress() = default;
  // The import child was launched with this process id.
  virtual void started(pid_t pid) = 0;
  virtual void transcribing(std::optional<int> percent) = 0;
  // The summary step started.
  virtual void summarizing() = 0;
  // The summary model is being downloaded.
  virtual void downloadingSummarizer() = 0;
};

class ImportJobRunner {
 public:
  virtual ~ImportJobRunner() = default;

  using RunDone = std::function<void(ImportJobOutcome)>;

  // Imports `job`'s file, reporting to `progress`, and calls `done` exactly
  // once, from any thread, with the outcome when the import has ended.
  // Never fails otherwise. Returns without waiting for the import.
  virtual void run(const ImportJob& job, std::shared_ptr<ImportProgress> progress,
                   RunDone done) = 0;
  // Records the failed import of `job` in the usage ledger and calls `done`
  // exactly once, from any thread, when that is over. Returns at once.
  virtual void recordFailure(const ImportJob& job, std::function<void()> done) = 0;
  // Asks the runner to stop `job` now; returns at once, and the run then
  // ends as soon as the import stops. Any thread.
  virtual void cancel(const ImportJob& job) = 0;
};

}  // namespace klovi::app
