// app::ImportQueue: the application's serial queue of imports. It takes
// dropped, picked and handed-over files, classifies them (ImportFiles),
// gives each accepted file a run marker and imports them one at a time, in
// arrival order, through an ImportJobRunner. It keeps each job's in-flight
// status file while the job waits and runs and writes its run record when
// it ends (ImportRunFiles), and handles the application's quit: hold, then
// release or abandon.
//
// At most 32 jobs are in the queue (the running one counts); further files
// are refused, and every refusal shows (refusalShowing) until the refusal
// hold has passed since the last one.
//
// Threading: main thread only (the QCoreApplication's thread, which must run
// its event loop); its waits are monotonic QTimers and the runner's answers
// are posted back to the main thread. Completion callbacks run on the main
// thread and not at all once the queue is destroyed.
#pragma once

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "klovi/app/imports/import_job.h"
#include "klovi/app/imports/import_progress_sink.h"
#include "klovi/app/imports/import_run_files.h"
#include "klovi/app/imports/import_run_marker.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"

namespace klovi::app {

class ImportQueue : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool refusalShowing READ refusalShowing NOTIFY refusalShowingChanged)

 public:
  static constexpr std::size_t kCapacity = 32;
  static constexpr double kRefusalHold = 4;
  static constexpr double kRunningStopGrace = 3;
  static constexpr double kRecordFailureGrace = 10;
  static constexpr double kLedgerLineGrace = 2;

  struct Result {
    std::vector<ImportJob> queued;  // the jobs this call added, in order
    int refused = 0;
    friend bool operator==(const Result&, const Result&) = default;
  };

  struct Options {
    pid_t ownPid = 0;  // the application's process id
    double refusalHold = kRefusalHold;
    double recordFailureGrace = kRecordFailureGrace;
  };

  // Removes the queued status files an earlier run left behind. `fs`,
  // `random`, `clock` and `runner` must outlive the queue.
  ImportQueue(platform::FileSystem& fs, platform::Random& random, platform::Clock& clock,
              std::string stateDir, ImportJobRunner& runner, Options options,
              QObject* parent = nullptr);
  ~ImportQueue() override;

  // The import panel's files.
  Result enqueue(const std::vector<QUrl>& urls);
  // A drop's items: one entry each, none where the item gave no file URL
  // (counted as refused).
  Result enqueueDropped(const std::vector<std::optional<QUrl>>& items);
  // One kept recording handed over by path: true when the file is now in the
  // queue (queued by this call, or already waiting or running and not being
  // ended for a quit); false when refused or quitting.
  bool enqueuePath(const std::string& path);

  const std::deque<ImportJob>& jobs() const { return jobs_; }
  bool isRunning() const { return isRunning_; }
  const ImportRunFiles& files() const { return files_; }
  // The jobs not already ended by a quit.
  int unfinishedCount() const;
  bool refusalShowing() const { return refusalShowing_; }

  // Quit handling; each calls `done` on the main thread when it is over.
  // holdForQuit starts no further job and stops the running one, ending it
  // itself when the runner has not returned within `runningStopGrace`.
  void holdForQuit(double runningStopGrace, double ledgerLineGrace, std::function<void()> done);
  // Calls the quit off: waiting jobs start in turn.
  void releaseQuitHold();
  // Holds, then refuses every later file and ends every waiting job as
  // failed; `done` gets the number of jobs the quit ended.
  void abandonForQuit(double runningStopGrace, double ledgerLineGrace,
                      std::function<void(int)> done);

  // The usage-ledger line of a job that never started.
  static std::string notStartedLedgerLine(const ImportJob& job);

 signals:
  void refusalShowingChanged(bool showing);

 private:
  Result enqueue(const std::vector<QUrl>& urls, int alsoRefused);
  void showRefusal();
  void setRefusalShowing(bool showing);
  void startWorkerIfIdle();
  void workNext();
  void runOne(const ImportJob& job, std::function<void()> next);
  void finishRun(const ImportJob& job, const std::shared_ptr<ImportProgressSink>& sink,
                 const ImportJobOutcome& outcome, std::function<void()> next);
  void fail(const ImportJob& job, std::set<pid_t> pids, double ledgerLineGrace,
            std::function<void()> done);
  void waitForWorker(double seconds, std::function<void(bool ended)> done);
  // Runs `body` and answers true when it completes within `seconds`, false
  // when the time runs out first; the body is not cancelled.
  void within(double seconds, std::function<void(std::function<void()> complete)> body,
              std::function<void(bool)> done);
  // `f` wrapped so that any thread may call it: it then runs on the main
  // thread while the queue exists.
  std::function<void()> onMain(std::function<void()> f);

  platform::FileSystem& fs_;
  platform::Clock& clock_;
  ImportJobRunner& runner_;
  const Options options_;
  ImportRunFiles files_;
  ImportRunMarker markers_;

  bool refusalShowing_ = false;
  std::deque<ImportJob> jobs_;
  bool isRunning_ = false;
  bool quitHold_ = false;
  bool quitting_ = false;
  std::set<std::string> stopRequested_;
  std::set<std::string> failedByQuit_;
  std::set<std::string> endedByQuit_;
  std::shared_ptr<ImportProgressSink> runningSink_;
  QTimer refusalClear_;
  bool workerActive_ = false;
  std::vector<std::function<void()>> workerEnded_;
  // Tells callbacks posted from other threads whether the queue still lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace klovi::app
