#include "klovi/app/history/history_reload.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <atomic>
#include <utility>

#include "env/main_thread.h"

namespace klovi::app {
namespace {

// QThreadPool runs the waiting runnable of the highest number first. A read
// without a priority sits between utility and userInitiated, where the
// pool's default work runs.
int poolLevel(std::optional<HistoryReload::Priority> priority) {
  if (!priority) return 2;
  switch (*priority) {
    case HistoryReload::Priority::background:
      return 0;
    case HistoryReload::Priority::utility:
      return 1;
    case HistoryReload::Priority::userInitiated:
      return 3;
  }
  return 2;
}

}  // namespace

template <typename T>
class HistoryReload::Lane : public std::enable_shared_from_this<Lane<T>> {
 public:
  Lane(std::function<T()> read, std::function<void(T)> deliver, QThreadPool* pool)
      : read_(std::make_shared<std::function<T()>>(std::move(read))),
        deliver_(std::move(deliver)),
        pool_(pool) {}

  void request(Request request, std::optional<Priority> priority) {
    if (running_) {
      pending_ = true;
      if (request == Request::event || !priority) return;
      if (raisedTo_ && *raisedTo_ >= *priority) return;
      raisedTo_ = priority;
      // A read still waiting for a worker is queued again at the higher
      // level; whichever copy a worker takes first runs it, the other finds
      // it claimed and does nothing.
      if (!running_->claimed.load()) submit(running_, priority);
      return;
    }
    running_ = std::make_shared<Job>(read_, this->weak_from_this());
    raisedTo_ = priority;
    submit(running_, priority);
  }

  // The owner is gone: what is still running is dropped when it ends.
  void detach() { detached_ = true; }

  bool hasDelivered() const { return hasDelivered_; }
  std::optional<Priority> raisedTo() const { return raisedTo_; }

 private:
  struct Job {
    Job(std::shared_ptr<std::function<T()>> read, std::weak_ptr<Lane> lane)
        : read(std::move(read)), lane(std::move(lane)) {}
    // Shared so the function outlives a lane destroyed while it runs.
    std::shared_ptr<std::function<T()>> read;
    std::weak_ptr<Lane> lane;
    std::atomic<bool> claimed{false};
  };

  void submit(const std::shared_ptr<Job>& job, std::optional<Priority> priority) {
    pool_->start([job] { run(job); }, poolLevel(priority));
  }

  // On a worker thread.
  static void run(const std::shared_ptr<Job>& job) {
    if (job->claimed.exchange(true)) return;
    T value = (*job->read)();
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [job, value = std::move(value)]() mutable {
          std::shared_ptr<Lane> lane = job->lane.lock();
          if (!lane || lane->detached_ || lane->running_ != job) return;
          lane->finish(std::move(value));
        },
        Qt::QueuedConnection);
  }

  // On the main thread. The lane still counts as running while `deliver_`
  // runs, so a request made from inside it becomes the follow-up.
  void finish(T value) {
    hasDelivered_ = true;
    deliver_(std::move(value));
    running_.reset();
    raisedTo_.reset();
    if (pending_ && !detached_) {
      pending_ = false;
      request(Request::event, std::nullopt);
    }
  }

  std::shared_ptr<std::function<T()>> read_;
  std::function<void(T)> deliver_;
  QThreadPool* pool_;
  std::shared_ptr<Job> running_;
  std::optional<Priority> raisedTo_;
  bool pending_ = false;
  bool hasDelivered_ = false;
  bool detached_ = false;
};

HistoryReload::HistoryReload(std::function<HistoryLedgerSnapshot()> readLedger,
                             std::function<KeptList()> scanKept,
                             std::function<void(std::shared_ptr<const HistoryLedger>)> onLedger,
                             std::function<void(KeptList)> onKept, QThreadPool* pool) {
  internal::requireMainThread("HistoryReload");
  if (pool == nullptr) pool = QThreadPool::globalInstance();
  ledger_ = std::make_shared<Lane<std::shared_ptr<const HistoryLedger>>>(
      [read = std::move(readLedger)] {
        std::shared_ptr<const HistoryLedger> ledger = HistoryLedger::make(read());
        (void)ledger->searchTexts();
        return ledger;
      },
      std::move(onLedger), pool);
  kept_ = std::make_shared<Lane<KeptList>>(std::move(scanKept), std::move(onKept), pool);
}

HistoryReload::~HistoryReload() {
  // A delivery in progress holds its lane; it must not start a follow-up
  // for an owner that is gone.
  ledger_->detach();
  kept_->detach();
}

void HistoryReload::reload() {
  requestLedger(Request::event, std::nullopt);
  requestKept(Request::event, std::nullopt);
}

void HistoryReload::requestLedger(Request request, std::optional<Priority> priority) {
  ledger_->request(request, priority);
}

void HistoryReload::requestKept(Request request, std::optional<Priority> priority) {
  kept_->request(request, priority);
}

bool HistoryReload::ledgerHasLoaded() const { return ledger_->hasDelivered(); }
bool HistoryReload::keptHasLoaded() const { return kept_->hasDelivered(); }

std::optional<HistoryReload::Priority> HistoryReload::ledgerRaisedTo() const {
  return ledger_->raisedTo();
}
std::optional<HistoryReload::Priority> HistoryReload::keptRaisedTo() const {
  return kept_->raisedTo();
}

}  // namespace klovi::app
