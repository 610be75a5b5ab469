/*
 * Runs imports one at a time, in the order they were queued, on the main thread. The running job
 * stays at the front of jobs_ until its outcome is recorded; then it is popped and workNext takes
 * the next. Answers from the runner's threads come back through onMain, so the queue's state needs
 * no lock. Quitting has two steps: holdForQuit stops the running job and lets no other start, then
 * releaseQuitHold resumes the queue or abandonForQuit records the waiting jobs as failed.
 */
#include "klovi/app/imports/import_queue.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

#include "env/main_thread.h"
#include "klovi/app/env/json_string.h"
#include "klovi/app/env/once_flag.h"
#include "klovi/app/imports/import_files.h"
#include "klovi/app/imports/import_log.h"
#include "klovi/app/imports/usage_ledger_append.h"

namespace klovi::app {
namespace {

constexpr std::string_view kStoppedLine = "stopped: Klovi was quitting";

std::chrono::milliseconds timerSpan(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return std::chrono::milliseconds(0);
  // Rounded up, so that a wait is not cut short: 0.0015 seconds gives 2 ms.
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

}  // namespace

ImportQueue::ImportQueue(platform::FileSystem& fs, platform::Random& random, platform::Clock& clock,
                         std::string stateDir, ImportJobRunner& runner, Options options,
                         QObject* parent)
    : QObject(parent),
      fs_(fs),
      clock_(clock),
      runner_(runner),
      options_(options),
      files_(fs, random, std::move(stateDir)),
      markers_(options.ownPid) {
  internal::requireMainThread("ImportQueue");
  refusalClear_.setSingleShot(true);
  refusalClear_.setTimerType(Qt::PreciseTimer);
  connect(&refusalClear_, &QTimer::timeout, this, [this] { setRefusalShowing(false); });
  files_.sweepQueuedRows();
}

// Calls already posted by onMain may still arrive after this; they find the flag false and do
// nothing.
ImportQueue::~ImportQueue() { *alive_ = false; }

// Wraps f so that it can be called from any thread and runs later on the main thread. It is posted
// to the application object, not to the queue, because the queue may be gone by then; the flag is
// read on the thread that clears it.
std::function<void()> ImportQueue::onMain(std::function<void()> f) {
  return [alive = alive_, f = std::move(f)] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive, f] {
          if (*alive) f();
        },
        Qt::QueuedConnection);
  };
}

ImportQueue::Result ImportQueue::enqueue(const std::vector<QUrl>& urls) { return enqueue(urls, 0); }

ImportQueue::Result ImportQueue::enqueueDropped(const std::vector<std::optional<QUrl>>& items) {
  std::vector<QUrl> present;
  int absent = 0;
  for (const auto& item : items) {
    if (item) {
      present.push_back(*item);
    } else {
      ++absent;
    }
  }
  return enqueue(present, absent);
}

bool ImportQueue::enqueuePath(const std::string& path) {
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
  // The round trip through QUrl gives the path the same form that classify stores in a job.
  const std::string local = url.toLocalFile().toStdString();
  if (!quitting_) {
    for (const auto& job : jobs_) {
      // A job that is being stopped for a quit does not count as queued. Its path is still in
      // jobs_, so the enqueue below skips it and the answer is false.
      if (job.path == local && !stopRequested_.contains(job.marker) &&
          !failedByQuit_.contains(job.marker)) {
        return true;
      }
    }
  }
  return !enqueue({url}, 0).queued.empty();
}

ImportQueue::Result ImportQueue::enqueue(const std::vector<QUrl>& urls, int alsoRefused) {
  Result result;
  if (quitting_) {
    result.refused = alsoRefused + static_cast<int>(urls.size());
    if (result.refused > 0) showRefusal();
    return result;
  }
  const auto classified = ImportFiles::classify(
      urls, [this](const std::string& path) { return ImportFiles::isRegularFile(fs_, path); });
  result.refused = classified.refused + alsoRefused;
  std::set<std::string> paths;
  for (const auto& job : jobs_) paths.insert(job.path);
  const auto now = clock_.now();
  for (const auto& file : classified.accepted) {
    // A file already waiting or running is skipped silently, neither queued nor refused.
    if (paths.contains(file.path)) continue;
    // The running job is still in jobs_, so it takes up one place of the capacity.
    if (jobs_.size() >= kCapacity) {
      ++result.refused;
      continue;
    }
    paths.insert(file.path);
    const auto minted = markers_.mint(now);
    ImportJob job{minted.marker, file.path, file.kind, minted.requestedAt};
    // A status file that cannot be written only hides the waiting row.
    (void)files_.writeStatus(job, {options_.ownPid, std::string(ImportJob::kQueuedPhase)}, now);
    jobs_.push_back(job);
    result.queued.push_back(std::move(job));
  }
  if (result.refused > 0) showRefusal();
  if (!result.queued.empty()) startWorkerIfIdle();
  return result;
}

