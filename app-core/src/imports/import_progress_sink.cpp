/*
 * Keeps the status of one running job and writes it to the job's status file as progress is
 * reported. Each report derives the next status from the current one under the lock, so reports
 * may come from any thread, and one that changes nothing is not written. After close, reports are
 * ignored, so a late one cannot bring back a status file that the queue has cleared.
 */
#include "klovi/app/imports/import_progress_sink.h"

namespace klovi::app {

using library::PipelineStage;
using Status = ImportRunFiles::Status;

ImportProgressSink::ImportProgressSink(ImportJob job, ImportRunFiles files, platform::Clock& clock,
                                       pid_t ownerPid)
    : job_(std::move(job)),
      files_(std::move(files)),
      clock_(clock),
      status_{ownerPid, std::string(ImportJob::kQueuedPhase)},
      written_(status_),
      pids_{ownerPid} {}

void ImportProgressSink::report(const std::function<Status(const Status&)>& next) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  status_ = next(status_);
  if (status_ == written_) return;
  // A failed write keeps `written_`, so the next differing report retries.
  if (files_.writeStatus(job_, status_, clock_.now())) written_ = status_;
}

void ImportProgressSink::started(pid_t pid) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // The owner's pid stays in the set beside the script's, since the status has been written
    // under both and the queue clears it for the whole set.
    pids_.insert(pid);
  }
  const bool transcript = job_.kind == ImportFileKind::transcript;
  report([&](const Status&) {
    return Status{pid, transcript ? "summarizing" : "transcribing", job_.initialStage()};
  });
}

void ImportProgressSink::transcribing(std::optional<int> percent) {
  report([&](const Status& now) {
    // The pid is carried over from started, which therefore has to come first.
    return Status{now.pid, "transcribing", PipelineStage::transcribing, percent};
  });
}

void ImportProgressSink::summarizing() {
  report([](const Status& now) {
    return Status{now.pid, "summarizing", PipelineStage::summarizing};
  });
}

void ImportProgressSink::downloadingSummarizer() {
  report([](const Status& now) {
    return Status{now.pid, "downloading-model", PipelineStage::summarizing};
  });
}

void ImportProgressSink::close() {
  // A report holds this lock through its file write, so close returns only after a write in
  // progress has ended.
  std::lock_guard lock(mu_);
  closed_ = true;
}

bool ImportProgressSink::isClosed() {
  std::lock_guard lock(mu_);
  return closed_;
}

std::set<pid_t> ImportProgressSink::pids() {
  std::lock_guard lock(mu_);
  return pids_;
}

Status ImportProgressSink::status() {
  std::lock_guard lock(mu_);
  return status_;
}

}  // namespace klovi::app
