// history::RecordingsHistoryModel: the model behind a screen that lists the
// recordings library. It merges what the shared HistoryStore read (the
// folded usage ledger with its deliveries, the kept quick-note recordings)
// with the running pipeline work of the activity model into the display
// rows, re-reads the ledger when a waiting delivery caption is due to
// change, resolves a row's note at click time, and carries out every row
// action: deleting audio or a kept recording, retrying one or all failed
// summaries, retrying a delivery, re-summarizing and splitting. Each
// action marks its row busy while it runs and leaves its outcome in the
// per-row state below; nothing is reported to the caller and nothing is
// shown as a dialog.
//
// Each screen makes its own model over the one store of the application.
// What must hold across screens (one re-summarize or summary retry per
// note, one split per recording) lives in the ResummarizeGuard and the
// SplitRunRegistry of the process, which every model is handed.
//
// A kept recording is deleted in two phases: its folder is renamed aside to
// a hidden name and its row goes at once, then the folder is removed off
// the main thread. A set-aside folder still on disk when a kept list is
// next applied (this model's removal of it failed, or an earlier run died
// between the phases) is removed again then, so none is left hidden; a
// delete still under way is never touched.
//
// Threading: main thread only (the QApplication's). Blocking work (child
// programs, file searches, folder removal) runs on the pool given in
// Shared and comes back by queued call; work still running when the model
// goes finishes its service call and skips the model's updates.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "klovi/app/delivery/delivery_retry.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/history_ledger.h"
#include "klovi/app/history/history_row_activities.h"
#include "klovi/app/history/history_rows.h"
#include "klovi/app/history/history_store.h"
#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/app/history/resummarize_guard.h"
#include "klovi/app/history/split_run_registry.h"
#include "klovi/app/history/summary_retry_batch.h"
#include "klovi/app/notes/moved_note.h"
#include "klovi/app/recording/recordings_activity_model.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/services.h"

class QThreadPool;

namespace klovi::app {

class RecordingsHistoryModel : public QObject {
  Q_OBJECT

 public:
  // What the models of every screen share with the rest of the process.
  // Requires: all of it outlives the model and the work it started.
  struct Shared {
    platform::Services sys;
    library::RefusalLog& refusals;
    klovi::app::UserDefaults& defaults;
    klovi::app::ResummarizeGuard& guard;
    klovi::app::SplitRunRegistry& splits;
    // The temporary folder the kept recordings live in (where set-aside
    // folders are looked for).
    std::string tempRoot;
    // Where blocking work runs; null: the global pool.
    QThreadPool* pool = nullptr;
    // When this process started (seconds since 1970): a set-aside folder
    // last changed before it was left by an earlier run. None: only this
    // model's own failed removals are swept.
    std::optional<double> launchedAt = klovi::app::KeptQuickNoteAudio::processLaunchedAt();
    // The user's processes, for stopping a recording's run; null: no run
    // can be stopped.
    platform::ProcessTable* processes = nullptr;
  };

  using NotesRetry = klovi::app::DeliveryRetry::App;
  using Entry = klovi::app::HistoryEntry;
  using IsImporting = std::function<bool(const std::string& audioPath)>;

  // The model over `store`; `activity` may be null (no running work is
  // merged), `notesRetry` empty (every delivery retry goes to the delivery
  // program). Applies what the store already holds. Requires: `store` and
  // `activity` outlive the model.
  RecordingsHistoryModel(klovi::app::AppEnvironment env, klovi::app::HistoryStore& store,
                         klovi::app::RecordingsActivityModel* activity, NotesRetry notesRetry,
                         Shared shared, QObject* parent = nullptr);
  ~RecordingsHistoryModel() override;

  // The owning screen was shown: asks the store to re-read. Hidden: no
  // settle re-check is armed and the pending one is dropped.
  void screenAppeared();
  void screenDisappeared();

