// ScriptedNotesAutomation: an in-memory Apple Notes store whose writes end
// as a script of steps says: applied, timed out, applied yet timed out, a
// conflict, a refused permission or the note gone. It lets the Apple Notes
// connector (compare-and-set, read-back and fence included) run where no
// Notes exists, and records every write it was asked for. Nothing persists.
//
// Each write takes the next step; once the script is used up its last step
// repeats. The clock is logical: it counts creates and compare-and-set
// writes that passed, never wall time.
//
// Threading: no lock; one caller at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/delivery/notes/notes_automation.h"

namespace klovi::delivery {

class ScriptedNotesAutomation final : public NotesAutomation {
 public:
  enum class Step { ok, timeout, timeoutApplied, conflict, denied, notFound };
  // "ok", "timeout", "timeout-applied", "conflict", "denied", "not-found",
  // trimmed of spaces and tabs, exact lower case; anything else: none.
  static std::optional<Step> parseStep(std::string_view text);

  struct StoredNote {
    NotesNoteRef ref;
    std::string body;
    int64_t modifiedAt = 0;
  };

  static constexpr std::string_view storeUUID = "11111111-2222-3333-4444-555555555555";

  // An empty script is [ok].
  explicit ScriptedNotesAutomation(std::vector<Step> script = {},
                                   std::vector<NotesAccountRef> accounts = {},
                                   std::vector<NotesFolderRef> folders = {},
                                   std::vector<StoredNote> notes = {}, int64_t clock = 0);

  // A note as if it existed already: takes no step, records nothing.
  void seed(const std::string& id, const std::string& title, const std::string& body,
            const std::string& folderId, const std::string& accountId, bool shared = false);
  // As if the user deleted, or moved, the note in Notes.
  void remove(const std::string& id);
  void move(const std::string& id, const std::string& folderId);
  std::optional<std::string> body(const std::string& id) const;
  size_t noteCount() const { return notes_.size(); }
  // One line per write asked for: "create:<folder id>:<title>", "setBody:<id>".
  const std::vector<std::string>& mutations() const { return mutations_; }
  int64_t clock() const { return clock_; }

  bool isAuthoritative() const override { return true; }
  [[nodiscard]] std::expected<NotesAccountRef, DeliveryError> resolveAccount(
      const std::optional<std::string>& id, const std::optional<std::string>& name) override;
  [[nodiscard]] std::expected<NotesFolderRef, DeliveryError> resolveFolder(
      const NotesAccountRef& account, const std::optional<std::string>& id,
      const std::optional<std::string>& name) override;
  [[nodiscard]] std::expected<NotesNoteRef, DeliveryError> createNote(
      const NotesFolderRef& folder, const std::string& title, const std::string& bodyHTML) override;
  [[nodiscard]] std::expected<NotesNoteSnapshot, DeliveryError> note(
      const std::string& id) override;
  [[nodiscard]] std::expected<NotesNoteRef, DeliveryError> setNoteBody(
      const std::string& id, const NotesCASToken& expecting, const std::string& bodyHTML) override;
  [[nodiscard]] std::expected<std::vector<NotesNoteSnapshot>, DeliveryError> notes(
      const NotesFolderRef& folder, const std::string& text) override;
  [[nodiscard]] std::expected<NotesNoteSnapshot, DeliveryError> note(
      const NotesFolderRef& folder, const std::string& title) override;

 private:
  Step nextStep();
  StoredNote* find(const std::string& id);
  std::vector<const StoredNote*> inFolder(const NotesFolderRef& folder) const;

  std::vector<Step> script_;
  size_t cursor_ = 0;
  std::vector<NotesAccountRef> accounts_;
  std::vector<NotesFolderRef> folders_;
  std::vector<StoredNote> notes_;
  int64_t clock_;
  std::vector<std::string> mutations_;
};

}  // namespace klovi::delivery
