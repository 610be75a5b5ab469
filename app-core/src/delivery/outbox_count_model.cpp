/*
 * Keeps the number of failed deliveries current. A read runs on a worker thread and its result is
 * queued back to the main thread, where the count is stored and announced. Only one read runs at a
 * time; asks that arrive meanwhile are gathered into a single following read. After start, changes
 * to the receipts ledger ask for a refresh as well.
 */
#include "klovi/app/delivery/outbox_count_model.h"

#include <QMetaObject>
#include <QPointer>

#include "env/main_thread.h"
#include "env/thread_set.h"
#include "klovi/app/env/env_overlay.h"
#include "klovi/app/env/ledger_watcher.h"

namespace klovi::app {

OutboxCountModel::OutboxCountModel(std::string stateDir, Load load, platform::FileSystem& fs,
                                   QObject* parent)
    : QObject(parent),
      receiptsDirectory_(std::move(stateDir) + "/delivery"),
      load_(std::move(load)),
      fs_(fs),
      workers_(std::make_unique<internal::ThreadSet>()) {}

// Stop is requested before the workers are let go, so a load still running sees it and its result
// is dropped, not posted.
OutboxCountModel::~OutboxCountModel() {
  stop_.request_stop();
  workers_.reset();
}

std::unique_ptr<OutboxCountModel> OutboxCountModel::live(
    const AppEnvironment& env, platform::FileSystem& fs, platform::Environment& system,
    platform::Clock& clock, library::RefusalLog& refusals, std::shared_ptr<DeliveryClient> client,
    QObject* parent) {
  if (!client) client = std::make_shared<DeliveryClient>(env.cliBin(), fs, system, clock);
  // The client and paths are held by value, but fs, system and refusals by reference, so these
  // three must outlive the loads.
  auto load = [client, &fs, &system, &refusals, stateDir = env.stateDir,
               configEnvPath = env.configEnvPath](std::stop_token stop) -> std::optional<int> {
    const DeliveryClient::Env childEnv = EnvOverlay::childEnvironment(
        fs, system, refusals, configEnvPath, stateDir, system.variables());
    auto listing = client->failedDeliveries(childEnv, stop);
    // A failed read keeps the last count; nothing is shown for it.
    if (!listing) return std::nullopt;
    return static_cast<int>(listing->entries.size());
  };
  return std::make_unique<OutboxCountModel>(env.stateDir, std::move(load), fs, parent);
}

void OutboxCountModel::start() {
  internal::requireMainThread("OutboxCountModel::start");
  // A second start keeps the existing watcher and only asks for another refresh.
  if (!watcher_) {
    watcher_ = std::make_unique<LedgerWatcher>(receiptsDirectory_, "receipts.jsonl",
                                               /*createDirectoryIfMissing=*/true, fs_);
    connect(watcher_.get(), &LedgerWatcher::changed, this, [this] { refreshSoon(); });
  }
  refreshSoon();
}

void OutboxCountModel::refresh(std::function<void()> done) {
  internal::requireMainThread("OutboxCountModel::refresh");
  if (refreshInFlight_) {
    // The running read may have begun before the change behind this ask, so its result is not good
    // enough and the waiter is kept for the next one.
    refreshPending_ = true;
    if (done) pendingWaiters_.push_back(std::move(done));
    return;
  }
  std::vector<std::function<void()>> waiters;
  if (done) waiters.push_back(std::move(done));
  startRead(std::move(waiters));
}

void OutboxCountModel::startRead(std::vector<std::function<void()>> waiters) {
  refreshInFlight_ = true;
  // The worker only carries this pointer; it is tested on the main thread, inside the queued call,
  // where the model can be used.
  QPointer<OutboxCountModel> self(this);
  workers_->start(
      [self, load = load_, stop = stop_.get_token(), waiters = std::move(waiters)]() mutable {
        std::optional<int> count = load(stop);
        if (stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, count, waiters = std::move(waiters)]() mutable {
              if (!self.isNull()) self->finishRead(count, std::move(waiters));
            },
            Qt::QueuedConnection);
      });
}

void OutboxCountModel::finishRead(std::optional<int> count,
                                  std::vector<std::function<void()>> waiters) {
  // A read without a count leaves the old one and sends no signal, but the waiters below still
  // run, so callers are not left hanging.
  if (count) {
    count_ = *count;
    emit countRead();
    if (onCountObserved_) onCountObserved_(*count);
  }
  // The waiters run while refreshInFlight_ is still set. A refresh called from one of them is thus
  // put in the queue and picked up below, instead of starting a second read alongside.
  for (auto& waiter : waiters) waiter();
  refreshInFlight_ = false;
  if (refreshPending_) {
    // Every ask made during the read is answered by one more read, which
    // sees every change that led to them.
    refreshPending_ = false;
    std::vector<std::function<void()>> next = std::move(pendingWaiters_);
    // A moved-from vector has no guaranteed content, so it is emptied before new waiters are
    // added.
    pendingWaiters_.clear();
    startRead(std::move(next));
  }
}

}  // namespace klovi::app
