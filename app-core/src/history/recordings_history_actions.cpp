// The row actions of RecordingsHistoryModel.
#include <signal.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "history/recordings_history_model_tasks.h"
#include "klovi/app/history/history_derived.h"
#include "klovi/app/history/kept_recording_actions.h"
#include "klovi/app/history/recordings_history_model.h"
#include "klovi/library/pipeline_inflight_reader.h"

namespace klovi::app {
namespace {

namespace Kept = klovi::app::KeptQuickNoteAudio;
using Activity = klovi::app::HistoryRowActivity;
using Outcome = klovi::app::HistoryActions::ResummarizeOutcome;

}  // namespace

// Does nothing while another action or a split runs on the same entry, as either may still need
// the audio.
void RecordingsHistoryModel::deleteAudio(const Entry& entry) {
  if (activities_.isRunning(entry.id())) return;
  if (shared_.splits.isRunning(entry.id())) return;
  inBackground<bool>([actions = actions_, entry] { return actions->deleteAudio(entry); },
                     // Whether it removed anything shows in the ledger's next read.
                     [this](bool) { store_.refreshLedger(); });
}

// Renames the folder first, so the row can go at once, and leaves the slow removal to the
// background. A failure in either step ends in a caption on the row and a refresh from disk.
void RecordingsHistoryModel::deleteKept(const Entry& entry, const IsImporting& isImporting) {
  if (!entry.kept) return;
  const Kept::Item item = *entry.kept;
  const std::string id = entry.id();
  const auto current =
      std::find_if(rows_.begin(), rows_.end(), [&](const Entry& row) { return row.id() == id; });
  // The click may come from an outdated row. The id is built from the folder's last component
  // alone, so the directory is compared too: equal names under two parents share an id.
  if (current == rows_.end() || !current->kept || current->kept->directory != item.directory) {
    return;
  }
  // A recording being imported must keep its file. An empty isImporting skips this test.
  if (item.audio && isImporting && isImporting(*item.audio)) return;
  clearKeptActionFailed(id);

  const auto setAside = Kept::setAsideForDelete(fs(), item);
  if (!setAside) {
    // The failure is shown just when something still lies at the path. If the folder is already
    // gone, the refresh drops the row and there is nothing to report.
    if (fs().lstat(item.directory)) {
      keptActionFailed_[id] = std::string(Kept::deleteFailedCaption);
      emit stateChanged();
    }
    store_.refresh();
    return;
  }
  // Takes the item out of the list in memory, so the row disappears before the next scan.
  std::erase_if(kept_, [&](const Kept::Item& k) { return k.directory == item.directory; });
  remerge();

  platform::FileSystem* fs = &shared_.sys.fs;
  // The work holds copies of the path and item and a plain pointer to the file system, so it does
  // not reach into the model from the background.
  inBackground<bool>([fs, path = *setAside, item] { return Kept::finishDelete(*fs, path, item); },
                     [this, id, path = *setAside](bool removed) {
                       if (!removed) {
                         // Still hidden when it could not be moved back:
                         // the next kept list removes it again.
                         if (const auto status = this->fs().lstat(path)) {
                           failedSetAside_.insert({status->device, status->inode});
                         }
                         keptActionFailed_[id] = std::string(Kept::deleteFailedCaption);
                         emit stateChanged();
                       }
                       store_.refresh();
                     });
}

void RecordingsHistoryModel::retry(const Entry& entry, const std::optional<std::string>& vault) {
  runRetry(entry, vault, [](bool) {});
}

// Calls done with false when the retry was refused before it began, and with true once it came to
// an end, a failure included. retryNext waits for that call to go on, so a new return path here
// must make it too.
void RecordingsHistoryModel::runRetry(const Entry& entry, const std::optional<std::string>& vault,
                                      std::function<void(bool)> done) {
  const std::string id = entry.id();
  const bool imported = entry.source() == library::HistorySource::importText ||
                        entry.source() == library::HistorySource::importAudio;
  // An import may be retried without audio; a recording needs an audio path.
  if (activities_.isRunning(id) || (!imported && (!entry.audio() || entry.audio()->empty()))) {
    done(false);
    return;
  }
  const auto found = klovi::app::HistoryDerived::summaryRetrySidecar(
      fs(), entry.audio(), entry.source(), id, env_.stateDir);
  if (!found) {
    summaryRetryFailed_.record(
        id, klovi::app::SummaryRetryOutcome::failed(klovi::app::SummaryRetryFailure::unavailable));
    emit stateChanged();
    done(true);
    return;
  }
  const std::string sidecar = *found;

  // Claims the note, runs the script and records its outcome; `note` is
  // the moved note's new place, when it had to be found.
  auto run = [this, id, sidecar, done](std::optional<std::string> note,
                                       std::optional<std::string> lockKey) {
    // The note is claimed before the activity begins, and the claim is given back if the activity
    // is refused. Leaving it held would block later work on the same note.
    if (lockKey && !shared_.guard.begin(id, *lockKey)) {
      summaryRetryFailed_.record(
          id, klovi::app::SummaryRetryOutcome::failed(klovi::app::SummaryRetryFailure::noteBusy));
      emit stateChanged();
      done(true);
      return;
    }
    if (!beginActivity(Activity::retryingSummary, id)) {
      if (lockKey) shared_.guard.end(id, *lockKey);
      done(false);
      return;
    }
    summaryRetryFailed_.begin(id);
    emit stateChanged();
    // The claim is released even when the model is gone by the end.
    klovi::app::ResummarizeGuard* guard = &shared_.guard;
    auto release = std::make_shared<std::optional<std::string>>(lockKey);
    inBackground<klovi::app::SummaryRetryOutcome>(
        [actions = actions_, sidecar, note, guard, release, id] {
          auto outcome = actions->retrySummary(sidecar, note);
          if (*release) {
            // Queued to the application object rather than to this, so the guard is changed on the
            // main thread. It is held by plain pointer and must outlive the model.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [guard, id, key = **release] { guard->end(id, key); },
                Qt::QueuedConnection);
          }
          return outcome;
        },
        [this, id, done](klovi::app::SummaryRetryOutcome outcome) {
          endActivity(id);
          summaryRetryFailed_.record(id, outcome);
          emit stateChanged();
          store_.refreshLedger();
          done(true);
        });
  };

