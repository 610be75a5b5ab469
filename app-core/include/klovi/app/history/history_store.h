// app::HistoryStore: the live source of the recordings library. It holds
// the latest ledger snapshot and the latest list of kept quick-note
// recordings and keeps both fresh while active: file events on the usage
// ledger and the delivery receipt journal reload the ledger; the registry's
// notice of a newly kept recording reloads the kept list; the kept list is
// first fetched in the background a few seconds after activation, so the
// scan of the temporary folder never competes with start-up. It reads
// nothing itself: reads go through the two lanes of HistoryReload, so a
// burst of events costs at most one further read per lane.
//
// An inactive store watches nothing and drops every delivery; what it held
// stays visible. Every accepted delivery replaces the value and emits
// changed(), even when the value is the same.
//
// Threading: created, used and destroyed on the thread of the
// QCoreApplication; changed() is emitted there, after the field was set, so
// a slot reading ledger() or kept() sees the new value.
#pragma once

#include <QObject>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/ledger_watcher.h"
#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/history_ledger.h"
#include "klovi/app/history/history_reload.h"
#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

class QThreadPool;

namespace klovi::app {

class HistoryStore : public QObject {
  Q_OBJECT

 public:
  enum class Change { ledger, kept };

  // The watchers of the two ledgers; destroying it stops them.
  struct LedgerWatches {
    std::vector<std::unique_ptr<LedgerWatcher>> all;
  };

  using KeptList = HistoryReload::KeptList;
  // Starts the ledger watches, each calling the function on the main thread.
  using WatchLedger = std::function<std::unique_ptr<LedgerWatches>(std::function<void()> onChange)>;

  // The delay of the kept list's first background read.
  static constexpr std::chrono::milliseconds kKeptWarmDelay{3000};

  // The application's store over `env`: snapshots of env.stateDir, kept
  // recordings of TMPDIR (else /tmp, looked up at each scan) with
  // `registry`. Requires: every seam and `registry` (the application's one
  // registry of the process) outlive the store and its reads.
  HistoryStore(const AppEnvironment& env, platform::FileSystem& fs, platform::Environment& system,
               platform::Clock& clock, KeptQuickNoteAudio::Registry& registry,
               QObject* parent = nullptr);
  // `readLedger` and `scanKept` run on `pool`'s threads (the global pool
  // when null); `registry` must outlive the store. Starts nothing.
  HistoryStore(std::function<HistoryLedgerSnapshot()> readLedger,
               std::function<KeptList()> scanKept, WatchLedger watchLedger,
               KeptQuickNoteAudio::Registry& registry, std::chrono::milliseconds keptDelay,
               QThreadPool* pool = nullptr, QObject* parent = nullptr);
  ~HistoryStore() override;

  // Watches, observes the registry, reads the ledger at once and the kept
  // list after the delay. Does nothing when active.
  void activate();
  // Stops watching and observing and cancels the pending kept read; reads
  // already running finish and are dropped. Does nothing when inactive.
  void deactivate();
  // While active: both lanes, urgently; the kept read no longer waits.
  void revalidate();
  // While active: both lanes.
  void refresh();
  // While active: the ledger lane.
  void refreshLedger();

  // The last ledger read; null before the first.
  const HistoryLedgerSnapshot* ledger() const { return ledger_ ? &ledger_->snapshot() : nullptr; }
  // The same read as the screens keep it, with its joins; shared, so that a
  // model takes a new read without copying its rows. Null before the first.
  const std::shared_ptr<const HistoryLedger>& sharedLedger() const { return ledger_; }
  const std::optional<KeptList>& kept() const { return kept_; }
  bool isActive() const { return isActive_; }
  bool hasLoaded() const { return ledger_ != nullptr && kept_.has_value(); }

  // Watchers of `stateDir`/usage.jsonl and `stateDir`/delivery/receipts.jsonl,
  // in that order, each folder made (owner-only) when missing.
  static std::unique_ptr<LedgerWatches> watchLedgers(const std::string& stateDir,
                                                     platform::FileSystem& fs,
                                                     std::function<void()> onChange);

 signals:
  void changed(klovi::app::HistoryStore::Change change);

 private:
  void keptAudioNotice();
  void cancelKeptWarmup();

  std::shared_ptr<const HistoryLedger> ledger_;
  std::optional<KeptList> kept_;
  bool isActive_ = false;
  WatchLedger watchLedger_;
  KeptQuickNoteAudio::Registry& registry_;
  std::unique_ptr<LedgerWatches> ledgerWatch_;
  std::optional<QUuid> registryToken_;
  QTimer keptWarmup_;
  // Last, so its lanes are gone before anything their deliveries touch.
  std::unique_ptr<HistoryReload> reads_;
};

}  // namespace klovi::app
