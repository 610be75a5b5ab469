/*
 * Takes one destination save at a time from a step's staged choices to the destinations model, and
 * keeps the busy flag and the failure text that a view can show meanwhile. commit() captures a
 * draft, begin() claims the flag and run() hands the draft over; the model's callback then stores
 * any error text, frees the flag and reports the outcome. run() does not look at the flag itself,
 * so whoever calls it directly must first have had true from begin().
 */
#include "klovi/gui/destinations/destination_commit_controller.h"

#include <QPointer>
#include <utility>
#include <variant>

namespace klovi::gui::destinations {

namespace core = klovi::app;

void DestinationCommitController::clearMessage() {
  if (!message_) return;
  message_.reset();
  emit changed();
}

bool DestinationCommitController::begin() {
  if (committing_) return false;
  committing_ = true;
  message_.reset();
  emit changed();
  return true;
}

void DestinationCommitController::run(const core::DestinationDraft& draft,
                                      core::DestinationsModel& destinations,
                                      platform::Services& sys,
                                      std::shared_ptr<core::NotesFolderCheck> notesFolderCheck,
                                      std::function<void(bool)> done) {
  // The result may arrive after this controller is gone; the guarded pointer then drops it, and
  // done is not called either.
  QPointer<DestinationCommitController> self(this);
  destinations.commit(draft, sys, std::move(notesFolderCheck),
                      [self, done = std::move(done)](core::DestinationsModel::CommitResult result) {
                        if (!self) return;
                        if (!result) self->message_ = describe(result.error());
                        // The flag falls before the signal and done, so that both find an idle
                        // controller and done can start the next commit.
                        self->committing_ = false;
                        emit self->changed();
                        if (done) done(result.has_value());
                      });
}

bool DestinationCommitController::commit(const core::DestinationStep& step,
                                         core::DestinationsModel& destinations,
                                         platform::Services& sys,
                                         std::shared_ptr<core::NotesFolderCheck> notesFolderCheck,
                                         std::function<void(bool)> done) {
  auto draft = destinations.captureDraft(step);
  // The draft is tested first: with nothing to capture, the flag is not claimed and an earlier
  // message stays. After false, done is never called.
  if (!draft || !begin()) return false;
  run(*draft, destinations, sys, std::move(notesFolderCheck), std::move(done));
  return true;
}

std::string DestinationCommitController::describe(
    const std::variant<core::DestinationsModel::Refusal, core::DestinationStep::CommitError>&
        error) {
  std::string text;
  if (const auto* refusal = std::get_if<core::DestinationsModel::Refusal>(&error)) {
    text = std::string(core::DestinationsModel::describe(*refusal));
  } else {
    text = core::DestinationStep::userText(std::get<core::DestinationStep::CommitError>(error));
  }
  // A failure whose text comes back empty still gets words, since an empty message would tell the
  // user nothing.
  if (text.empty()) text = std::string(kCouldNotSave);
  return text;
}

void DestinationCommitController::clearWizardStepStaging(core::DestinationStep& step) {
  step.selectedKind.reset();
  step.vault.selectedVault.reset();
  step.selectedFolder.reset();
  step.folderMode = core::DestinationStep::FolderMode::create;
  step.filenamePattern = std::string(core::DestinationStep::kDefaultFilenamePattern);
  step.appendNoteName = std::string(core::DestinationStep::kDefaultAppendNote);
  step.notesSelection.reset();
  step.notionSelection.reset();
}

}  // namespace klovi::gui::destinations
