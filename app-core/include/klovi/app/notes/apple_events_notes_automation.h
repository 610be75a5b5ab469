// app::AppleEventsNotesAutomation: the Notes automation that really talks
// to Notes: each operation is one bridge handler call (setNoteBody two)
// through an AppleEventExecutor, its reply decoded strictly, and every
// fault mapped to a DeliveryError by one table. Authoritative: its answers
// come from the Notes store itself.
//
// Usable wherever the scripted automation is (the Apple Notes connector
// takes either).
//
// Threading: as the executor's; every call blocks until it answers.
// Never call it on the process's first thread (the executor refuses).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "klovi/app/notes/apple_event_executor.h"
#include "klovi/app/notes/notes_choices.h"
#include "klovi/delivery/notes/notes_automation.h"

namespace klovi::app {

class AppleEventsNotesAutomation final : public delivery::NotesAutomation {
 public:
  explicit AppleEventsNotesAutomation(std::shared_ptr<AppleEventExecutor> executor);

  bool isAuthoritative() const override { return true; }
  [[nodiscard]] std::expected<delivery::NotesAccountRef, delivery::DeliveryError> resolveAccount(
      const std::optional<std::string>& id, const std::optional<std::string>& name) override;
  [[nodiscard]] std::expected<delivery::NotesFolderRef, delivery::DeliveryError> resolveFolder(
      const delivery::NotesAccountRef& account, const std::optional<std::string>& id,
      const std::optional<std::string>& name) override;
  // The title is not sent: Notes takes it from the body's first line.
  [[nodiscard]] std::expected<delivery::NotesNoteRef, delivery::DeliveryError> createNote(
      const delivery::NotesFolderRef& folder, const std::string& title,
      const std::string& bodyHTML) override;
  [[nodiscard]] std::expected<delivery::NotesNoteSnapshot, delivery::DeliveryError> note(
      const std::string& id) override;
  [[nodiscard]] std::expected<delivery::NotesNoteRef, delivery::DeliveryError> setNoteBody(
      const std::string& id, const delivery::NotesCASToken& expecting,
      const std::string& bodyHTML) override;
  [[nodiscard]] std::expected<std::vector<delivery::NotesNoteSnapshot>, delivery::DeliveryError>
  notes(const delivery::NotesFolderRef& folder, const std::string& text) override;
  [[nodiscard]] std::expected<delivery::NotesNoteSnapshot, delivery::DeliveryError> note(
      const delivery::NotesFolderRef& folder, const std::string& title) override;

  // Every account, in the order Notes lists them.
  [[nodiscard]] std::expected<std::vector<NotesAccountChoice>, delivery::DeliveryError>
  listAccounts();
  // Every folder of the account at any depth, each once, with its display
  // path. Config error (nothing sent) for an empty account id.
  [[nodiscard]] std::expected<std::vector<NotesFolderChoice>, delivery::DeliveryError> listFolders(
      const std::string& accountId);

  // Brings Notes forward showing the note or folder. An empty id is a
  // not_found error, and nothing is sent.
  [[nodiscard]] std::expected<void, delivery::DeliveryError> showNote(const std::string& id);
  [[nodiscard]] std::expected<void, delivery::DeliveryError> showFolder(const std::string& id);

  // The delivery error a fault of the action "while trying to <action>"
  // stands for.
  static delivery::DeliveryError deliveryError(const AppleEventFault& fault,
                                               std::string_view action);
  // "Apple Notes answered the <word> with something this version cannot
  // read; ..." (class other, not retryable).
  static delivery::DeliveryError unreadable(std::string_view answerWord);

 private:
  std::shared_ptr<AppleEventExecutor> executor_;
};

}  // namespace klovi::app
