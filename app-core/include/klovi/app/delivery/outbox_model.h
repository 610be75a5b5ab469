// app::OutboxModel: the model behind the outbox section of the recordings
// screen. It mirrors the shared OutboxStore's latest snapshot (rows and
// load error), follows the Apple Notes access issue, keeps the per-row
// action state the screen shows (busy rows, rows whose last action failed,
// the last reroute outcome of each row) and runs the row actions: retry,
// deliver now, mark delivered, send to the current destination, reconnect
// Notion and open the Apple Notes access settings.
//
// Every action is given a row and acts on the listed row of the same id,
// never on the copy it was given; a row that is gone, or whose action is no
// longer offered, is left alone. Two actions never overlap on one row. An
// action that changes delivery state waits for a full read of the store that
// begins after it, so the row shows its new state before it stops being
// busy.
//
// Threading: created, used and destroyed on the main thread (the
// QCoreApplication's). The delivery program and the reroute run on worker
// threads of the model; destroying the model asks them to stop (the
// program is killed) and waits for them.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "klovi/app/delivery/delivery_reroute.h"
#include "klovi/app/delivery/delivery_retry.h"
#include "klovi/app/delivery/delivery_runs.h"
#include "klovi/app/delivery/outbox_row.h"
#include "klovi/app/delivery/outbox_store.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/notes/notes_access_issue.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

namespace internal {
class ThreadSet;
}

class NotesFolderCheck;

// What the outbox model acts through; the defaults are right for the
// application but for `actions` and `reroute`, which it must give.
struct OutboxModelCollaborators {
  // Runs the delivery program for retry, deliver and acknowledge (the
  // application's history actions).
  std::shared_ptr<const DeliveryRuns> actions = nullptr;
  // Hands a chain to the in-application drain (its manual retry); absent:
  // every retry runs the delivery program.
  DeliveryRetry::App notesRetry = {};
  // Asks the Notion destination setup to reconnect a profile.
  std::function<void(const std::string& profileId)> notionReconnect = {};
  // Opens the Apple Notes access settings.
  std::function<void()> openNotesAccess = {};
  // One reroute (artifact id, receipt id, old profile id, confirmed target
  // id); blocks, called on a worker thread.
  std::function<DeliveryReroute::Outcome(const std::string&, const std::string&, const std::string&,
                                         const std::string&)>
      reroute = {};
};

class OutboxModel : public QObject {
  Q_OBJECT

 public:
  using Collaborators = OutboxModelCollaborators;

  // Follows `store` (which the model neither activates nor deactivates),
  // taking its current snapshot at once. `fs` reaches the drain's cadence
  // file. Requires: store and fs outlive the model; collaborators.actions
  // and collaborators.reroute are set.
  OutboxModel(AppEnvironment env, OutboxStore& store, platform::FileSystem& fs,
              Collaborators collaborators, QObject* parent = nullptr);
  ~OutboxModel() override;

  const std::vector<OutboxRow>& rows() const { return rows_; }
  // Where the model's rows live: their log is in its state folder.
  const AppEnvironment& env() const { return env_; }
  const std::optional<std::string>& loadError() const { return loadError_; }
  const std::set<std::string>& busyIds() const { return busyIds_; }
  const std::set<std::string>& actionFailedIds() const { return actionFailedIds_; }
  const std::map<std::string, DeliveryReroute::Outcome>& rerouteOutcomes() const {
    return rerouteOutcomes_;
  }
  const std::optional<NotesAccessIssue>& notesAccess() const { return notesAccess_; }
  // The list was read, is not empty, and the drain is delivering every row
  // of it right now: nothing needs the user.
  bool isCalm() const;

  // The current access issue; an equal value changes nothing.
  void setNotesAccess(std::optional<NotesAccessIssue> issue);
  // Follows the folder check's access issue (the current one at once) for
  // as long as both live.
  void followAccess(NotesFolderCheck& check);

  // A full read of the store; `done` runs once it has ended.
  void refresh(std::function<void()> done);
  // A full read, without waiting.
  void revalidate();

  // `done` (optional) runs on the main thread when the action has ended,
  // also when it did nothing.
  void retry(const OutboxRow& row, std::function<void()> done = {});
  void deliver(const OutboxRow& row, std::function<void()> done = {});
  void ack(const OutboxRow& row, std::function<void()> done = {});
  void reroute(const OutboxRow& row, std::function<void()> done = {});
  // Immediate; no bookkeeping.
  void reconnectNotion(const OutboxRow& row);
  void openNotesAccess(const OutboxRow& row);

 signals:
  void rowsChanged();
  void loadErrorChanged();
  void busyIdsChanged();
  void actionFailedIdsChanged();
  void rerouteOutcomesChanged();
  void notesAccessChanged();

 private:
  // Blocking work of an action, on a worker thread; its success.
  using Work = std::function<bool(std::stop_token)>;

  const OutboxRow* current(const OutboxRow& row) const;
  void apply(const OutboxSnapshot& snapshot);
  void pruneActionState();
  void perform(const std::string& id, Work work, std::function<void()> done);
  void finish(const std::string& id, bool ok, std::function<void()> done);
  void setBusy(const std::string& id, bool busy);
  void markFailed(const std::string& id, bool failed);
  // Runs `work` on a worker thread and `then` with its result on the main
  // thread, unless the model is gone by then.
  template <typename Result>
  void inBackground(std::function<Result(std::stop_token)> work, std::function<void(Result)> then);

  AppEnvironment env_;
  OutboxStore& store_;
  platform::FileSystem& fs_;
  Collaborators collaborators_;
  DeliveryRetry retry_;
  std::vector<OutboxRow> rows_;
  std::optional<std::string> loadError_;
  std::set<std::string> busyIds_;
  std::set<std::string> actionFailedIds_;
  std::map<std::string, DeliveryReroute::Outcome> rerouteOutcomes_;
  std::optional<NotesAccessIssue> notesAccess_;
  std::stop_source stop_;
  std::unique_ptr<internal::ThreadSet> workers_;
};

}  // namespace klovi::app