  // ---- Published state (changes emit the signals below) ----
  // The ledger's rows as the store last read them.
  const std::vector<Entry>& entries() const { return ledger_->entries(); }
  // What the screen lists: views into the kept ledger with the running
  // work and the kept recordings laid over it, each with its join.
  const klovi::app::HistoryRows& rows() const { return rows_; }
  bool hasLoaded() const { return hasLoaded_; }
  const std::map<std::string, library::DeliveryJoin>& deliveries() const {
    return ledger_->deliveries();
  }
  const klovi::app::NotesDrainOwnership& drainOwnership() const { return drainOwnership_; }
  double foldedAt() const { return foldedAt_; }
  const klovi::app::HistoryRowActivities& activities() const { return activities_; }
  const std::map<std::string, std::string>& keptActionFailed() const { return keptActionFailed_; }
  const std::set<std::string>& retryFailedIds() const { return retryFailedIds_; }
  const std::map<std::string, klovi::app::HistoryActions::ResummarizeOutcome>& resummarizeFailed()
      const {
    return resummarizeFailed_;
  }
  const klovi::app::SummaryRetryFailureSet& summaryRetryFailed() const {
    return summaryRetryFailed_;
  }
  const std::map<std::string, klovi::app::MovedNote::Miss>& noteMissing() const {
    return noteMissing_;
  }
  const std::optional<klovi::app::SummaryRetryBatchProgress>& retryAllProgress() const {
    return retryAllProgress_;
  }

  const klovi::app::AppEnvironment& env() const { return env_; }
  klovi::app::HistoryStore& store() const { return store_; }
  klovi::app::SplitRunRegistry& splits() const { return shared_.splits; }
  // The actions every row action runs through; a split editor asks them
  // for the engine's cut candidates. Shared: it may outlive the model.
  std::shared_ptr<const klovi::app::HistoryActions> actions() const { return actions_; }
  klovi::app::UserDefaults& defaults() const { return shared_.defaults; }
  platform::FileSystem& fs() const { return shared_.sys.fs; }
  // The wait of the pending settle re-check, which then refreshes the
  // ledger; none when none is armed.
  std::optional<std::chrono::milliseconds> settleRecheckDelay() const;
  // The wait of a settle re-check for an expiry `gap` seconds after the
  // fold: 1 s at or before it, else the gap capped at 60 s plus 1 s,
  // rounded up to the millisecond.
  static std::chrono::milliseconds settleDelay(double gap);

  // ---- Click-time resolution ----
  // Each calls `done` on the main thread with what to open, share or
  // split; a note that moved is searched for off the main thread (the row
  // shows findingNote meanwhile) and a miss lands in noteMissing. A second
  // call while the row is busy answers none at once. `done` is dropped
  // when the model is gone by then.
  void openNoteURL(const Entry& entry, const std::optional<std::string>& vault,
                   std::function<void(std::optional<std::string>)> done);
  void shareFile(const Entry& entry, const std::optional<std::string>& vault,
                 std::function<void(std::optional<std::string>)> done);
  void splitTargetAtClick(const Entry& entry, const std::optional<std::string>& vault,
                          std::function<void(std::optional<klovi::app::SplitTarget>)> done);

  // ---- Row actions ----
  void deleteAudio(const Entry& entry);
  void deleteKept(const Entry& entry, const IsImporting& isImporting);
  void retry(const Entry& entry, const std::optional<std::string>& vault);
  void retryAllFailed(const std::vector<Entry>& offered, const std::optional<std::string>& vault);
  void retryDelivery(const Entry& entry);
  // Ends the run that processes a recording still in flight (SIGTERM to the
  // pipeline, which ends what it started and records the stop in its run
  // file), its recording left where it is; only while the run's status
  // file still names that process. False when nothing was signalled (no
  // process table, not in flight, the run has ended or is another's now).
  bool stopRun(const Entry& entry);
  void resummarize(const Entry& entry, const std::optional<std::string>& vault,
                   const std::string& instructions, const std::optional<std::string>& templateId,
                   const std::optional<klovi::app::ResummarizeTarget>& found = std::nullopt);
  void split(const Entry& entry, const klovi::app::SplitTarget& target,
             const std::optional<std::string>& vault, const std::vector<double>& cutTimes,
             bool archiveOriginal);