  const auto moved = movedNoteOf(entry, vault);
  const auto& target = entry.target();
  // An empty target becomes no key at all, and run then goes ahead without a claim.
  const std::optional<std::string> targetKey =
      target && !target->empty() ? target : std::optional<std::string>();
  // Without a moved note the script runs straight away, with no note path and the recorded target
  // as the lock key.
  if (!moved) {
    run(std::nullopt, targetKey);
    return;
  }
  summaryRetryFailed_.begin(id);
  emit stateChanged();
  std::optional<library::DeliveryJoin> join;
  // The join is copied, so the background search can read it without going back to the model's
  // data.
  if (const auto* j = joinOf(id)) join = *j;
  atClick<std::optional<std::string>>(
      entry, vault,
      [actions = actions_, entry, join, vault](const std::optional<std::string>& movedPath) {
        return actions->noteAtClick(entry, join ? &*join : nullptr, vault, movedPath);
      },
      [run, targetKey, done](std::optional<std::optional<std::string>> resolved) {
        // The outer optional is empty when the search ended without an answer to act on: no script
        // runs, yet done gets true. An empty inner one means no new place, so the recorded target
        // is locked; otherwise the found path serves as both note and key.
        if (!resolved) {
          done(true);
          return;
        }
        run(*resolved, *resolved ? *resolved : targetKey);
      });
}

// One batch runs at a time. The candidates are chosen once, leaving the choice to rule out entries
// with an activity, and their number stays the total: three candidates start at 0 of 3.
void RecordingsHistoryModel::retryAllFailed(const std::vector<Entry>& offered,
                                            const std::optional<std::string>& vault) {
  if (retryAllProgress_) return;
  auto candidates = std::make_shared<std::vector<Entry>>(
      klovi::app::SummaryRetryBatch::candidates(offered, activities_.entryIds()));
  if (candidates->empty()) return;
  retryAllProgress_ =
      klovi::app::SummaryRetryBatchProgress{0, static_cast<int>(candidates->size())};
  emit stateChanged();
  retryNext(std::move(candidates), 0, vault);
}

// Runs the candidates one after another, each started by the end of the one before. Past the last
// index the progress is cleared, which also allows a new batch.
void RecordingsHistoryModel::retryNext(std::shared_ptr<std::vector<Entry>> candidates,
                                       std::size_t next, std::optional<std::string> vault) {
  if (next >= candidates->size()) {
    retryAllProgress_.reset();
    emit stateChanged();
    return;
  }
  QPointer<RecordingsHistoryModel> self(this);
  const Entry entry = (*candidates)[next];
  runRetry(entry, vault, [self, candidates, next, vault](bool ran) {
    if (self.isNull()) return;
    // A refused candidate is passed over without being counted: if the second of three is refused,
    // the batch ends at 2 of 3.
    if (ran && self->retryAllProgress_) {
      ++self->retryAllProgress_->completed;
      emit self->stateChanged();
    }
    // The next candidate starts on a later turn, so a run that answered at
    // once never grows the stack.
    QMetaObject::invokeMethod(
        self.data(),
        [self, candidates, next, vault] {
          if (!self.isNull()) self->retryNext(candidates, next + 1, vault);
        },
        Qt::QueuedConnection);
  });
}

