// The list model's sends and deletes, the confirmation after a send, the
// auto-advance and the failure wording.
#include <expected>

#include "klovi/gui/quick_notes/quick_notes_list_model.h"
#include "klovi/platform/file_util.h"
#include "klovi/voice/quick_notes/inbox_selection.h"
#include "quick_notes/list_model_work.h"

namespace klovi::gui::quick_notes {

using voice::QuickNotesInboxError;
using voice::QuickNotesSelection;

namespace {

using PromoteResult = std::expected<voice::QuickNotePromotion, QuickNotesInboxError>;
using RemoveResult = std::expected<void, QuickNotesInboxError>;

}  // namespace

// Sends one note. The note is locked in `promotingIDs_` from here until finishPromote(), through
// the send, the reload and the check that it was recorded, so a second press cannot send it twice.
void QuickNotesListModel::promote(const Item& item) {
  if (isPromoteLocked(item) || !item.text || item.text->empty()) return;
  cancelAdvance();
  const std::string id = item.id.str();
  // The wording is fixed at the start, so a destination changed during the send does not alter its
  // failure message. remove() reads the same copy from `sendingDestinations_`.
  const Wording d = currentWording();
  promotingIDs_.insert(id);
  sendingDestinations_.insert_or_assign(id, d);
  errors_.erase(id);
  // Compared again before advancing, to see whether the user chose another note meanwhile.
  const int navigationAtSend = navigationGeneration_;
  emit stateChanged();
  offMain<PromoteResult>(
      [inbox = deps_.inbox, item] { return inbox->promote(item); },
      [this, id, d, navigationAtSend](PromoteResult result) {
        if (result) {
          errors_.erase(id);
          const voice::QuickNotePromotion promotion = *result;
          // A promotion that names no landing is done without counting as
          // this model's send.
          const bool landed = !promotion.target.empty();
          if (landed) {
            // Recorded before the reload, so isSent() is true at once and the note stays locked
            // even if the inbox has no record of the send.
            promotedThisSession_.insert(id);
            // Apple Notes and Notion are tested separately, each with its own set and chain map,
            // which send() later picks between.
            if (promotion.appleNotes) {
              sessionNotesSent_.insert(id);
              if (promotion.chainArtifactId)
                sessionNotesChains_.insert_or_assign(id, *promotion.chainArtifactId);
            }
            if (promotion.notion) {
              sessionNotionSent_.insert(id);
              if (promotion.chainArtifactId)
                sessionNotionChains_.insert_or_assign(id, *promotion.chainArtifactId);
            }
            emit rowsChanged();
          }
          emit stateChanged();
          // The advance looks for the next unsent note in `sections_`, so the reload comes first.
          // A promotion without a landing skips the confirmation and only releases the lock.
          reloadAndWait([this, id, landed, promotion, navigationAtSend] {
            if (!landed) return finishPromote(id);
            confirmPromoted(id, promotion, navigationAtSend, [this, id] { finishPromote(id); });
          });
          return;
        }
        const QuickNotesInboxError error = result.error();
        // Shown at once; the reload below may replace it with a more exact message.
        errors_[id] = friendly(error, Operation::send, d);
        emit stateChanged();
        reloadAndWait([this, id, error] {
          // Only the reloaded item can tell where an earlier send went. If the note is gone or has
          // no destination, the first message stays.
          if (error.kind == QuickNotesInboxError::Kind::alreadyPromoted) {
            // Worded for where the note really went, not where it would go.
            if (const auto reloaded = QuickNotesSelection::item(id, sections_)) {
              if (const auto went = sentDestination(*reloaded))
                errors_[id] = went->alreadySentMessage();
            }
          }
          finishPromote(id);
        });
      });
}

// Every path out of promote() that took the lock ends here. A note that landed remains locked
// through `promotedThisSession_`.
void QuickNotesListModel::finishPromote(const std::string& id) {
  promotingIDs_.erase(id);
  sendingDestinations_.erase(id);
  emit stateChanged();
}

// Asks the inbox whether the send was recorded. If it was, the advance is scheduled; if not, the
// note did land but may look unsent, so the error warns against a second copy. `done` runs either
// way.
void QuickNotesListModel::confirmPromoted(const std::string& id,
                                          voice::QuickNotePromotion promotion, int navigationAtSend,
                                          std::function<void()> done) {
  offMain<bool>([inbox = deps_.inbox, id] { return inbox->isPromoted(id); },
                [this, id, promotion, navigationAtSend, done](bool recorded) {
                  if (recorded) {
                    scheduleAdvance(id, navigationAtSend);
                  } else if (promotion.appleNotes) {
                    errors_[id] =
                        "Your note was saved to Apple Notes, but Klovi couldn't record that it "
                        "was sent, so it may still show here as not yet sent. Check Apple Notes "
                        "before sending it again so you don't end up with two copies.";
                  } else if (promotion.notion) {
                    errors_[id] =
                        "Saved to Notion, but Klovi may still show it as not sent. Check Notion "
                        "before sending again.";
                  } else {
                    const std::string place =
                        sendNaming_.kind() == Naming::Kind::folder ? "your folder" : "your vault";
                    errors_[id] = "Your note was copied to " + place +
                                  ", but Klovi couldn't record that it was sent, so it may still "
                                  "show here as not yet sent. Check " +
                                  place +
                                  " before sending it again so you don't end up with two copies.";
                  }
                  emit stateChanged();
                  done();
                });
}

// Moves on only if the model is started, the sent note is still selected and the user has not
// navigated since the send. Leaving the note and coming back counts as navigating: the id matches
// but the generation does not.
void QuickNotesListModel::scheduleAdvance(const std::string& id, int navigationAtSend) {
  if (!started_ || selectedID_ != id || navigationGeneration_ != navigationAtSend) return;
  cancelAdvance();
  pendingAdvance_ = deps_.clock->after(kAdvanceDelay, [this, id] {
    // Checked again when the delay ends, because a reload can move the selection through
    // selectAsModel(), which does not cancel the advance.
    if (selectedID_ != id) return;
    // The sections are read now, not when the delay began. With no unsent note left, the selection
    // stays.
    if (auto next = QuickNotesSelection::nextUnsent(id, sections_, promotedThisSession_))
      selectAsModel(std::move(next));
  });
}

// A note being sent is not deleted; the refusal names the destination that send began with.
// Otherwise the note is locked against sending and a second delete until the reload after the
// removal is applied.
void QuickNotesListModel::remove(const Item& item) {
  const std::string id = item.id.str();
  if (deletingIDs_.contains(id)) return;
  if (promotingIDs_.contains(id)) {
    const auto sending = sendingDestinations_.find(id);
    errors_[id] = (sending != sendingDestinations_.end() ? sending->second : currentWording())
                      .deleteWhileSendingMessage();
    emit stateChanged();
    return;
  }
  cancelAdvance();
  errors_.erase(id);
  deletingIDs_.insert(id);
  // Worked out while the note is still in the sections, since its place among its neighbours is
  // lost once it is removed.
  const auto fallback = QuickNotesSelection::selectionAfterRemoval(id, sections_);
  const int navigationAtDelete = navigationGeneration_;
  const Wording d = currentWording();
  emit stateChanged();
  offMain<RemoveResult>([inbox = deps_.inbox, item] { return inbox->remove(item); },
                        [this, id, fallback, navigationAtDelete, d](RemoveResult result) {
                          if (result) {
                            // A note the user chose during the delete is kept; the fallback
                            // applies only when the generation has not changed.
                            if (navigationGeneration_ == navigationAtDelete)
                              selectAsModel(fallback);
                          } else {
                            errors_[id] = friendly(result.error(), Operation::remove, d);
                            emit stateChanged();
                          }
                          // Runs after success and failure alike. Releasing the lock only now
                          // keeps a removed note from being sent while its row is still listed.
                          reloadAndWait([this, id] {
                            deletingIDs_.erase(id);
                            emit stateChanged();
                          });
                        });
}

// Turns an inbox error into the text shown for the note. Kinds with their own wording return
// inside the switch; those that break out share the ending, which is worded by `operation`. `d`
// supplies the destination's name for send messages.
std::string QuickNotesListModel::friendly(const QuickNotesInboxError& error, Operation operation,
                                          Wording d) {
  using Kind = QuickNotesInboxError::Kind;
  switch (error.kind) {
    // Only the file's name is shown: /notes/may.md appears as may.md.
    case Kind::deleteTargetAmbiguous:
      return "Couldn't pin down this note's line in " + platform::baseName(error.monthFile) +
             ", so nothing was deleted. Open the file to edit it directly.";
    case Kind::deleteEventNotRecorded:
      return "This note's line was removed from " + platform::baseName(error.monthFile) +
             ", but Klovi couldn't finish recording the change. It may still show here as "
             "unavailable rather than gone. Reopen this window to check.";
    case Kind::textUnavailable:
      return "This note's text couldn't be read from storage.";
    case Kind::promoteAlreadyInFlight:
      return d.alreadySendingMessage();
    case Kind::alreadyPromoted:
      return d.alreadySentMessage();
    case Kind::deleteAlreadyInFlight:
      return "This note is already being deleted.";
    case Kind::promoteFailed:
      if (error.promote) {
        using Cause = voice::QuickNotePromoteFailure::Cause;
        const voice::QuickNotePromoteFailure& failure = *error.promote;
        switch (failure.cause) {
          case Cause::connector:
            return d.sendFailedMessage(failure.message);
          case Cause::notAVaultMode:
            return d.chooseFileDestinationMessage();
          case Cause::pinnedNoteUnset:
            return "No pinned note is set. Pick one in the Quick Notes settings, or switch to a "
                   "daily or weekly note.";
          // Without a vault error this break leaves just the inner switch, so the failure's own
          // message is used below.
          case Cause::vault:
            if (failure.vaultError) return failure.vaultError->message(d);
            break;
        }
        return d.sendFailedMessage(failure.message);
      }
      break;
    case Kind::storeFailed:
      break;
  }
  // Reached by store failures and by a failed promotion that carries no details.
  const std::string description = error.store ? error.store->description() : std::string();
  if (operation == Operation::remove) return "Couldn't delete this note: " + description;
  return d.sendFailedMessage(description);
}

}  // namespace klovi::gui::quick_notes
