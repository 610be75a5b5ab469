/*
 * Builds the rows of the recordings history from three inputs: the store's ledger, its kept list
 * and the recordings activity snapshot. A change of an input arrives as a queued call, replaces
 * that input and ends in remerge, which signals rowsChanged only when the rows differ. Captions,
 * running activities and load state are announced by stateChanged instead. Note look-ups that may
 * block and the sweep of set-aside folders go through inBackground, whose work gets copies of what
 * it needs and whose outcome comes back on the main thread. The model counts as loaded once both a
 * ledger and a kept list were applied, in either order.
 */
#include "klovi/app/history/recordings_history_model.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "history/recordings_history_model_tasks.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/history/history_delivery_caption.h"
#include "klovi/app/history/history_derived.h"
#include "klovi/app/history/history_in_flight.h"
#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/app/history/kept_recording_actions.h"
#include "klovi/platform/random.h"

namespace klovi::app {
namespace {

namespace Kept = klovi::app::KeptQuickNoteAudio;

// Gives foldedAt_ its starting value, as seconds since the clock's epoch. Adopting a ledger
// replaces it with the ledger's own fold time.
double secondsNow(platform::Clock& clock) {
  return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

// A folder's device and serial number.
using FolderKey = std::pair<std::uint64_t, std::uint64_t>;

// An inode number is unique only within its device, so both are needed. A rename within the file
// system changes neither, which lets a folder be recognised under its set-aside name and its
// visible one.
FolderKey keyOf(const platform::FileStatus& status) { return {status.device, status.inode}; }

// The folders a kept delete renamed aside that are still in `tempRoot` and
// are to be removed again: those in `failed`, and those last changed
// before `launchedAt` (an earlier run's). Each comes as the item whose
// set-aside path it is, with the identity it has now, so that finishDelete
// checks and removes exactly that folder. Only real folders (never a link)
// of the current user, named with a UUID.
std::vector<std::pair<std::string, Kept::Item>> setAsideFolders(platform::FileSystem& fs,
                                                                const std::string& tempRoot,
                                                                const std::set<FolderKey>& failed,
                                                                std::optional<double> launchedAt) {
  std::vector<std::pair<std::string, Kept::Item>> found;
  // An empty root would turn the paths built below into paths directly under "/".
  if (tempRoot.empty()) return found;
  const auto listing = fs.listDirectory(tempRoot);
  if (!listing) return found;
  for (const platform::DirEntry& e : *listing) {
    if (!e.name.starts_with(Kept::kSetAsidePrefix)) continue;
    const std::string uuid = e.name.substr(Kept::kSetAsidePrefix.size());
    if (!platform::isCanonicalUuid(uuid, /*upperCaseOnly=*/false)) continue;
    const std::string path = tempRoot + "/" + e.name;
    const auto status = fs.lstat(path);
    if (!status || !status->isDirectory() || status->owner != ::geteuid()) continue;
    const double changed =
        std::chrono::duration<double>(status->changed.time_since_epoch()).count();
    // With launchedAt at 1000, a folder changed at 990 is taken, while one changed at 1000 or
    // later is taken only if its key is in `failed`. Without a launch time only the failed ones
    // qualify.
    if (!failed.contains(keyOf(*status)) && !(launchedAt && changed < *launchedAt)) continue;
    // The item is rebuilt from the name alone: the same UUID behind the visible folder prefix
    // gives the directory the folder had before it was set aside.
    Kept::Item item(tempRoot + "/" + std::string(Kept::kFolderPrefix) + uuid, std::nullopt, 0, "",
                    Kept::folderID(*status));
    // Round trip check: if the rebuilt item does not map back to exactly this path, the folder is
    // left alone.
    if (Kept::setAsidePath(item) != path) continue;
    found.emplace_back(path, std::move(item));
  }
  return found;
}

}  // namespace

// Takes over whatever the store already holds before connecting to it, so a model made late starts
// with rows. The initialisers of actions_ and deliveryRetry_ read env_, shared_ and actions_, and
// members are initialised in the order the class declares them, so that order must keep those
// three ahead of their readers. ledger_ starts as a ledger made from no input because joinOf
// dereferences it without a check.
RecordingsHistoryModel::RecordingsHistoryModel(klovi::app::AppEnvironment env,
                                               klovi::app::HistoryStore& store,
                                               klovi::app::RecordingsActivityModel* activity,
                                               NotesRetry notesRetry, Shared shared,
                                               QObject* parent)
    : QObject(parent),
      env_(std::move(env)),
      store_(store),
      shared_(std::move(shared)),
      actions_(
          std::make_shared<const klovi::app::HistoryActions>(env_, shared_.sys, shared_.refusals)),
      deliveryRetry_(actions_, std::move(notesRetry)),
      ledger_(klovi::app::HistoryLedger::make({})),
      foldedAt_(secondsNow(shared_.sys.clock)) {
  // One shot per arming: the refresh leads to a new ledger, and applying that ledger arms the
  // timer again if something is still to settle.
  settleRecheck_.setSingleShot(true);
  connect(&settleRecheck_, &QTimer::timeout, this, [this] { store_.refreshLedger(); });

  if (activity != nullptr) activity_ = activity->snapshot();
  if (store_.sharedLedger()) {
    adopt(store_.sharedLedger());
    ledgerApplied_ = true;
  }
  if (store_.kept()) {
    kept_ = Kept::stillOnDisk(fs(), *store_.kept());
    keptApplied_ = true;
  }
  // Set directly and not through markLoaded, since nothing can be connected to stateChanged during
  // construction.
  hasLoaded_ = ledgerApplied_ && keptApplied_;
  remerge();
  if (keptApplied_) sweepSetAside();

  // Applied on a later turn of the loop, as the application's other
  // observers of the store and the activity model are.
  if (activity != nullptr) {
    connect(activity, &klovi::app::RecordingsActivityModel::snapshotChanged, this,
            [this, activity] {
              QMetaObject::invokeMethod(
                  this,
                  [this, activity] {
                    // Read when the queued call runs, not when the signal came, so several signals
                    // in a row all merge the latest snapshot.
                    activity_ = activity->snapshot();
                    remerge();
                  },
                  Qt::QueuedConnection);
            });
  }
  connect(&store_, &klovi::app::HistoryStore::changed, this,
          [this](klovi::app::HistoryStore::Change change) {
            // Only the kind of change is carried along; storeChanged reads the store's content
            // when it runs. With this model as context object, Qt drops the call if the model is
            // destroyed first.
            QMetaObject::invokeMethod(
                this, [this, change] { storeChanged(change); }, Qt::QueuedConnection);
          });
}

RecordingsHistoryModel::~RecordingsHistoryModel() = default;

void RecordingsHistoryModel::screenAppeared() {
  // Set before revalidating, because scheduleSettleRecheck arms nothing for a ledger that is
  // applied while the screen is not running.
  isRunning_ = true;
  store_.revalidate();
}

// Ledgers that arrive while the screen is away are still applied and merged; they just do not
// start the timer.
void RecordingsHistoryModel::screenDisappeared() {
  isRunning_ = false;
  settleRecheck_.stop();
}

// Gives the full delay the timer was started with, not the time left.
std::optional<std::chrono::milliseconds> RecordingsHistoryModel::settleRecheckDelay() const {
  if (!settleRecheck_.isActive()) return std::nullopt;
  return std::chrono::milliseconds(settleRecheck_.interval());
}

// Waits one second past the gap, with the gap capped at a minute: 12.5 gives 13500 ms, 300 gives
// 61000 ms, and zero, a negative gap or NaN gives 1000 ms. Rounding up keeps the timer from firing
// a fraction early. An expiry beyond the cap is reached in steps, as each ledger applied while the
// screen runs arms the timer anew.
std::chrono::milliseconds RecordingsHistoryModel::settleDelay(double gap) {
  const double seconds = gap > 0 ? std::min(gap, 60.0) + 1 : 1;
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

// The two cases treat absence differently: a missing kept list is applied as an empty one and so
// clears the kept rows, while a missing ledger leaves the current one in place.
void RecordingsHistoryModel::storeChanged(klovi::app::HistoryStore::Change change) {
  switch (change) {
    case klovi::app::HistoryStore::Change::kept:
      applyKept(store_.kept() ? *store_.kept() : klovi::app::HistoryStore::KeptList{});
      break;
    case klovi::app::HistoryStore::Change::ledger:
      if (store_.sharedLedger()) applyLedger(store_.sharedLedger());
      break;
  }
}

// Ledger, drain ownership and fold time are replaced together, because scheduleSettleRecheck
// combines them and would compute a wrong expiry from a mixture of two folds.
void RecordingsHistoryModel::adopt(std::shared_ptr<const klovi::app::HistoryLedger> ledger) {
  ledger_ = std::move(ledger);
  drainOwnership_ = ledger_->snapshot().drainOwnership;
  foldedAt_ = ledger_->snapshot().foldedAt;
}

// Adopting comes first since the merge, the recheck and the joins below all read the new ledger.
// stateChanged is emitted even when the rows are equal, because their joins may have changed.
void RecordingsHistoryModel::applyLedger(std::shared_ptr<const klovi::app::HistoryLedger> ledger) {
  adopt(std::move(ledger));
  ledgerApplied_ = true;
  remerge();
  scheduleSettleRecheck();
  // A failed retry is forgotten once the ledger shows the delivery as delivered. An id without a
  // join, or with another status, keeps its mark.
  std::erase_if(retryFailedIds_, [this](const std::string& id) {
    const auto* join = joinOf(id);
    return join != nullptr && join->status == library::DeliveryJoinStatus::delivered;
  });
  markLoaded();
  emit stateChanged();
}

// The sweep comes after the merge and does its disk work on the pool, so the new rows do not wait
// for it.
void RecordingsHistoryModel::applyKept(const klovi::app::HistoryStore::KeptList& kept) {
  kept_ = Kept::stillOnDisk(fs(), kept);
  keptApplied_ = true;
  remerge();
  markLoaded();
  sweepSetAside();
}

// One-way: once set, hasLoaded_ is not cleared here, so the signal for it is sent a single time.
void RecordingsHistoryModel::markLoaded() {
  if (!hasLoaded_ && ledgerApplied_ && keptApplied_) {
    hasLoaded_ = true;
    emit stateChanged();
  }
}

void RecordingsHistoryModel::remerge() {
  const std::unordered_set<std::string> delivering(activity_.delivering.begin(),
                                                   activity_.delivering.end());
  const std::unordered_set<std::string> stopped(activity_.stopped.begin(), activity_.stopped.end());
  klovi::app::HistoryRows merged = klovi::app::HistoryRows::merge(
      ledger_, activity_.live, activity_.finishing, delivering, activity_.holds, kept_, stopped);
  // The same rows over a new ledger are taken too, without a signal: their
  // joins are the new ledger's, and the ledger's own change is announced
  // by stateChanged.
  const bool changed = merged != rows_;
  // Stored before the signal, so that a slot reading the rows finds the new ones.
  rows_ = std::move(merged);
  if (changed) emit rowsChanged();
  // Captions of kept rows that left the list go with them.
  if (!keptActionFailed_.empty()) {
    // Only rows that are kept count: an id whose row is still listed but no longer kept loses its
    // caption too.
    std::set<std::string> keptIds;
    for (const Entry& row : rows_) {
      if (row.kept) keptIds.insert(row.id());
    }
    const std::size_t before = keptActionFailed_.size();
    std::erase_if(keptActionFailed_, [&](const auto& e) { return !keptIds.contains(e.first); });
    if (keptActionFailed_.size() < before) emit stateChanged();
  }
}

void RecordingsHistoryModel::scheduleSettleRecheck() {
  // Stopped first, so an expiry computed from the previous ledger cannot fire when there is
  // nothing left to wait for.
  settleRecheck_.stop();
  if (!isRunning_) return;
  const auto expiry = klovi::app::HistoryDerived::nextSettleExpiry(deliveries(), drainOwnership_,
                                                                   foldedAt_, defaults());
  if (!expiry) return;
  // The gap is measured from the fold, not from now: folded at 1000 with an expiry at 1030, the
  // timer runs for 31 seconds from this call.
  settleRecheck_.start(settleDelay(*expiry - foldedAt_));
}

// A kept delete whose final removal failed and could not move the folder
// back, or a process that died between the two phases, leaves a folder
// under its hidden name that no scan lists again: each newly applied kept
// list removes such folders (or, when removal fails, moves them back where
// the listing shows them), so none is left hidden on disk. Folders of
// deletes still under way are neither failed nor an earlier run's, so the
// sweep never races a delete's own second phase.
void RecordingsHistoryModel::sweepSetAside() {
  // A kept list applied while a sweep runs is swept once more after it.
  if (sweepRunning_) {
    // A flag and not a count: however many lists arrive during one sweep, a single further sweep
    // covers them.
    sweepAgain_ = true;
    return;
  }
  sweepRunning_ = true;
  // The work captures the file system and copies of the other inputs but not this model, which may
  // be destroyed while the pool is still busy. The file system must therefore outlive the task.
  platform::FileSystem* fs = &shared_.sys.fs;
  inBackground<std::pair<bool, std::set<FolderKey>>>(
      [fs, tempRoot = shared_.tempRoot, failed = failedSetAside_, launchedAt = shared_.launchedAt] {
        bool movedBack = false;
        std::set<FolderKey> stillHidden;
        for (const auto& [path, item] : setAsideFolders(*fs, tempRoot, failed, launchedAt)) {
          if (Kept::finishDelete(*fs, path, item)) continue;
          // Still under the hidden name after the attempt, so its key has to stay in the failed
          // set for a later sweep.
          if (const auto status = fs->lstat(path)) stillHidden.insert(keyOf(*status));
          movedBack = movedBack || fs->lstat(item.directory).has_value();
        }
        return std::pair{movedBack, std::move(stillHidden)};
      },
      [this, failed = failedSetAside_](std::pair<bool, std::set<FolderKey>> swept) {
        // Cleared before the follow-up sweep below, which would otherwise only set sweepAgain_
        // again and return.
        sweepRunning_ = false;
        // Those not tried again here (failed since) stay in the set.
        for (const FolderKey& key : failed) {
          // Works from the copy the sweep started with. If that was A and B and only B is still
          // hidden, A is dropped; a C that failed during the sweep is not in the copy and stays.
          if (!swept.second.contains(key)) failedSetAside_.erase(key);
        }
        // A folder moved back under its visible name is on disk but not yet in the kept list, so
        // the store has to look again.
        if (swept.first) store_.refresh();
        if (std::exchange(sweepAgain_, false)) sweepSetAside();
      });
}

const library::DeliveryJoin* RecordingsHistoryModel::joinOf(const std::string& id) const {
  return ledger_->joinOf(id);
}

std::optional<std::string> RecordingsHistoryModel::movedNoteOf(
    const Entry& entry, const std::optional<std::string>& vault) const {
  return klovi::app::HistoryDerived::movedNote(fs(), joinOf(entry.id()), entry.target(), vault,
                                               entry.source());
}

// False means the row was not taken: nothing is signalled and the caller must not call
// endActivity. atClick answers such a click with no value.
bool RecordingsHistoryModel::beginActivity(klovi::app::HistoryRowActivity activity,
                                           const std::string& id) {
  if (!activities_.begin(activity, id)) return false;
  emit stateChanged();
  return true;
}

// Ending an activity that is not running is harmless and sends no signal.
void RecordingsHistoryModel::endActivity(const std::string& id) {
  if (!activities_.isRunning(id)) return;
  activities_.end(id);
  emit stateChanged();
}

bool RecordingsHistoryModel::notionEnabled() const {
  return klovi::app::FeatureFlags::notionDestination(shared_.defaults);
}

void RecordingsHistoryModel::clearNoteMissing(const std::string& entryId) {
  if (noteMissing_.erase(entryId) > 0) emit stateChanged();
}

void RecordingsHistoryModel::clearKeptActionFailed(const std::string& entryId) {
  if (keptActionFailed_.erase(entryId) > 0) emit stateChanged();
}

// Replaces an earlier caption of the same row. remerge removes it once the row is no longer a kept
// one.
void RecordingsHistoryModel::setKeptActionFailed(const std::string& entryId, std::string caption) {
  keptActionFailed_[entryId] = std::move(caption);
  emit stateChanged();
}

// ---- Click-time resolution ----

void RecordingsHistoryModel::openNoteURL(const Entry& entry,
                                         const std::optional<std::string>& vault,
                                         std::function<void(std::optional<std::string>)> done) {
  // The join is copied because the resolver runs on a pool thread, while a new ledger can replace
  // the one joinOf points into on the main thread.
  std::optional<library::DeliveryJoin> join;
  if (const auto* j = joinOf(entry.id())) join = *j;
  atClick<std::string>(
      entry, vault,
      [actions = actions_, entry, join, vault](const std::optional<std::string>& moved) {
        return actions->noteToOpen(entry, join ? &*join : nullptr, vault, moved);
      },
      std::move(done));
}

void RecordingsHistoryModel::shareFile(const Entry& entry, const std::optional<std::string>& vault,
                                       std::function<void(std::optional<std::string>)> done) {
  std::optional<library::DeliveryJoin> join;
  if (const auto* j = joinOf(entry.id())) join = *j;
  // The resolver shares ownership of the actions, so they stay alive even if the model is
  // destroyed before the pool gets to it. `done` is then not called.
  atClick<std::string>(
      entry, vault,
      [actions = actions_, entry, join, vault](const std::optional<std::string>& moved) {
        return actions->fileToShare(entry, join ? &*join : nullptr, vault, moved);
      },
      std::move(done));
}

// Resolves on the calling thread first and goes to the pool only when the target is a vault note
// whose file is not there. `done` may therefore run before this returns or on a later turn, and
// callers must cope with both.
void RecordingsHistoryModel::splitTargetAtClick(
    const Entry& entry, const std::optional<std::string>& vault,
    std::function<void(std::optional<klovi::app::SplitTarget>)> done) {
  const std::string id = entry.id();
  const auto otherNotes =
      klovi::app::HistoryDerived::noteFilesInUse(fs(), entries(), deliveries(), vault, id);
  auto target = klovi::app::HistoryDerived::splitTarget(fs(), entry, joinOf(id), vault, otherNotes,
                                                        std::nullopt, env_.home);
  if (target) {
    if (const auto* destination =
            std::get_if<klovi::app::SplitDestination::Vault>(&target->destination.value);
        destination != nullptr &&
        !klovi::app::HistoryDerived::fileExists(fs(), destination->sourceNote)) {
      std::optional<library::DeliveryJoin> join;
      if (const auto* j = joinOf(id)) join = *j;
      atClick<klovi::app::SplitTarget>(
          entry, vault,
          [actions = actions_, entry, join, vault,
           otherNotes](const std::optional<std::string>& moved) {
            return actions->targetToSplit(entry, join ? &*join : nullptr, vault, moved, otherNotes);
          },
          std::move(done));
      // `done` was moved into atClick, which now has the duty to call it; going on would call an
      // emptied function.
      return;
    }
  }
  // An earlier "missing" caption no longer applies here. On the other path atClick clears it
  // itself.
  clearNoteMissing(id);
  done(std::move(target));
}

}  // namespace klovi::app
