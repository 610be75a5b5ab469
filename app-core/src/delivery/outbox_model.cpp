/*
 * Presents the outbox rows and carries out the user's actions on them. Rows come from the store's
 * snapshots through apply; the model adds its own state per row id: busy, failed and reroute
 * outcome. An action checks the row as listed now, and those that change a delivery mark it busy,
 * do the slow work on a worker thread and return to the main thread, where finish asks the store
 * for a new read before the row is released. Reconnecting Notion and opening Notes access only
 * pass on to a callback.
 */
#include "klovi/app/delivery/outbox_model.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>

#include "env/main_thread.h"
#include "env/thread_set.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/app/notes_drain/notes_drain_cadence.h"

namespace klovi::app {

OutboxModel::OutboxModel(AppEnvironment env, OutboxStore& store, platform::FileSystem& fs,
                         Collaborators collaborators, QObject* parent)
    : QObject(parent),
      env_(std::move(env)),
      store_(store),
      fs_(fs),
      collaborators_(std::move(collaborators)),
      retry_(collaborators_.actions, collaborators_.notesRetry),
      workers_(std::make_unique<internal::ThreadSet>()) {
  // A store that has already loaded fills the model at once, without signals; later snapshots
  // arrive through the connection below.
  if (const auto& snapshot = store_.snapshot()) {
    rows_ = snapshot->rows;
    loadError_ = snapshot->loadError;
  }
  connect(&store_, &OutboxStore::changed, this, [this] {
    if (const auto& snapshot = store_.snapshot()) apply(*snapshot);
  });
}

OutboxModel::~OutboxModel() {
  // A running program is killed; results queued to a model that is gone
  // are never delivered.
  stop_.request_stop();
  workers_.reset();
}

// An empty list is not calm, because all_of alone would be true for it, and neither is a list that
// failed to load.
bool OutboxModel::isCalm() const {
  return !loadError_ && !rows_.empty() &&
         std::ranges::all_of(rows_, [](const OutboxRow& row) { return row.isAwaitingDrain; });
}

void OutboxModel::setNotesAccess(std::optional<NotesAccessIssue> issue) {
  internal::requireMainThread("OutboxModel::setNotesAccess");
  if (issue == notesAccess_) return;
  notesAccess_ = issue;
  emit notesAccessChanged();
}

void OutboxModel::followAccess(NotesFolderCheck& check) {
  check.subscribeAccess(this,
                        [this](std::optional<NotesAccessIssue> issue) { setNotesAccess(issue); });
}

void OutboxModel::refresh(std::function<void()> done) { store_.refresh(std::move(done)); }

void OutboxModel::revalidate() { store_.revalidate(); }

// Finds the present version of a row the caller may have held for a while, so actions are judged
// by current facts. The pointer leads into rows_ and is good only until apply replaces the list. A
// row that has gone gives null, which the actions treat as a refusal.
const OutboxRow* OutboxModel::current(const OutboxRow& row) const {
  const std::string id = row.id();
  for (const OutboxRow& listed : rows_) {
    if (listed.id() == id) return &listed;
  }
  return nullptr;
}

void OutboxModel::apply(const OutboxSnapshot& snapshot) {
  // Unchanged values are not assigned, so nobody hears of a change that
  // did not happen.
  if (rows_ != snapshot.rows) {
    rows_ = snapshot.rows;
    emit rowsChanged();
  }
  if (loadError_ != snapshot.loadError) {
    loadError_ = snapshot.loadError;
    emit loadErrorChanged();
  }
  pruneActionState();
}

// Drops failed marks and reroute outcomes of rows no longer listed, so they do not show up again
// if the same id returns. busyIds_ is left alone, since finish clears it.
void OutboxModel::pruneActionState() {
  // While the list cannot be read no row's state is forgotten.
  if (loadError_) return;
  std::set<std::string> live;
  for (const OutboxRow& row : rows_) live.insert(row.id());
  std::set<std::string> failed;
  std::ranges::set_intersection(actionFailedIds_, live, std::inserter(failed, failed.end()));
  if (failed != actionFailedIds_) {
    actionFailedIds_ = std::move(failed);
    emit actionFailedIdsChanged();
  }
  if (std::erase_if(rerouteOutcomes_,
                    [&](const auto& entry) { return !live.contains(entry.first); }) > 0) {
    emit rerouteOutcomesChanged();
  }
}

void OutboxModel::setBusy(const std::string& id, bool busy) {
  // insert and erase tell whether the set really changed, so repeating a state sends no signal.
  const bool changed = busy ? busyIds_.insert(id).second : busyIds_.erase(id) > 0;
  if (changed) emit busyIdsChanged();
}

void OutboxModel::markFailed(const std::string& id, bool failed) {
  const bool changed = failed ? actionFailedIds_.insert(id).second : actionFailedIds_.erase(id) > 0;
  if (changed) emit actionFailedIdsChanged();
}

// Runs work on a worker and then on the main thread. work must not touch the model, which may go
// away meanwhile; then may capture this, because self is tested just before it runs. After a stop
// request neither then nor any done inside it is called. The shared pointer lets the queued
// function be copied and still move the result out.
template <typename Result>
void OutboxModel::inBackground(std::function<Result(std::stop_token)> work,
                               std::function<void(Result)> then) {
  QPointer<OutboxModel> self(this);
  workers_->start(
      [self, work = std::move(work), then = std::move(then), stop = stop_.get_token()]() mutable {
        auto result = std::make_shared<Result>(work(stop));
        if (stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, then = std::move(then), result] {
              if (!self.isNull()) then(std::move(*result));
            },
            Qt::QueuedConnection);
      });
}

