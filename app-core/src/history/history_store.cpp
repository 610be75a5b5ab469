/*
 * Holds the latest ledger and the latest list of kept recordings, and signals when either is
 * replaced. activate() starts two outside notices, one for ledger files and one from the registry
 * of kept audio, and asks for a first ledger read; kept recordings wait for a timer unless
 * something asks sooner. Requests go to HistoryReload, which reads on a pool and delivers on the
 * main thread, where the result is stored and changed() is emitted. While the store is inactive,
 * requests are ignored and late results dropped.
 */
#include "klovi/app/history/history_store.h"

#include <QMetaObject>
#include <QPointer>
#include <utility>

#include "env/main_thread.h"

namespace klovi::app {
namespace {

using Priority = HistoryReload::Priority;
using Request = HistoryReload::Request;

}  // namespace

HistoryStore::HistoryStore(const AppEnvironment& env, platform::FileSystem& fs,
                           platform::Environment& system, platform::Clock& clock,
                           KeptQuickNoteAudio::Registry& registry, QObject* parent)
    : HistoryStore(
          [env, &fs, &clock] {
            // Runs on a pool worker, and a read can outlast the store. `env` is therefore captured
            // by copy, while the file system, clock and registry taken by reference must outlive
            // such a read.
            return HistoryLedgerSnapshot::read(fs, env, [&clock] {
              return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
            });
          },
          [stateDir = env.stateDir, &fs, &system, &registry] {
            return KeptQuickNoteAudio::scan(fs, stateDir, KeptQuickNoteAudio::captureRoot(system),
                                            registry, KeptQuickNoteAudio::processLaunchedAt());
          },
          [stateDir = env.stateDir, &fs](std::function<void()> onChange) {
            return watchLedgers(stateDir, fs, std::move(onChange));
          },
          registry, kKeptWarmDelay, nullptr, parent) {}

HistoryStore::HistoryStore(std::function<HistoryLedgerSnapshot()> readLedger,
                           std::function<KeptList()> scanKept, WatchLedger watchLedger,
                           KeptQuickNoteAudio::Registry& registry,
                           std::chrono::milliseconds keptDelay, QThreadPool* pool, QObject* parent)
    : QObject(parent), watchLedger_(std::move(watchLedger)), registry_(registry) {
  internal::requireMainThread("HistoryStore");
  keptWarmup_.setSingleShot(true);
  keptWarmup_.setTimerType(Qt::PreciseTimer);
  keptWarmup_.setInterval(keptDelay);
  connect(&keptWarmup_, &QTimer::timeout, this, [this] {
    if (!isActive_) return;
    // The lowest priority, so this first scan yields to other reads waiting in the pool.
    reads_->requestKept(Request::revalidate, Priority::background);
  });
  // The lanes die with the store, and with them every delivery still on
  // its way, so the deliveries may hold the store itself.
  reads_ = std::make_unique<HistoryReload>(
      std::move(readLedger), std::move(scanKept),
      [this](std::shared_ptr<const HistoryLedger> ledger) {
        // A read begun before deactivate() can still end after it; its result is dropped and the
        // previous ledger stays.
        if (!isActive_) return;
        ledger_ = std::move(ledger);
        emit changed(Change::ledger);
      },
      [this](KeptList list) {
        if (!isActive_) return;
        kept_ = std::move(list);
        emit changed(Change::kept);
      },
      pool);
}

HistoryStore::~HistoryStore() {
  // The token is still set only if the store was never deactivated; without this the registry
  // would keep an observer for a store that is gone.
  if (registryToken_) registry_.removeObserver(*registryToken_);
  keptWarmup_.stop();
}

void HistoryStore::activate() {
  if (isActive_) return;
  isActive_ = true;

  // Both outside callbacks already run on the main thread; the store still
  // acts in a call of its own, never inside theirs.
  QPointer<HistoryStore> self(this);
  registryToken_ = registry_.addObserver([self] {
    if (self.isNull()) return;
    // The store is the context object, so Qt discards the queued call if the store is destroyed
    // before it runs.
    QMetaObject::invokeMethod(
        self.data(), [self] { self->keptAudioNotice(); }, Qt::QueuedConnection);
  });
  ledgerWatch_ = watchLedger_([self] {
    if (self.isNull()) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self] {
          // Checked again here because deactivate() may have run while this call was queued.
          if (self->isActive_) self->reads_->requestLedger(Request::event, std::nullopt);
        },
        Qt::QueuedConnection);
  });
  // Asked for after the watch is set up, so a change during this read is noticed and leads to
  // another.
  reads_->requestLedger(Request::event, std::nullopt);
  keptWarmup_.start();
}

void HistoryStore::deactivate() {
  if (!isActive_) return;
  isActive_ = false;
  // Dropping the watch destroys its watchers; activate() builds new ones.
  ledgerWatch_.reset();
  if (registryToken_) {
    registry_.removeObserver(*registryToken_);
    registryToken_.reset();
  }
  cancelKeptWarmup();
}

void HistoryStore::revalidate() {
  if (!isActive_) return;
  // The high priority also lifts a read already waiting for a worker. If a read is running,
  // another follows it, so the result is never older than this request.
  reads_->requestLedger(Request::revalidate, Priority::userInitiated);
  // The timer would only ask for the kept list a second time, as the next line requests it now.
  cancelKeptWarmup();
  reads_->requestKept(Request::revalidate, Priority::userInitiated);
}

void HistoryStore::refresh() {
  if (!isActive_) return;
  // Unlike revalidate(), this leaves the priority of a read already under way unchanged.
  reads_->requestLedger(Request::event, std::nullopt);
  cancelKeptWarmup();
  reads_->requestKept(Request::event, std::nullopt);
}

void HistoryStore::refreshLedger() {
  if (!isActive_) return;
  reads_->requestLedger(Request::event, std::nullopt);
}

void HistoryStore::keptAudioNotice() {
  if (!isActive_) return;
  cancelKeptWarmup();
  reads_->requestKept(Request::event, std::nullopt);
}

void HistoryStore::cancelKeptWarmup() { keptWarmup_.stop(); }

std::unique_ptr<HistoryStore::LedgerWatches> HistoryStore::watchLedgers(
    const std::string& stateDir, platform::FileSystem& fs, std::function<void()> onChange) {
  auto watches = std::make_unique<LedgerWatches>();
  watches->all.push_back(std::make_unique<LedgerWatcher>(stateDir, "usage.jsonl", true, fs));
  watches->all.push_back(
      std::make_unique<LedgerWatcher>(stateDir + "/delivery", "receipts.jsonl", true, fs));
  for (const auto& watcher : watches->all) {
    // Each watcher holds its own copy of onChange and is the context of its connection, so the
    // connection ends with the watcher.
    QObject::connect(watcher.get(), &LedgerWatcher::changed, watcher.get(), onChange);
  }
  return watches;
}

}  // namespace klovi::app
