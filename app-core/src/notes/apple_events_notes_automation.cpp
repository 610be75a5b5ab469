/*
 * Carries out Apple Notes operations by sending named script handlers through a shared executor. A
 * fault from the executor is turned into a delivery error with a class, a user-facing message and
 * a retry flag; a reply that should hold records goes through NotesRecordDecoder, and one that
 * does not decode becomes an "unreadable" error. Lookups by account, folder or title insist on a
 * single match and never pick among several. Writing a body takes two calls, a read to compare
 * tokens and then a conditional write.
 */
#include "klovi/app/notes/apple_events_notes_automation.h"

#include "klovi/app/notes/notes_folder_path.h"
#include "klovi/app/notes/notes_record_decoder.h"

namespace klovi::app {
namespace {

using delivery::DeliveryError;
using delivery::DeliveryErrorClass;
using Handler = NotesAppleScript::Handler;
template <typename T>
using Result = std::expected<T, DeliveryError>;

constexpr std::string_view kReadNote = "read the Apple Notes note";
// Shared by both conflict checks in setNoteBody, so the user sees the same text whether the change
// was noticed here or by the script.
const std::string kConflict =
    "the Apple Notes note changed between reading it and writing it, so nothing was written";

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The final false turns retry off: a config error needs the user to change something, usually
// through the destination picker.
std::unexpected<DeliveryError> configError(const std::string& message) {
  return std::unexpected(DeliveryError(DeliveryErrorClass::config, message, false));
}

// An empty string counts as absent, just like a missing value.
bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

// Takes over the rows and moves out the sole one. No rows and several rows are both config errors,
// with different texts; for 2 accounts it reads "2 Apple Notes accounts are called", the plural
// made by adding an "s" to what.
[[nodiscard]] Result<std::vector<std::string>> exactlyOne(
    std::vector<std::vector<std::string>> rows, std::string_view what, std::string_view label) {
  if (rows.size() == 1) return std::move(rows.front());
  if (rows.empty()) {
    return configError(
        "no Apple Notes " + std::string(what) + " called " + quoted(label) +
        " \u2014 it may have been renamed or removed; re-run the destination picker");
  }
  return configError(std::to_string(rows.size()) + " Apple Notes " + std::string(what) +
                     "s are called " + quoted(label) +
                     "; Klovi will not guess which one \u2014 re-run the destination picker");
}

}  // namespace

AppleEventsNotesAutomation::AppleEventsNotesAutomation(std::shared_ptr<AppleEventExecutor> executor)
    : executor_(std::move(executor)) {}

// Chooses the error class and the retry flag from the fault code. The action must be a verb
// phrase, since it is placed after "while trying to". The fault's own message is used only in the
// default case.
DeliveryError AppleEventsNotesAutomation::deliveryError(const AppleEventFault& fault,
                                                        std::string_view action) {
  const std::string doing(action);
  switch (fault.code) {
    case AppleEventFault::helperUnavailableCode:
      return DeliveryError(DeliveryErrorClass::other,
                           "Klovi could not hand this request to the helper it uses to talk to "
                           "Apple Notes, so nothing was sent; it will be tried again",
                           true);
    case AppleEventFault::mainThreadCallerCode:
      return DeliveryError(DeliveryErrorClass::other,
                           "this Apple Notes request was started from the wrong thread and was not "
                           "sent; it will be tried again",
                           true);
    case AppleEventFault::busyCode:
      return DeliveryError(DeliveryErrorClass::other,
                           "Klovi was still waiting on an earlier Apple Notes request, so this one "
                           "was not sent; it will be tried again",
                           true);
    // Unlike the three cases above, this request may have reached Notes and may still take effect.
    // The error is retryable, but the caller has to look at the note before writing again.
    case AppleEventFault::deadlineExceededCode:
      return DeliveryError(DeliveryErrorClass::timeout,
                           "Apple Notes did not answer in time while trying to " + doing +
                               "; it may still be finishing, so Klovi will check before writing "
                               "anything again",
                           true);
    // Access that is still to be granted may come later, so this stays retryable; the next case is
    // a refusal and does not.
    case -1744:
      return DeliveryError(DeliveryErrorClass::permission,
                           "Apple Notes access has not been granted yet \u2014 finish Apple Notes "
                           "setup in Klovi",
                           true);
    case -1743:
      return DeliveryError(DeliveryErrorClass::permission,
                           "Klovi is not allowed to control Apple Notes \u2014 its access is "
                           "turned off in the Notes store on this computer",
                           false);
    case -1728:
      return DeliveryError(DeliveryErrorClass::notFound, "that Apple Notes item no longer exists",
                           false);
    case -1712:
    case -600:
      return DeliveryError(
          DeliveryErrorClass::timeout,
          "Apple Notes did not respond while trying to " + doing + "; it may have been starting up",
          true);
    case -1700:
      // The choice rests on the wording of the action. "look up the Apple Notes account" and "list
      // your Apple Notes folders" both match and become config errors, while "create the Apple
      // Notes note" does not and stays a retryable error. Rewording an action string in a caller
      // can therefore change how this code is classed.
      if (doing.find("Apple Notes account") != std::string::npos ||
          doing.find("Apple Notes folder") != std::string::npos) {
        return DeliveryError(DeliveryErrorClass::config,
                             "this Apple Notes account is no longer usable \u2014 re-run the "
                             "destination picker",
                             false);
      }
      return DeliveryError(
          DeliveryErrorClass::other,
          "Apple Notes could not interpret the request while trying to " + doing + " (-1700)",
          true);
    default:
      return DeliveryError(DeliveryErrorClass::other,
                           "Apple Notes reported an error while trying to " + doing + ": " +
                               fault.message + " (" + std::to_string(fault.code) + ")",
                           true);
  }
}

// The answer word names the request in the message, as in "answered the folder lookup". Retry is
// off because sending the same request again does not cure a changed interface.
DeliveryError AppleEventsNotesAutomation::unreadable(std::string_view answerWord) {
  return DeliveryError(DeliveryErrorClass::other,
                       "Apple Notes answered the " + std::string(answerWord) +
                           " with something this version cannot read; this usually means an "
                           "update changed Notes' scripting interface",
                       false);
}

// Needs an id or a name that is not empty, otherwise it fails without calling Notes. Both go to
// the script, with "" standing for a missing one, and the matching itself happens there; this side
// only checks that one row came back.
Result<delivery::NotesAccountRef> AppleEventsNotesAutomation::resolveAccount(
    const std::optional<std::string>& id, const std::optional<std::string>& name) {
  if (!present(id) && !present(name)) {
    return configError(
        "this Apple Notes destination names no account \u2014 re-run the destination picker");
  }
  auto reply = executor_->call(Handler::accounts, {id.value_or(""), name.value_or("")});
  if (!reply)
    return std::unexpected(deliveryError(reply.error(), "look up the Apple Notes account"));
  auto rows = NotesRecordDecoder::rows(*reply, NotesAppleScript::accountFieldCount);
  if (!rows) return std::unexpected(unreadable("account lookup"));
  auto row = exactlyOne(std::move(*rows), "account", name ? *name : id.value_or(""));
  if (!row) return std::unexpected(row.error());
  return delivery::NotesAccountRef{(*row)[0], (*row)[1]};
}

// Works like resolveAccount, but within the given account, and its rows carry a flag that must
// also be readable.
Result<delivery::NotesFolderRef> AppleEventsNotesAutomation::resolveFolder(
    const delivery::NotesAccountRef& account, const std::optional<std::string>& id,
    const std::optional<std::string>& name) {
  if (!present(id) && !present(name)) {
    return configError(
        "this Apple Notes destination names no folder \u2014 re-run the destination picker");
  }
  auto reply = executor_->call(Handler::folders, {account.id, id.value_or(""), name.value_or("")});
  if (!reply)
    return std::unexpected(deliveryError(reply.error(), "look up the Apple Notes folder"));
  auto rows = NotesRecordDecoder::rows(*reply, NotesAppleScript::folderFieldCount);
  if (!rows) return std::unexpected(unreadable("folder lookup"));
  // The flag is checked in every row before one is chosen, so a single bad row makes the whole
  // answer unreadable. It also means the dereference of strictBool further down cannot meet an
  // empty optional.
  for (const auto& row : *rows) {
    if (!NotesRecordDecoder::strictBool(row[3]))
      return std::unexpected(unreadable("folder lookup"));
  }
  auto row = exactlyOne(std::move(*rows), "folder", name ? *name : id.value_or(""));
  if (!row) return std::unexpected(row.error());
  return delivery::NotesFolderRef{(*row)[0], (*row)[1], (*row)[2],
                                  *NotesRecordDecoder::strictBool((*row)[3])};
}

// Only the folder id and the body are sent. The returned reference is taken from the record Notes
// answers with, so it describes the note as stored. An unreadable answer is not retryable, which
// matters here because the note may already exist by then.
Result<delivery::NotesNoteRef> AppleEventsNotesAutomation::createNote(
    const delivery::NotesFolderRef& folder, const std::string&, const std::string& bodyHTML) {
  auto reply = executor_->call(Handler::createNote, {folder.id, bodyHTML});
  if (!reply) return std::unexpected(deliveryError(reply.error(), "create the Apple Notes note"));
  auto snapshot = NotesRecordDecoder::note(std::move(*reply));
  if (!snapshot) return std::unexpected(unreadable("create"));
  return std::move(snapshot->ref);
}

// Reads one note by its id; setNoteBody also uses it to get the live state it compares against.
Result<delivery::NotesNoteSnapshot> AppleEventsNotesAutomation::note(const std::string& id) {
  auto reply = executor_->call(Handler::noteById, {id});
  if (!reply) return std::unexpected(deliveryError(reply.error(), kReadNote));
  auto snapshot = NotesRecordDecoder::note(std::move(*reply));
  if (!snapshot) return std::unexpected(unreadable("read"));
  return std::move(*snapshot);
}

// Replaces a body only if the note is still the one the caller last saw. The token is compared
// here first, then the expected modification time travels with the write so the script can refuse
// it. The second check covers an edit made after the read: the token still matched here, yet the
// script answers with a conflict marker and nothing is written.
Result<delivery::NotesNoteRef> AppleEventsNotesAutomation::setNoteBody(
    const std::string& id, const delivery::NotesCASToken& expecting, const std::string& bodyHTML) {
  auto live = note(id);
  if (!live) return std::unexpected(live.error());
  // Body sameness is decided here, under the one settled normal form:
  // Notes re-serialises stored bodies, so a byte comparison in the store
  // would refuse every write.
  const delivery::NotesCASToken token = live->casToken();
  // Both parts must match. A note with the same body digest but another modification time is still
  // a conflict, and so is the reverse.
  if (token.modifiedAt != expecting.modifiedAt || token.bodyDigest != expecting.bodyDigest) {
    return std::unexpected(DeliveryError(DeliveryErrorClass::conflict, kConflict, true));
  }
  // The time sent is the expected one, which equals the live one at this point. The digest stays
  // on this side, as its comparison is already done.
  auto reply = executor_->call(Handler::setNoteBody,
                               {id, NotesRecordDecoder::epochWire(expecting.modifiedAt), bodyHTML});
  if (!reply) return std::unexpected(deliveryError(reply.error(), "write the Apple Notes note"));
  // Must come before the decoding below, which moves the reply away; a refused write would
  // otherwise not be reported as a retryable conflict.
  if (NotesRecordDecoder::isConflictMarker(*reply)) {
    return std::unexpected(DeliveryError(DeliveryErrorClass::conflict, kConflict, true));
  }
  auto snapshot = NotesRecordDecoder::note(std::move(*reply));
  if (!snapshot) return std::unexpected(unreadable("write"));
  return std::move(snapshot->ref);
}

// Finding no notes is a success with an empty vector, unlike the lookup by title below, which
// reports it as an error.
Result<std::vector<delivery::NotesNoteSnapshot>> AppleEventsNotesAutomation::notes(
    const delivery::NotesFolderRef& folder, const std::string& text) {
  auto reply = executor_->call(Handler::notesContaining, {folder.id, text});
  if (!reply) return std::unexpected(deliveryError(reply.error(), "search the Apple Notes folder"));
  auto found = NotesRecordDecoder::notesStrict(*reply);
  if (!found) return std::unexpected(unreadable("search"));
  return std::move(*found);
}

// Expects exactly one note with this title in the folder. None gives notFound and two or more give
// a config error that states the number; neither is retryable, since the titles or the destination
// have to change first.
Result<delivery::NotesNoteSnapshot> AppleEventsNotesAutomation::note(
    const delivery::NotesFolderRef& folder, const std::string& title) {
  auto reply = executor_->call(Handler::notesTitled, {folder.id, title});
  if (!reply) {
    return std::unexpected(deliveryError(reply.error(), "find the Apple Notes note by title"));
  }
  auto found = NotesRecordDecoder::notesStrict(*reply);
  if (!found) return std::unexpected(unreadable("title search"));
  if (found->size() == 1) return std::move(found->front());
  if (found->empty()) {
    return std::unexpected(
        DeliveryError(DeliveryErrorClass::notFound,
                      "no note titled " + quoted(title) + " in this Apple Notes folder", false));
  }
  return configError(std::to_string(found->size()) +
                     " notes in this Apple Notes folder are titled " + quoted(title) +
                     "; Klovi will not guess which one \u2014 rename one, or re-run the "
                     "destination picker to point at a specific note");
}

// Keeps the order in which Notes lists the accounts. No accounts at all is an empty list, not an
// error.
Result<std::vector<NotesAccountChoice>> AppleEventsNotesAutomation::listAccounts() {
  auto reply = executor_->call(Handler::listAccounts, {});
  if (!reply)
    return std::unexpected(deliveryError(reply.error(), "list your Apple Notes accounts"));
  auto rows = NotesRecordDecoder::rows(*reply, NotesAppleScript::accountFieldCount);
  if (!rows) return std::unexpected(unreadable("account list"));
  std::vector<NotesAccountChoice> out;
  for (auto& row : *rows) out.push_back({std::move(row[0]), std::move(row[1])});
  return out;
}

// Goes through the rows twice. The first pass checks the flags and gathers names and parents by
// folder id; the second builds the choices in reply order. One pass would not do, because a
// display path can need a parent whose row comes later.
Result<std::vector<NotesFolderChoice>> AppleEventsNotesAutomation::listFolders(
    const std::string& accountId) {
  if (accountId.empty()) return configError("no Apple Notes account was chosen");
  auto reply = executor_->call(Handler::listFolders, {accountId});
  if (!reply) return std::unexpected(deliveryError(reply.error(), "list your Apple Notes folders"));
  auto rows = NotesRecordDecoder::rows(*reply, NotesAppleScript::folderListFieldCount);
  if (!rows) return std::unexpected(unreadable("folder list"));
  // Both maps are filled with emplace, so if an id appears twice the first row's name and parent
  // are kept.
  std::map<std::string, std::string> names;
  std::map<std::string, std::string> parents;
  for (const auto& row : *rows) {
    if (!NotesRecordDecoder::strictBool(row[3])) return std::unexpected(unreadable("folder list"));
    names.emplace(row[0], row[1]);
    parents.emplace(row[0], row[4]);
  }
  const auto paths = NotesFolderPath::displayAll(names, parents);
  std::vector<NotesFolderChoice> out;
  // The rows are read again rather than the maps, which are sorted by id and would lose the order
  // of the reply.
  for (const auto& row : *rows) {
    auto path = paths.find(row[0]);
    // A folder that displayAll left out gets its path worked out alone, so each row still yields a
    // choice.
    out.push_back(
        {row[0], row[1], row[2], *NotesRecordDecoder::strictBool(row[3]),
         path != paths.end() ? path->second : NotesFolderPath::display(row[0], names, parents)});
  }
  return out;
}

// An empty id is refused before anything is sent. Success means the script call returned without a
// fault; the content of the reply is not looked at.
std::expected<void, DeliveryError> AppleEventsNotesAutomation::showNote(const std::string& id) {
  if (id.empty()) {
    return std::unexpected(
        DeliveryError(DeliveryErrorClass::notFound, "no Apple Notes id to open", false));
  }
  auto reply = executor_->call(Handler::showNote, {id});
  if (!reply) return std::unexpected(deliveryError(reply.error(), "open the Apple Notes note"));
  return {};
}

// Same contract as showNote, for a folder id.
std::expected<void, DeliveryError> AppleEventsNotesAutomation::showFolder(const std::string& id) {
  if (id.empty()) {
    return std::unexpected(
        DeliveryError(DeliveryErrorClass::notFound, "no Apple Notes folder id to open", false));
  }
  auto reply = executor_->call(Handler::showFolder, {id});
  if (!reply) return std::unexpected(deliveryError(reply.error(), "open the Apple Notes folder"));
  return {};
}

}  // namespace klovi::app