void ImportQueue::setRefusalShowing(bool showing) {
  if (refusalShowing_ == showing) return;
  refusalShowing_ = showing;
  emit refusalShowingChanged(showing);
}

void ImportQueue::showRefusal() {
  setRefusalShowing(true);
  // Starting a running timer restarts it, so a new refusal is shown for the full hold.
  refusalClear_.start(timerSpan(options_.refusalHold));
}

int ImportQueue::unfinishedCount() const {
  return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [this](const ImportJob& job) {
    return !failedByQuit_.contains(job.marker);
  }));
}

void ImportQueue::startWorkerIfIdle() {
  if (workerActive_ || quitHold_ || quitting_ || jobs_.empty()) return;
  workerActive_ = true;
  workNext();
}

void ImportQueue::workNext() {
  // A hold is noticed here, between jobs: the worker ends, its waiters are told, and the waiting
  // jobs stay in jobs_.
  if (quitHold_ || quitting_ || jobs_.empty()) {
    workerActive_ = false;
    auto waiters = std::move(workerEnded_);
    workerEnded_.clear();
    for (auto& waiter : waiters) waiter();
    return;
  }
  runOne(jobs_.front(), [this] {
    if (!jobs_.empty()) jobs_.pop_front();
    workNext();
  });
}

void ImportQueue::runOne(const ImportJob& job, std::function<void()> next) {
  isRunning_ = true;
  auto sink = std::make_shared<ImportProgressSink>(job, files_, clock_, options_.ownPid);
  runningSink_ = sink;
  // Filled on the runner's thread before the post and read on the main thread after it, so it
  // needs no lock.
  auto outcome = std::make_shared<std::optional<ImportJobOutcome>>();
  auto finished =
      onMain([this, job, sink, outcome, next] { finishRun(job, sink, **outcome, next); });
  runner_.run(job, sink, [outcome, finished](ImportJobOutcome result) {
    *outcome = std::move(result);
    finished();
  });
}

void ImportQueue::finishRun(const ImportJob& job, const std::shared_ptr<ImportProgressSink>& sink,
                            const ImportJobOutcome& outcome, std::function<void()> next) {
  // Closed first, so that no late progress rewrites the status file cleared below.
  sink->close();
  auto done = [this, next] {
    // Reset before next, which may start another job and set both again.
    runningSink_.reset();
    isRunning_ = false;
    next();
  };
  if (failedByQuit_.erase(job.marker) > 0) {
    // The quit handling already wrote this job's record and removed its row.
    done();
    return;
  }
  auto record = [this, job, sink, outcome, done] {
    (void)files_.writeOutcome(job, outcome, clock_.now());
    files_.pruneOutcomes(ImportRunFiles::kKeepOutcomes);
    // The status goes last, so the job does not vanish from disk before its outcome is there.
    files_.clearStatus(job.marker, sink->pids());
    done();
  };
  const bool stopped = stopRequested_.erase(job.marker) > 0;
  // A job that got through despite a stop request keeps its real outcome and is not counted as
  // ended by the quit.
  if (outcome.kind() != ImportJobOutcome::Kind::failed) {
    record();
    return;
  }
  if (stopped) {
    ImportLog(fs_, clock_, files_.stateDir(), job.marker).write(kStoppedLine);
    endedByQuit_.insert(job.marker);
  }
  within(
      options_.recordFailureGrace,
      [this, job](std::function<void()> complete) { runner_.recordFailure(job, complete); },
      [record](bool) { record(); });
}

// Starts body and calls done once on the main thread: with true if body completes in time, with
// false if the time runs out first. Body is not cancelled by the limit; its late completion finds
// the flag claimed and does nothing.
void ImportQueue::within(double seconds, std::function<void(std::function<void()>)> body,
                         std::function<void(bool)> done) {
  auto flag = std::make_shared<OnceFlag>();
  body(onMain([flag, done] {
    if (flag->claim()) done(true);
  }));
  auto timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  connect(timer, &QTimer::timeout, this, [flag, done, timer] {
    timer->deleteLater();
    if (flag->claim()) done(false);
  });
  timer->start(timerSpan(seconds));
}

void ImportQueue::waitForWorker(double seconds, std::function<void(bool)> done) {
  within(
      seconds,
      [this](std::function<void()> complete) {
        // With no worker there is nothing to wait for. Otherwise quitHold_ has to be set already,
        // or the worker would end only when the whole queue is done.
        if (workerActive_) {
          workerEnded_.push_back(complete);
        } else {
          complete();
        }
      },
      std::move(done));
}

