/*
 * Converts the account, folder and note references to and from records, and supplies an automation
 * that reports a handoff instead of acting. Each reference type has one field table that serves
 * both its decode and its encode, so the two directions stay in step. Separately, a note snapshot
 * derives the token that stands for the state it was read in. The HandoffNotesAutomation
 * operations here ignore their arguments and return one shared failure.
 */
#include "klovi/delivery/notes/notes_automation.h"

#include "core/record_fields.h"
#include "klovi/delivery/notes/notes_html_renderer.h"

namespace klovi::delivery {

namespace {

using internal::field;
using internal::RecordFields;

// The strings are the keys in the record: changing one changes what is read and written, while a
// C++ member can be renamed freely.
constexpr RecordFields kAccountFields{field("id", &NotesAccountRef::id),
                                      field("name", &NotesAccountRef::name)};

// The account id travels with the folder because locateNote compares a note with both the folder's
// id and its account.
constexpr RecordFields kFolderFields{
    field("id", &NotesFolderRef::id), field("name", &NotesFolderRef::name),
    field("accountId", &NotesFolderRef::accountId), field("shared", &NotesFolderRef::shared)};

// Body and modification time are absent here: they belong to NotesNoteSnapshot, which holds this
// reference beside them.
constexpr RecordFields kNoteFields{field("id", &NotesNoteRef::id),
                                   field("storeUUID", &NotesNoteRef::storeUUID),
                                   field("title", &NotesNoteRef::title),
                                   field("folderId", &NotesNoteRef::folderId),
                                   field("folderName", &NotesNoteRef::folderName),
                                   field("accountId", &NotesNoteRef::accountId),
                                   field("createdAt", &NotesNoteRef::createdAt),
                                   field("shared", &NotesNoteRef::shared)};

}  // namespace

std::expected<NotesAccountRef, DecodeFailure> NotesAccountRef::decode(const ObjectReader& reader) {
  return kAccountFields.decode(reader);
}

void NotesAccountRef::encode(ObjectWriter& writer) const { kAccountFields.encode(*this, writer); }

std::expected<NotesFolderRef, DecodeFailure> NotesFolderRef::decode(const ObjectReader& reader) {
  return kFolderFields.decode(reader);
}

void NotesFolderRef::encode(ObjectWriter& writer) const { kFolderFields.encode(*this, writer); }

std::expected<NotesNoteRef, DecodeFailure> NotesNoteRef::decode(const ObjectReader& reader) {
  return kNoteFields.decode(reader);
}

void NotesNoteRef::encode(ObjectWriter& writer) const { kNoteFields.encode(*this, writer); }

// Combines two signs of change, so an edit that alters the settled digest yields a different token
// even if the modification time stayed the same.
NotesCASToken NotesNoteSnapshot::casToken() const {
  return {modifiedAt, NotesHTMLRenderer::settledDigest(bodyHTML)};
}

// The last argument marks the failure as retryable, which lookFailed turns into unavailable rather
// than indeterminate.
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

// The class is permission and not notFound, so locateNote returns the failure at once and does not
// go on to search by marker.
std::expected<NotesNoteSnapshot, DeliveryError> HandoffNotesAutomation::note(const std::string&) {
  return std::unexpected(handoffFailure());
}

std::expected<NotesNoteRef, DeliveryError> HandoffNotesAutomation::setNoteBody(const std::string&,
                                                                               const NotesCASToken&,
                                                                               const std::string&) {
  return std::unexpected(handoffFailure());
}

// Fails instead of returning an empty list, which locateNote would read as a note that no longer
// exists.
std::expected<std::vector<NotesNoteSnapshot>, DeliveryError> HandoffNotesAutomation::notes(
    const NotesFolderRef&, const std::string&) {
  return std::unexpected(handoffFailure());
}

std::expected<NotesNoteSnapshot, DeliveryError> HandoffNotesAutomation::note(const NotesFolderRef&,
                                                                             const std::string&) {
  return std::unexpected(handoffFailure());
}

}  // namespace klovi::delivery