// Asks a running recording to end. True means the signal was sent, not that the process has
// stopped; the refresh shows what came of it.
bool RecordingsHistoryModel::stopRun(const Entry& entry) {
  if (shared_.processes == nullptr || !entry.progress || entry.progress->pid <= 0 ||
      entry.source() != library::HistorySource::recording) {
    return false;
  }
  // The run may have ended and its process id gone to another program since
  // the row was read: only the status file the run keeps now may name it.
  const std::string status =
      library::PipelineInflightReader::directory(env_.stateDir) + "/" + entry.id() + ".status";
  const auto file = library::PipelineInflightReader::keyValuesAndIdentity(fs(), status);
  const std::string pid = std::to_string(entry.progress->pid);
  // The pid is compared as text with its plain decimal form, so a missing field or a different
  // spelling refuses the stop.
  if (!file || !file->fields.contains("pid") || file->fields.at("pid") != pid) return false;
  // The start time goes to signal along with the pid, because a number alone does not tell a
  // process from a later one that got the same number.
  const auto startedAt = shared_.processes->startedAt(entry.progress->pid);
  if (!startedAt) return false;
  if (!shared_.processes->signal(entry.progress->pid, *startedAt, SIGTERM)) return false;
  store_.refresh();
  return true;
}

// Retries by one of two routes, the in-app hand-off or the command line program, and both end in
// finish. The entry's earlier failure mark is cleared first, so it returns just if this attempt
// fails as well.
void RecordingsHistoryModel::retryDelivery(const Entry& entry) {
  const std::string id = entry.id();
  const auto* join = joinOf(id);
  if (join == nullptr) return;
  if (!beginActivity(Activity::retryingDelivery, id)) return;
  retryFailedIds_.erase(id);
  emit stateChanged();
  const auto chain = klovi::app::DeliveryRetryChain::from(*join, notionEnabled());
  auto finish = [this, id](klovi::app::DeliveryRetry::Outcome outcome) {
    endActivity(id);
    if (outcome.didNotComplete()) {
      retryFailedIds_.insert(id);
      emit stateChanged();
    }
    store_.refreshLedger();
  };
  // The hook of the in-app drain runs here, on the main thread, and
  // returns at once; only the delivery program's retry blocks.
  if (const auto handed = deliveryRetry_.handOff(chain)) {
    // The outcome is already known, but finish is queued so it runs on a later turn, not inside
    // this call. With this as context it is dropped if the model is destroyed first.
    QMetaObject::invokeMethod(
        this, [finish, outcome = *handed] { finish(outcome); }, Qt::QueuedConnection);
    return;
  }
  inBackground<klovi::app::DeliveryRetry::Outcome>(
      [actions = actions_, chain] {
        return klovi::app::DeliveryRetry::Outcome::commandLine(
            actions->retryDelivery(chain.receiptId));
      },
      finish);
}