void ImportQueue::fail(const ImportJob& job, std::set<pid_t> pids, double ledgerLineGrace,
                       std::function<void()> done) {
  within(
      ledgerLineGrace,
      [this, job](std::function<void()> complete) { runner_.recordFailure(job, complete); },
      [this, job, pids, done](bool) {
        (void)files_.writeOutcome(job, ImportJobOutcome::failed(), clock_.now());
        files_.clearStatus(job.marker, pids);
        done();
      });
}

void ImportQueue::holdForQuit(double runningStopGrace, double ledgerLineGrace,
                              std::function<void()> done) {
  quitHold_ = true;
  if (!isRunning_ || jobs_.empty()) return done();
  const ImportJob job = jobs_.front();
  if (failedByQuit_.contains(job.marker)) return done();
  // The runner has returned and the job's outcome is being recorded: wait for
  // that, so its failure is recorded once.
  auto awaitRecording = [this, ledgerLineGrace, done] {
    // One second more than the grace, so 3 gives a wait of up to 4; done follows either way.
    waitForWorker(ledgerLineGrace + 1, [done](bool) { done(); });
  };
  if (runningSink_ && runningSink_->isClosed()) return awaitRecording();
  // Set before the cancel, so that finishRun knows the failure it then gets was a stop.
  stopRequested_.insert(job.marker);
  runner_.cancel(job);
  if (!workerActive_) return done();
  waitForWorker(runningStopGrace, [=, this](bool ended) {
    if (ended) return done();
    const bool stillRunning = isRunning_ && !jobs_.empty() && jobs_.front() == job;
    // Whoever erases the stop request records the failure. If finishRun was first, only its
    // recording is awaited; otherwise the job is failed here, and failedByQuit_ tells finishRun to
    // write nothing when the script returns at last.
    if (!stillRunning || stopRequested_.erase(job.marker) == 0) return awaitRecording();
    failedByQuit_.insert(job.marker);
    endedByQuit_.insert(job.marker);
    std::set<pid_t> pids{options_.ownPid};
    if (runningSink_) {
      pids = runningSink_->pids();
      runningSink_->close();
    }
    ImportLog(fs_, clock_, files_.stateDir(), job.marker).write(kStoppedLine);
    fail(job, pids, ledgerLineGrace, [this, done] {
      files_.pruneOutcomes(ImportRunFiles::kKeepOutcomes);
      done();
    });
  });
}

void ImportQueue::releaseQuitHold() {
  if (!quitHold_ || quitting_) return;
  quitHold_ = false;
  // Jobs ended by a quit that was called off must not count in a later one.
  endedByQuit_.clear();
  startWorkerIfIdle();
}

void ImportQueue::abandonForQuit(double runningStopGrace, double ledgerLineGrace,
                                 std::function<void(int)> done) {
  holdForQuit(runningStopGrace, ledgerLineGrace, [this, done] {
    quitting_ = true;
    std::deque<ImportJob> waiting;
    waiting.swap(jobs_);
    // The running job's script has not returned yet, so its row stays for finishRun and workNext
    // to remove.
    if (isRunning_ && !waiting.empty()) {
      jobs_.push_back(waiting.front());
      waiting.pop_front();
    }
    for (const auto& job : waiting) {
      ImportLog log(fs_, clock_, files_.stateDir(), job.marker);
      log.write("importing " + job.path);
      log.write("not imported: Klovi quit before this file's turn");
      // A waiting job never reached the runner, so its ledger line is built here and not asked of
      // the engine.
      UsageLedgerAppend::append(fs_, notStartedLedgerLine(job), files_.stateDir());
      (void)files_.writeOutcome(job, ImportJobOutcome::failed(), clock_.now());
      files_.clearStatus(job.marker, {options_.ownPid});
      endedByQuit_.insert(job.marker);
    }
    files_.pruneOutcomes(ImportRunFiles::kKeepOutcomes);
    // Counts the running job too if the quit ended it: one stopped and three waiting give 4.
    done(static_cast<int>(endedByQuit_.size()));
  });
}

std::string ImportQueue::notStartedLedgerLine(const ImportJob& job) {
  // Doubled braces are fmt's escape for one. Only the strings added below need JSON quoting; the
  // rest is fixed text and a number.
  std::string line = fmt::format(
      "{{\"ts\":{},\"dur_sec\":0.0,\"words\":0,\"words_me\":0,\"words_others\":0,"
      "\"talk_sec_me\":0.0,\"talk_sec_others\":0.0,\"segments\":0,\"has_speakers\":false,"
      "\"status\":\"failed\",\"summary\":\"skipped\"",
      job.requestedAt);
  if (job.kind == ImportFileKind::audio) line += ",\"audio\":" + jsonString(job.path);
  line += ",\"marker\":" + jsonString(job.marker);
  line += ",\"source\":" + jsonString(job.sourceWord()) + "}";
  return line;
}

}  // namespace klovi::app