// Shared path of deliver and ack: an old failure is cleared before the new attempt, and the
// worker's result decides whether it is set again.
void OutboxModel::perform(const std::string& id, Work work, std::function<void()> done) {
  setBusy(id, true);
  markFailed(id, false);
  inBackground<bool>(std::move(work), [this, id, done = std::move(done)](bool ok) mutable {
    finish(id, ok, std::move(done));
  });
}

// Last step of each background action and of a handed-over retry. The failure is recorded before
// the refresh, so it is in place when the row stops being busy.
void OutboxModel::finish(const std::string& id, bool ok, std::function<void()> done) {
  if (!ok) markFailed(id, true);
  QPointer<OutboxModel> self(this);
  // The row leaves "busy" only once a read that began after the action
  // shows its new state.
  store_.refresh([self, id, done = std::move(done)] {
    if (self.isNull()) return;
    // Runs after the store has read again, so a failure just marked on a row that has left the
    // list is removed before the busy state ends.
    self->pruneActionState();
    self->setBusy(id, false);
    if (done) done();
  });
}

// Tries the handover to the drain first and falls back to the command line on a worker. A refused
// retry still calls done, so the caller can end its own waiting state.
void OutboxModel::retry(const OutboxRow& row, std::function<void()> done) {
  internal::requireMainThread("OutboxModel::retry");
  const OutboxRow* listed = current(row);
  const auto chain = listed ? listed->retryChain() : std::nullopt;
  // The busy test keeps a second action off a row whose first one has not been confirmed by a new
  // read.
  if (!listed || !listed->retryAvailable() || !chain || busyIds_.contains(listed->id())) {
    if (done) done();
    return;
  }
  // Copied out because listed points into rows_, which a slot or a refresh set off below could
  // replace.
  const std::string id = listed->id();
  // A chain the drain delivers is handed over here, on the main thread,
  // and counts as done at once; its work shows in the cadence and journal.
  setBusy(id, true);
  markFailed(id, false);
  if (const auto handed = retry_.handOff(*chain)) {
    finish(id, !handed->didNotComplete(), std::move(done));
    return;
  }
  // The worker gets its own copy and so does not reach into the model from another thread.
  const DeliveryRetry retry = retry_;
  inBackground<bool>(
      [retry, chain = *chain](std::stop_token stop) {
        return !retry.retryOnCommandLine(chain, stop).didNotComplete();
      },
      [this, id, done = std::move(done)](bool ok) mutable { finish(id, ok, std::move(done)); });
}

