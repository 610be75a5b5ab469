#include "klovi/delivery/notes/notes_automation.h"

#include "klovi/delivery/notes/notes_html_renderer.h"
#include "klovi/platform/try.h"

namespace klovi::delivery {

std::expected<NotesAccountRef, DecodeFailure> NotesAccountRef::decode(const ObjectReader& reader) {
  NotesAccountRef out;
  out.id = KLOVI_TRY(reader.string("id"));
  out.name = KLOVI_TRY(reader.string("name"));
  return out;
}

void NotesAccountRef::encode(ObjectWriter& writer) const {
  writer.setString("id", id);
  writer.setString("name", name);
}

std::expected<NotesFolderRef, DecodeFailure> NotesFolderRef::decode(const ObjectReader& reader) {
  NotesFolderRef out;
  out.id = KLOVI_TRY(reader.string("id"));
  out.name = KLOVI_TRY(reader.string("name"));
  out.accountId = KLOVI_TRY(reader.string("accountId"));
  out.shared = KLOVI_TRY(reader.boolean("shared"));
  return out;
}

void NotesFolderRef::encode(ObjectWriter& writer) const {
  writer.setString("id", id);
  writer.setString("name", name);
  writer.setString("accountId", accountId);
  writer.setBool("shared", shared);
}

std::expected<NotesNoteRef, DecodeFailure> NotesNoteRef::decode(const ObjectReader& reader) {
  NotesNoteRef out;
  out.id = KLOVI_TRY(reader.string("id"));
  out.storeUUID = KLOVI_TRY(reader.string("storeUUID"));
  out.title = KLOVI_TRY(reader.string("title"));
  out.folderId = KLOVI_TRY(reader.string("folderId"));
  out.folderName = KLOVI_TRY(reader.string("folderName"));
  out.accountId = KLOVI_TRY(reader.string("accountId"));
  out.createdAt = KLOVI_TRY(reader.optionalInt64("createdAt"));
  out.shared = KLOVI_TRY(reader.boolean("shared"));
  return out;
}

void NotesNoteRef::encode(ObjectWriter& writer) const {
  writer.setString("id", id);
  writer.setString("storeUUID", storeUUID);
  writer.setString("title", title);
  writer.setString("folderId", folderId);
  writer.setString("folderName", folderName);
  writer.setString("accountId", accountId);
  writer.setOptionalInt("createdAt", createdAt);
  writer.setBool("shared", shared);
}

NotesCASToken NotesNoteSnapshot::casToken() const {
  return {modifiedAt, NotesHTMLRenderer::settledDigest(bodyHTML)};
}

DeliveryError HandoffNotesAutomation::handoffFailure() {
  return DeliveryError(DeliveryErrorClass::permission, message, true);
}

std::expected<NotesAccountRef, DeliveryError> HandoffNotesAutomation::resolveAccount(
    const std::optional<std::string>&, const std::optional<std::string>&) {
  return std::unexpected(handoffFailure());
}

std::expected<NotesFolderRef, DeliveryError> HandoffNotesAutomation::resolveFolder(
    const NotesAccountRef&, const std::optional<std::string>&, const std::optional<std::string>&) {
  return std::unexpected(handoffFailure());
}

std::expected<NotesNoteRef, DeliveryError> HandoffNotesAutomation::createNote(const NotesFolderRef&,
                                                                              const std::string&,
                                                                              const std::string&) {
  return std::unexpected(handoffFailure());
}

std::expected<NotesNoteSnapshot, DeliveryError> HandoffNotesAutomation::note(const std::string&) {
  return std::unexpected(handoffFailure());
}

std::expected<NotesNoteRef, DeliveryError> HandoffNotesAutomation::setNoteBody(const std::string&,
                                                                               const NotesCASToken&,
                                                                               const std::string&) {
  return std::unexpected(handoffFailure());
}

std::expected<std::vector<NotesNoteSnapshot>, DeliveryError> HandoffNotesAutomation::notes(
    const NotesFolderRef&, const std::string&) {
  return std::unexpected(handoffFailure());
}

std::expected<NotesNoteSnapshot, DeliveryError> HandoffNotesAutomation::note(const NotesFolderRef&,
                                                                             const std::string&) {
  return std::unexpected(handoffFailure());
}

}  // namespace klovi::delivery
