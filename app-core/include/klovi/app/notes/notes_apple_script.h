// app::NotesAppleScript: the vocabulary of the Notes bridge, the eleven
// handlers the application may call (each with its text parameters), the
// records they answer and the conflict marker of the guarded write. On this
// system the handlers are run by NotesAppleScriptRunner on the Notes store.
//
// Records (every field a text): account [id, name]; folder [id, name,
// account id, shared]; folder-list [id, name, account id, shared,
// container id]; note [id, name, folder id, folder name, account id,
// created stamp, modified stamp, shared, body]. Stamps cross as
// "<seconds / 10000>|<seconds % 10000>"; shared as "true" or "false".
//
// Pure; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace klovi::app {

struct NotesAppleScript {
  enum class Handler {
    accounts,         // kloviaccounts(accountId, accountName)
    folders,          // klovifolders(accountId, folderId, folderName)
    createNote,       // klovicreatenote(folderId, noteBody)
    noteById,         // klovinotebyid(noteId)
    setNoteBody,      // klovisetnotebody(noteId, expectedModified, noteBody)
    notesContaining,  // klovinotescontaining(folderId, needle)
    notesTitled,      // klovinotestitled(folderId, noteTitle)
    listAccounts,     // klovilistaccounts()
    listFolders,      // klovilistfolders(accountId)
    showNote,         // klovishownote(noteId)
    showFolder,       // klovishowfolder(folderId)
  };
  static constexpr std::array<Handler, 11> allHandlers = {
      Handler::accounts,    Handler::folders,         Handler::createNote,  Handler::noteById,
      Handler::setNoteBody, Handler::notesContaining, Handler::notesTitled, Handler::listAccounts,
      Handler::listFolders, Handler::showNote,        Handler::showFolder};

  static constexpr std::string_view conflictMarker = "klovi-cas-conflict";
  static constexpr size_t accountFieldCount = 2;
  static constexpr size_t folderFieldCount = 4;
  static constexpr size_t folderListFieldCount = 5;
  static constexpr size_t noteFieldCount = 9;

  // The handler's name ("kloviaccounts", ...).
  static std::string_view name(Handler handler);
  // The handler with exactly that name; none for any other text.
  static std::optional<Handler> handler(std::string_view name);
  // How many text parameters the handler takes.
  static size_t parameterCount(Handler handler);
};

}  // namespace klovi::app
