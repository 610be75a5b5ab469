// app::ImportProcessRunner: the application's ImportJobRunner. For each job
// it writes a small JSON manifest into the temporary folder, starts the
// bundle's import script for the job's kind (bin/klovi-import apply
// <manifest> for transcripts, bin/klovi-import-audio audio-apply <manifest>
// for audio), turns the script's standard error into progress reports and
// log lines and its exit and standard output into the outcome. After a
// failed job it appends the engine's usage-line of the failed run to
// usage.jsonl. Every read of child output is bounded.
//
// Threading: every call returns at once; each run and each failure record
// waits on a thread of its own, and their callbacks come from those
// threads. The engine's usage-line gets at most the ledger-line limit, then
// it is killed and no line is appended. Destroying the runner kills the
// scripts and usage-lines still running and waits for those threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/imports/import_job.h"
#include "klovi/json/json_value.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/services.h"

namespace klovi::app {

namespace internal {
class ThreadSet;
}

class ImportProcessRunner : public ImportJobRunner {
 public:
  // How long the engine's usage-line may run for one failure record: the
  // queue's longest wait for a failure record, after which nobody waits for
  // its line any more.
  static constexpr double kLedgerLineLimit = 10;

  // Refused settings-file keys go to `refusals`. Requires: `sys` (its file
  // system, environment, clock and random source) and `refusals` outlive
  // the runner.
  ImportProcessRunner(AppEnvironment env, platform::Services& sys, library::RefusalLog& refusals,
                      double ledgerLineLimit = kLedgerLineLimit);
  ~ImportProcessRunner() override;

  void run(const ImportJob& job, std::shared_ptr<ImportProgress> progress, RunDone done) override;
  void recordFailure(const ImportJob& job, std::function<void()> done) override;
  // Sends SIGTERM to the job's running script; a job cancelled before its
  // script started is stopped right after the start.
  void cancel(const ImportJob& job) override;

  // The manifest of `job`: input_path, destination {"type":"inbox"},
  // run_marker and, for transcripts, format "auto".
  static json::JSONValue::Object manifest(const ImportJob& job);
  // Writes `manifest` to <TMPDIR or /tmp>/klovi-import-manifest-<UUID>.json
  // (created exclusively, mode 0600, never through a link); its path, or
  // none when it could not be written whole (nothing is left behind then).
  static std::optional<std::string> writeManifest(platform::Services& sys,
                                                  const json::JSONValue::Object& manifest);
  // The first line of `stdout` when it is a JSON object whose marker, source
  // and status are the job's marker, the job's source word and "failed";
  // none otherwise.
  static std::optional<std::string> failureLedgerLine(std::string_view stdout,
                                                      const ImportJob& job);

 private:
  void runBlocking(const ImportJob& job, const std::shared_ptr<ImportProgress>& progress,
                   const RunDone& done);
  void recordFailureBlocking(const ImportJob& job);
  std::map<std::string, std::string> childEnvironment();

  AppEnvironment env_;
  platform::Services& sys_;
  library::RefusalLog& refusals_;
  const double ledgerLineLimit_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<platform::ChildProcessHandle>> children_;
  // The engine's usage-lines still running, killed with the runner.
  std::set<std::shared_ptr<platform::ChildProcessHandle>> ledgerChildren_;
  std::set<std::string> cancelled_;
  bool stopping_ = false;  // the runner is being destroyed
  std::unique_ptr<internal::ThreadSet> threads_;
};

}  // namespace klovi::app