  // The captions the row writes itself: it clears a note-missing mark
  // when it shares the note, and records or clears a kept import's
  // refusal.
  void clearNoteMissing(const std::string& entryId);
  void clearKeptActionFailed(const std::string& entryId);
  void setKeptActionFailed(const std::string& entryId, std::string caption);
  platform::Clock& clock() const { return shared_.sys.clock; }
  const platform::Services& services() const { return shared_.sys; }
  library::RefusalLog& refusals() const { return shared_.refusals; }

 signals:
  // `rows` was assigned a different list.
  void rowsChanged();
  // Any other published value was assigned.
  void stateChanged();

 private:
  template <typename Value>
  using Resolver =
      std::function<klovi::app::NoteAtClick<Value>(const std::optional<std::string>& moved)>;

  void adopt(std::shared_ptr<const klovi::app::HistoryLedger> ledger);
  void applyLedger(std::shared_ptr<const klovi::app::HistoryLedger> ledger);
  void applyKept(const klovi::app::HistoryStore::KeptList& kept);
  void storeChanged(klovi::app::HistoryStore::Change change);
  void markLoaded();
  void remerge();
  void scheduleSettleRecheck();
  void sweepSetAside();
  const library::DeliveryJoin* joinOf(const std::string& id) const;
  std::optional<std::string> movedNoteOf(const Entry& entry,
                                         const std::optional<std::string>& vault) const;
  template <typename Value>
  void atClick(const Entry& entry, const std::optional<std::string>& vault,
               Resolver<Value> resolver, std::function<void(std::optional<Value>)> done);
  // Runs `work` on the pool, then `then` with its result on the main
  // thread while the model exists.
  template <typename Result>
  void inBackground(std::function<Result()> work, std::function<void(Result)> then);
  void runRetry(const Entry& entry, const std::optional<std::string>& vault,
                std::function<void(bool)> done);
  void retryNext(std::shared_ptr<std::vector<Entry>> candidates, std::size_t next,
                 std::optional<std::string> vault);
  bool beginActivity(klovi::app::HistoryRowActivity activity, const std::string& id);
  void endActivity(const std::string& id);
  bool notionEnabled() const;

  klovi::app::AppEnvironment env_;
  klovi::app::HistoryStore& store_;
  Shared shared_;
  std::shared_ptr<const klovi::app::HistoryActions> actions_;
  klovi::app::DeliveryRetry deliveryRetry_;

  // Shared with the rows merged over it, which view its entries.
  std::shared_ptr<const klovi::app::HistoryLedger> ledger_;
  klovi::app::HistoryRows rows_;
  bool hasLoaded_ = false;
  bool ledgerApplied_ = false;
  bool keptApplied_ = false;
  klovi::app::NotesDrainOwnership drainOwnership_;
  double foldedAt_ = 0;
  klovi::app::RecordingsActivitySnapshot activity_;
  std::vector<klovi::app::KeptQuickNoteAudio::Item> kept_;
  klovi::app::HistoryRowActivities activities_;
  std::map<std::string, std::string> keptActionFailed_;
  std::set<std::string> retryFailedIds_;
  std::map<std::string, klovi::app::HistoryActions::ResummarizeOutcome> resummarizeFailed_;
  klovi::app::SummaryRetryFailureSet summaryRetryFailed_;
  std::map<std::string, klovi::app::MovedNote::Miss> noteMissing_;
  std::optional<klovi::app::SummaryRetryBatchProgress> retryAllProgress_;
  bool isRunning_ = false;
  bool sweepRunning_ = false;
  bool sweepAgain_ = false;
  // Set-aside folders whose removal by this model failed, by device and
  // serial number (their paths are spelled by whoever listed them).
  using FolderKey = std::pair<std::uint64_t, std::uint64_t>;
  std::set<FolderKey> failedSetAside_;
  QTimer settleRecheck_;
};

}  // namespace klovi::app
