// NotesAutomation: the one seam through which Apple Notes is read and
// written. The Apple Notes connector never reaches Notes any other way: it is
// given an implementation at construction. HandoffNotesAutomation (here)
// refuses every call, for every process but the application;
// ScriptedNotesAutomation (scripted_notes_automation.h) is an in-memory store
// that follows a script of write outcomes.
//
// Every operation is synchronous and answers its value or a DeliveryError,
// never throws, and decides nothing about ownership, fences or verification.
// Failures are told apart by class alone: timeout (a write may still land),
// not_found (no item has that id), conflict (a compare-and-set refused;
// nothing written), permission (Notes cannot be automated from here).
//
// Threading: the connector calls one operation at a time from the thread
// that delivers; an implementation must not call back into it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/json.h"

namespace klovi::delivery {

// JSON form: {"id", "name"}, both required.
struct NotesAccountRef {
  std::string id;
  std::string name;

  [[nodiscard]] static std::expected<NotesAccountRef, DecodeFailure> decode(
      const ObjectReader& reader);
  void encode(ObjectWriter& writer) const;
  friend bool operator==(const NotesAccountRef&, const NotesAccountRef&) = default;
};

// JSON form: {"id", "name", "accountId", "shared"}, all required.
struct NotesFolderRef {
  std::string id;
  std::string name;
  std::string accountId;
  bool shared = false;

  [[nodiscard]] static std::expected<NotesFolderRef, DecodeFailure> decode(
      const ObjectReader& reader);
  void encode(ObjectWriter& writer) const;
  friend bool operator==(const NotesFolderRef&, const NotesFolderRef&) = default;
};

// One note without its body. JSON form: {"id", "storeUUID", "title",
// "folderId", "folderName", "accountId", "createdAt", "shared"}; "createdAt"
// (whole seconds since 1970) is written only when known and may be missing
// when read; every other key is required.
struct NotesNoteRef {
  std::string id;
  std::string storeUUID;
  std::string title;
  std::string folderId;
  std::string folderName;
  std::string accountId;
  std::optional<int64_t> createdAt;
  bool shared = false;

  [[nodiscard]] static std::expected<NotesNoteRef, DecodeFailure> decode(
      const ObjectReader& reader);
  void encode(ObjectWriter& writer) const;
  friend bool operator==(const NotesNoteRef&, const NotesNoteRef&) = default;
};

// What a compare-and-set write expects the note still to be.
struct NotesCASToken {
  int64_t modifiedAt = 0;
  std::string bodyDigest;  // settled digest of the body read

  friend bool operator==(const NotesCASToken&, const NotesCASToken&) = default;
};

// One note as read at one moment.
struct NotesNoteSnapshot {
  NotesNoteRef ref;
  std::string bodyHTML;
  int64_t modifiedAt = 0;  // whole seconds since 1970

  // The snapshot's modification time and the settled digest of its body: two
  // reads that differ only in what settling erases give equal tokens.
  NotesCASToken casToken() const;

  friend bool operator==(const NotesNoteSnapshot&, const NotesNoteSnapshot&) = default;
};

class NotesAutomation {
 public:
  virtual ~NotesAutomation() = default;

  // Whether an absence this implementation reports is evidence.
  virtual bool isAuthoritative() const = 0;
  // The one account with `id` when given, else the one named `name`.
  [[nodiscard]] virtual std::expected<NotesAccountRef, DeliveryError> resolveAccount(
      const std::optional<std::string>& id, const std::optional<std::string>& name) = 0;
  // The one folder of `account` with `id`, else named `name`.
  [[nodiscard]] virtual std::expected<NotesFolderRef, DeliveryError> resolveFolder(
      const NotesAccountRef& account, const std::optional<std::string>& id,
      const std::optional<std::string>& name) = 0;
  [[nodiscard]] virtual std::expected<NotesNoteRef, DeliveryError> createNote(
      const NotesFolderRef& folder, const std::string& title, const std::string& bodyHTML) = 0;
  // not_found (not retryable) when no note has `id`.
  [[nodiscard]] virtual std::expected<NotesNoteSnapshot, DeliveryError> note(
      const std::string& id) = 0;
  // Replaces the whole body only while the note still matches `expecting`;
  // otherwise conflict (retryable) and nothing written.
  [[nodiscard]] virtual std::expected<NotesNoteRef, DeliveryError> setNoteBody(
      const std::string& id, const NotesCASToken& expecting, const std::string& bodyHTML) = 0;
  // Every note of the folder whose stored body contains `text` (exact,
  // case-sensitive); possibly empty.
  [[nodiscard]] virtual std::expected<std::vector<NotesNoteSnapshot>, DeliveryError> notes(
      const NotesFolderRef& folder, const std::string& text) = 0;
  [[nodiscard]] virtual std::expected<NotesNoteSnapshot, DeliveryError> note(
      const NotesFolderRef& folder, const std::string& title) = 0;
};

// The automation of every process but the application: not authoritative,
// and every operation fails with handoffFailure(). Stateless.
class HandoffNotesAutomation final : public NotesAutomation {
 public:
  static constexpr std::string_view message =
      "Apple Notes delivery runs inside the Klovi app \u2014 open Klovi to finish it";
  // What the connector's failure fallback answers for the hand-off failure.
  static constexpr std::string_view fallbackValue = "klovi_app";
  // Class permission, retryable, `message`.
  static DeliveryError handoffFailure();

  bool isAuthoritative() const override { return false; }
  [[nodiscard]] std::expected<NotesAccountRef, DeliveryError> resolveAccount(
      const std::optional<std::string>&, const std::optional<std::string>&) override;
  [[nodiscard]] std::expected<NotesFolderRef, DeliveryError> resolveFolder(
      const NotesAccountRef&, const std::optional<std::string>&,
      const std::optional<std::string>&) override;
  [[nodiscard]] std::expected<NotesNoteRef, DeliveryError> createNote(const NotesFolderRef&,
                                                                      const std::string&,
                                                                      const std::string&) override;
  [[nodiscard]] std::expected<NotesNoteSnapshot, DeliveryError> note(const std::string&) override;
  [[nodiscard]] std::expected<NotesNoteRef, DeliveryError> setNoteBody(const std::string&,
                                                                       const NotesCASToken&,
                                                                       const std::string&) override;
  [[nodiscard]] std::expected<std::vector<NotesNoteSnapshot>, DeliveryError> notes(
      const NotesFolderRef&, const std::string&) override;
  [[nodiscard]] std::expected<NotesNoteSnapshot, DeliveryError> note(const NotesFolderRef&,
                                                                     const std::string&) override;
};

}  // namespace klovi::delivery