void OutboxModel::deliver(const OutboxRow& row, std::function<void()> done) {
  internal::requireMainThread("OutboxModel::deliver");
  const OutboxRow* listed = current(row);
  if (!listed || !listed->deliverAvailable() || busyIds_.contains(listed->id())) {
    if (done) done();
    return;
  }
  perform(
      listed->id(),
      [actions = collaborators_.actions, artifactId = listed->artifactId](std::stop_token stop) {
        return actions->deliverSavedTranscript(artifactId, stop);
      },
      std::move(done));
}

void OutboxModel::ack(const OutboxRow& row, std::function<void()> done) {
  internal::requireMainThread("OutboxModel::ack");
  const OutboxRow* listed = current(row);
  // The receipt id is tested as well, because it is dereferenced for the worker below.
  if (!listed || !listed->ackAvailable() || !listed->receiptId || busyIds_.contains(listed->id())) {
    if (done) done();
    return;
  }
  perform(
      listed->id(),
      [actions = collaborators_.actions, receiptId = *listed->receiptId](std::stop_token stop) {
        return actions->ackDelivery(receiptId, stop);
      },
      std::move(done));
}

// Sends the saved artifact to the route now set for its kind. It needs a receipt, the old profile
// and a current route, as all three go into the action. The outcome is kept under the row's id and
// goes when that row leaves the list.
void OutboxModel::reroute(const OutboxRow& row, std::function<void()> done) {
  internal::requireMainThread("OutboxModel::reroute");
  const OutboxRow* listed = current(row);
  if (!listed || !listed->rerouteAvailable() || !listed->receiptId || !listed->profileId ||
      !listed->currentRoute || busyIds_.contains(listed->id())) {
    if (done) done();
    return;
  }
  const std::string id = listed->id();
  setBusy(id, true);
  markFailed(id, false);
  // The outcome of an earlier try is removed first, so it cannot be taken for the result of this
  // one.
  if (rerouteOutcomes_.erase(id) > 0) emit rerouteOutcomesChanged();
  // Everything the worker needs is copied from the row here, while listed is still good. Only fs
  // is a reference, and it must outlive the work.
  auto work = [action = collaborators_.reroute, &fs = fs_,
               cadencePath = env_.stateDir + "/" + std::string(NotesDrainCadence::kFileName),
               artifactId = listed->artifactId, receiptId = *listed->receiptId,
               from = *listed->profileId, target = listed->currentRoute->id](std::stop_token) {
    DeliveryReroute::Outcome outcome = action(artifactId, receiptId, from, target);
    // The old chain's cadence record is dropped only after success; a failed reroute leaves that
    // chain as it was.
    if (outcome.ok()) {
      // The old chain owes nothing now; a cadence record that cannot be
      // dropped only keeps a row the next read no longer lists.
      (void)NotesDrainCadence(fs, cadencePath).forget(artifactId, from);
    }
    return outcome;
  };
  inBackground<DeliveryReroute::Outcome>(
      std::move(work),
      [this, id, done = std::move(done)](DeliveryReroute::Outcome outcome) mutable {
        rerouteOutcomes_.insert_or_assign(id, std::move(outcome));
        emit rerouteOutcomesChanged();
        // True is passed even when the reroute failed: the stored outcome tells of that, and the
        // failed mark is left to the other actions.
        finish(id, true, std::move(done));
      });
}

// Sets no busy state, because the work is handed to the callback and no result comes back here.
void OutboxModel::reconnectNotion(const OutboxRow& row) {
  internal::requireMainThread("OutboxModel::reconnectNotion");
  const OutboxRow* listed = current(row);
  if (!listed || !listed->reconnectNotionAvailable() || !listed->profileId ||
      !collaborators_.notionReconnect) {
    return;
  }
  collaborators_.notionReconnect(*listed->profileId);
}

void OutboxModel::openNotesAccess(const OutboxRow& row) {
  internal::requireMainThread("OutboxModel::openNotesAccess");
  const OutboxRow* listed = current(row);
  // Judged against the latest access issue from setNotesAccess, so a button pressed after the
  // issue was cleared can be refused.
  if (!listed || !listed->openNotesAccessAvailable(notesAccess_) ||
      !collaborators_.openNotesAccess) {
    return;
  }
  collaborators_.openNotesAccess();
}

}  // namespace klovi::app
