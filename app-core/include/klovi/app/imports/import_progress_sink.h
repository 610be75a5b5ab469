// app::ImportProgressSink: the running import's progress reports turned into
// its in-flight status file. A status is written only when it differs from
// the last one written successfully, so repeated reports cost no disk
// traffic; a closed sink (its job has ended) ignores every report.
//
// Threading: reports may come from any thread; every field is guarded by
// the sink's lock, which is held while a status file is written.
#pragma once

#include <mutex>
#include <set>

#include "klovi/app/imports/import_job.h"
#include "klovi/app/imports/import_run_files.h"
#include "klovi/platform/clock.h"

namespace klovi::app {

class ImportProgressSink : public ImportProgress {
 public:
  // Starts from the status written when the job was queued: pid `ownerPid`,
  // phase "queued". `clock` stamps the writes and must outlive the sink.
  ImportProgressSink(ImportJob job, ImportRunFiles files, platform::Clock& clock, pid_t ownerPid);

  // The child's pid becomes the status's and one of pids().
  void started(pid_t pid) override;
  void transcribing(std::optional<int> percent) override;
  void summarizing() override;
  void downloadingSummarizer() override;

  // Ends the sink: later reports change nothing.
  void close();
  bool isClosed();
  // The pids a status file of this job may carry: the owner's, and the
  // child's once it started.
  std::set<pid_t> pids();
  ImportRunFiles::Status status();

 private:
  void report(const std::function<ImportRunFiles::Status(const ImportRunFiles::Status&)>& next);

  const ImportJob job_;
  const ImportRunFiles files_;
  platform::Clock& clock_;
  std::mutex mu_;
  ImportRunFiles::Status status_;
  ImportRunFiles::Status written_;
  bool closed_ = false;
  std::set<pid_t> pids_;
};

}  // namespace klovi::app