// May run in two passes. If the note's file is not where the target says, a background search
// looks for it and calls this method again with the result as found, which skips the lookup.
// Claiming the note and running the script belong to the last pass.
void RecordingsHistoryModel::resummarize(
    const Entry& entry, const std::optional<std::string>& vault, const std::string& instructions,
    const std::optional<std::string>& templateId,
    const std::optional<klovi::app::ResummarizeTarget>& found) {
  const std::string id = entry.id();
  if (activities_.isRunning(id)) return;
  std::optional<klovi::app::ResummarizeTarget> target = found;
  if (!target) {
    target = klovi::app::HistoryDerived::resummarizeTarget(
        fs(), joinOf(id), entry.target(), vault, entry.audio(), entry.summaryStatus(),
        entry.source(), env_.stateDir, notionEnabled());
    if (!target) {
      resummarizeFailed_[id] = Outcome::unavailable;
      emit stateChanged();
      return;
    }
    if (const auto* file = std::get_if<klovi::app::ResummarizeTarget::File>(&target->note);
        file != nullptr && !klovi::app::HistoryDerived::fileExists(fs(), file->path)) {
      // The search has its own activity, so a second click on the entry is refused while it runs.
      if (!beginActivity(Activity::findingNote, id)) return;
      noteMissing_.erase(id);
      resummarizeFailed_.erase(id);
      emit stateChanged();
      std::optional<library::DeliveryJoin> join;
      if (const auto* j = joinOf(id)) join = *j;
      inBackground<klovi::app::NoteAtClick<klovi::app::ResummarizeTarget>>(
          [actions = actions_, entry, join, vault, moved = file->path] {
            return actions->targetToResummarize(entry, join ? &*join : nullptr, vault, moved);
          },
          [this, entry, vault, instructions, templateId,
           id](klovi::app::NoteAtClick<klovi::app::ResummarizeTarget> answer) {
            // The activity must end before the ready case calls resummarize, which returns at once
            // while the entry has one running.
            endActivity(id);
            using Kind = klovi::app::NoteAtClick<klovi::app::ResummarizeTarget>::Kind;
            switch (answer.kind) {
              case Kind::missing:
                noteMissing_[id] = answer.miss;
                emit stateChanged();
                return;
              case Kind::unavailable:
                resummarizeFailed_[id] = Outcome::unavailable;
                emit stateChanged();
                return;
              case Kind::ready:
                resummarize(entry, vault, instructions, templateId, answer.value);
                return;
            }
          });
      return;
    }
  }

  // The guard claims the note by this key, while activities are tracked by entry id. Both are
  // needed: the id alone would not show that another entry is working on the same note.
  const std::string lockKey = target->lockKey();
  if (!shared_.guard.begin(id, lockKey)) {
    resummarizeFailed_[id] = Outcome::unavailable;
    emit stateChanged();
    return;
  }
  if (!beginActivity(Activity::resummarizing, id)) {
    // Gives the claim back, since no background work will start that could release it.
    shared_.guard.end(id, lockKey);
    return;
  }
  noteMissing_.erase(id);
  resummarizeFailed_.erase(id);
  emit stateChanged();
  const auto marker = klovi::app::HistoryDerived::ledgerMarker(id);
  klovi::app::ResummarizeGuard* guard = &shared_.guard;
  inBackground<Outcome>(
      [actions = actions_, target = *target, marker, instructions, templateId, guard, id, lockKey] {
        const Outcome outcome = actions->resummarize(target, marker, instructions, templateId);
        // Released on the main thread whether or not the model still exists.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [guard, id, lockKey] { guard->end(id, lockKey); },
            Qt::QueuedConnection);
        return outcome;
      },
      [this, id](Outcome outcome) {
        endActivity(id);
        // Outcomes other than patched are kept for the row to show, even those where the new
        // summary did reach the note. The ledger is read again in either case.
        if (outcome != Outcome::patched) {
          resummarizeFailed_[id] = outcome;
          emit stateChanged();
        }
        store_.refreshLedger();
      });
}

// Works out the split target again from the current ledger, because the choice may have been made
// on older data. The registry in shared_ then runs the split, so it is not tied to the life of
// this model.
void RecordingsHistoryModel::split(const Entry& entry, const klovi::app::SplitTarget& target,
                                   const std::optional<std::string>& vault,
                                   const std::vector<double>& cutTimes, bool archiveOriginal) {
  const std::string id = entry.id();
  const auto ledgerEntry = std::find_if(entries().begin(), entries().end(),
                                        [&](const Entry& e) { return e.id() == id; });
  std::optional<klovi::app::SplitTarget> fresh;
  if (ledgerEntry != entries().end()) {
    std::optional<std::string> note;
    // The source note chosen earlier is passed on when the destination is a vault; other
    // destinations leave it empty.
    if (const auto* destination =
            std::get_if<klovi::app::SplitDestination::Vault>(&target.destination.value)) {
      note = destination->sourceNote;
    }
    fresh = klovi::app::HistoryDerived::splitTarget(
        fs(), *ledgerEntry, joinOf(id), vault,
        klovi::app::HistoryDerived::noteFilesInUse(fs(), entries(), deliveries(), vault, id), note,
        env_.home);
  }
  // If the entry has left the ledger, the earlier target is passed on, but stillOffered is then
  // false and tells the registry so.
  const klovi::app::SplitTarget& toRun = fresh ? *fresh : target;
  // The archive choice is weighed against both targets, since it was made for the earlier one.
  const bool archive =
      klovi::app::HistoryDerived::archiveStillChosen(archiveOriginal, target, fresh);
  const bool stillOffered =
      fresh.has_value() && klovi::app::HistoryDerived::splitStillOffered(id, entries());
  QPointer<RecordingsHistoryModel> self(this);
  // Its progress and failure are read from the registry by the row.
  (void)shared_.splits.start(id, toRun, cutTimes, archive, stillOffered, actions_, shared_.guard,
                             [self] {
                               // The registry can outlast the model, so the pointer is tested
                               // before the ledger is refreshed.
                               if (!self.isNull()) self->store_.refreshLedger();
                             });
}

}  // namespace klovi::app
