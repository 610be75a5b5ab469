// ForwardingNotes: a NotesAutomation that passes every call to a scripted
// store, so that a test can override one call (stop the process in it, or
// play Notes rewriting a body it stores).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "klovi/delivery/notes/scripted_notes_automation.h"

namespace klovi::delivery::testing {

// An override in a subclass can still pass its call on through store_, so overridden and forwarded
// calls meet in the same scripted state. Redeclaring just one of the two note() overloads hides
// the other for calls made through the subclass's own type; calls made through NotesAutomation
// still find both.
class ForwardingNotes : public NotesAutomation {
 public:
  explicit ForwardingNotes(std::shared_ptr<ScriptedNotesAutomation> store)
      : store_(std::move(store)) {}

  // Answered here without asking store_, the one call that is not forwarded, so whatever the store
  // would say has no effect.
  bool isAuthoritative() const override { return true; }
  [[nodiscard]] std::expected<NotesAccountRef, DeliveryError> resolveAccount(
      const std::optional<std::string>& id, const std::optional<std::string>& name) override {
    return store_->resolveAccount(id, name);
  }
  [[nodiscard]] std::expected<NotesFolderRef, DeliveryError> resolveFolder(
      const NotesAccountRef& account, const std::optional<std::string>& id,
      const std::optional<std::string>& name) override {
    return store_->resolveFolder(account, id, name);
  }
  [[nodiscard]] std::expected<NotesNoteRef, DeliveryError> createNote(
      const NotesFolderRef& folder, const std::string& title, const std::string& body) override {
    return store_->createNote(folder, title, body);
  }
  [[nodiscard]] std::expected<NotesNoteSnapshot, DeliveryError> note(
      const std::string& id) override {
    return store_->note(id);
  }
  [[nodiscard]] std::expected<NotesNoteRef, DeliveryError> setNoteBody(
      const std::string& id, const NotesCASToken& expecting, const std::string& body) override {
    return store_->setNoteBody(id, expecting, body);
  }
  [[nodiscard]] std::expected<std::vector<NotesNoteSnapshot>, DeliveryError> notes(
      const NotesFolderRef& folder, const std::string& text) override {
    return store_->notes(folder, text);
  }
  [[nodiscard]] std::expected<NotesNoteSnapshot, DeliveryError> note(
      const NotesFolderRef& folder, const std::string& title) override {
    return store_->note(folder, title);
  }

 protected:
  // Shared, so a test can keep its own pointer to the same store, and protected, so an override
  // can reach it. It must not be null: the forwarding calls use it unchecked.
  std::shared_ptr<ScriptedNotesAutomation> store_;
};

}  // namespace klovi::delivery::testing
