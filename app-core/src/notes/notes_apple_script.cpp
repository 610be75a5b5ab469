/*
 * Ties each script handler to the name it is called by and the number of parameters it takes. One
 * constant table serves the lookups in both directions, so a name and its count stay together.
 */
#include "klovi/app/notes/notes_apple_script.h"

namespace klovi::app {
namespace {

struct Entry {
  NotesAppleScript::Handler handler;
  std::string_view name;
  size_t parameters;
};

// The runner checks these counts before it indexes its arguments, so they must cover what it
// reads: setNoteBody has 3 here because the runner uses a[0] to a[2].
constexpr Entry kEntries[] = {
    {NotesAppleScript::Handler::accounts, "kloviaccounts", 2},
    {NotesAppleScript::Handler::folders, "klovifolders", 3},
    {NotesAppleScript::Handler::createNote, "klovicreatenote", 2},
    {NotesAppleScript::Handler::noteById, "klovinotebyid", 1},
    {NotesAppleScript::Handler::setNoteBody, "klovisetnotebody", 3},
    {NotesAppleScript::Handler::notesContaining, "klovinotescontaining", 2},
    {NotesAppleScript::Handler::notesTitled, "klovinotestitled", 2},
    {NotesAppleScript::Handler::listAccounts, "klovilistaccounts", 0},
    {NotesAppleScript::Handler::listFolders, "klovilistfolders", 1},
    {NotesAppleScript::Handler::showNote, "klovishownote", 1},
    {NotesAppleScript::Handler::showFolder, "klovishowfolder", 1},
};

const Entry& entry(NotesAppleScript::Handler handler) {
  for (const Entry& e : kEntries) {
    if (e.handler == handler) return e;
  }
  // A handler value without a row falls back to the first row, which gives the function a
  // reference to return.
  return kEntries[0];
}

}  // namespace

std::string_view NotesAppleScript::name(Handler handler) { return entry(handler).name; }

// The match is exact and case-sensitive; an unlisted name gives nullopt.
std::optional<NotesAppleScript::Handler> NotesAppleScript::handler(std::string_view name) {
  for (const Entry& e : kEntries) {
    if (e.name == name) return e.handler;
  }
  return std::nullopt;
}

size_t NotesAppleScript::parameterCount(Handler handler) { return entry(handler).parameters; }

}  // namespace klovi::app
