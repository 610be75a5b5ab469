/*
 * Opens a delivered note, or a destination's folder, in Apple Notes. For a note, the permission is
 * checked first, then the best known id is shown; if that id no longer leads anywhere, the note is
 * looked up once more by folder and title. Results come back as an outcome that can supply the
 * text for the user.
 */
#include "klovi/app/notes/notes_open_handler.h"

#include <algorithm>
#include <utility>

namespace klovi::app {
namespace {

using delivery::DeliveryErrorClass;
using Kind = NotesAutomationPermission::Kind;

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::string notesUnreachableDetail(int32_t code) {
  return "Klovi couldn't reach Apple Notes to ask for access (error " + std::to_string(code) +
         "). Make sure Notes opens normally, then try again.";
}

// Kind here is the outcome's own enum, which hides the permission alias above. A shown note has no
// message, and a failed one carries the text given when it was made.
std::optional<std::string> NotesOpenOutcome::message() const {
  switch (kind) {
    case Kind::shown:
      return std::nullopt;
    case Kind::failed:
      return text;
    case Kind::needsSetup:
      return "Klovi needs permission to control Apple Notes before it can open a note. Finish "
             "Apple Notes setup in Klovi.";
    case Kind::denied:
      return "Klovi is not allowed to control Apple Notes. Its access is turned off in the Notes "
             "store on this computer.";
    case Kind::notFound:
      return "This note can't be found. It may have been deleted.";
  }
  return std::nullopt;
}

NotesOpenHandler::NotesOpenHandler(NotesAutomationGate gate,
                                   std::shared_ptr<delivery::NotesAutomation> transport, Show show)
    : gate_(std::move(gate)), transport_(std::move(transport)), show_(std::move(show)) {}

// Finds the join a link belongs to. Current ids are searched in full before prior ones, so a join
// that has the id now wins over an earlier entry that once had it. The pointer leads into joins
// and is valid only as long as that entry.
const library::DeliveryJoin* NotesOpenHandler::chain(
    const NoteOpener::AppleNotesTarget& target,
    const std::map<std::string, library::DeliveryJoin>& joins) {
  for (const auto& [key, join] : joins) {
    if (join.noteId == target.noteId) return &join;
  }
  for (const auto& [key, join] : joins) {
    if (std::ranges::find(join.priorNoteIds, target.noteId) != join.priorNoteIds.end()) {
      return &join;
    }
  }
  return nullptr;
}

// Anything but a granted permission ends the attempt before Notes is contacted through show_.
NotesOpenOutcome NotesOpenHandler::open(const NoteOpener::AppleNotesTarget& target,
                                        const library::DeliveryJoin& join) const {
  const NotesAutomationPermission permission = gate_.check();
  switch (permission.kind) {
    case Kind::notYetRequested:
      return NotesOpenOutcome::needsSetup();
    case Kind::denied:
      return NotesOpenOutcome::denied();
    case Kind::unknown:
      return NotesOpenOutcome::failed(notesUnreachableDetail(permission.code));
    case Kind::granted:
      break;
  }
  // The link's id is the starting point. If the link says n1 and the join now says n2, n2 is
  // shown. If the ids agree, or the join has none, but the stores differ, the id is not tried and
  // the note is searched for instead.
  std::string id = target.noteId;
  if (present(join.noteId) && *join.noteId != target.noteId) {
    // The chain's note was given a new id since the link was made.
    id = *join.noteId;
  } else if (join.storeUUID && *join.storeUUID != target.storeUUID) {
    return refind(join);
  }
  auto shown = show_(id);
  if (shown) return NotesOpenOutcome::shown(id);
  // Only a missing note justifies a search; other errors are reported as they are.
  if (shown.error().errorClass == DeliveryErrorClass::notFound) return refind(join);
  return NotesOpenOutcome::failed(shown.error().message);
}

// Looks the note up by its title in its recorded folder. Without a folder id, a title or a
// transport there is nothing to search with, and the note counts as not found.
NotesOpenOutcome NotesOpenHandler::refind(const library::DeliveryJoin& join) const {
  if (!present(join.folderId) || !present(join.noteTitle) || !transport_) {
    return NotesOpenOutcome::notFound();
  }
  const delivery::NotesFolderRef folder{*join.folderId, join.folderName.value_or(""),
                                        join.accountId.value_or(""), false};
  auto found = transport_->note(folder, *join.noteTitle);
  if (!found) {
    if (found.error().errorClass == DeliveryErrorClass::notFound) {
      return NotesOpenOutcome::notFound();
    }
    return NotesOpenOutcome::failed(found.error().message);
  }
  auto shown = show_(found->ref.id);
  if (shown) return NotesOpenOutcome::shown(found->ref.id);
  // The note vanished between the search and the showing. It is not searched for again, so the
  // attempt ends here.
  if (shown.error().errorClass == DeliveryErrorClass::notFound) return NotesOpenOutcome::notFound();
  return NotesOpenOutcome::failed(shown.error().message);
}

// Gives a target only for an Apple Notes profile whose folder_id is a non-empty string. A null
// profile is allowed and gives nullopt.
std::optional<AppleNotesFolderOpener::Target> AppleNotesFolderOpener::target(
    const delivery::DestinationProfile* profile) {
  if (profile == nullptr || profile->connector != delivery::ConnectorType::appleNotes) {
    return std::nullopt;
  }
  auto found = profile->config.find("folder_id");
  if (found == profile->config.end()) return std::nullopt;
  const std::string* id = found->second.stringValue();
  if (id == nullptr || id->empty()) return std::nullopt;
  return Target{*id};
}

// False covers both a permission that is not granted and a folder that could not be shown; the
// caller cannot tell them apart.
bool AppleNotesFolderOpener::open(const Target& target, const NotesAutomationGate& gate,
                                  const Show& show) {
  if (gate.check().kind != Kind::granted) return false;
  return show(target.folderId).has_value();
}

}  // namespace klovi::app
