// gui::quick_notes::QuickNotesPrimaryAction: the one prominent command of
// the Quick notes window's toolbar, worked out afresh from the list model
// whenever the window draws it: for the selected note, send it to the
// current quick-note destination or, once it was sent and the place it
// landed is known, open it there (Apple Notes, Notion, Obsidian or the
// default editor). Its label, mark, help, whether it is enabled or busy,
// what it runs and the word that names its state all follow from one
// decision table; it holds no state of its own.
//
// Threading: main thread (it reads the model, and the file landing's check
// reads the file's status).
#pragma once

#include <string>

#include "klovi/app/destinations/quick_note_routing_wording.h"
#include "klovi/gui/quick_notes/quick_notes_list_model.h"

namespace klovi::gui::quick_notes {

struct QuickNotesPrimaryAction {
  enum class Action { none, openInAppleNotes, openInNotion, openFileLanding, promote };
  enum class Mark { none, open, sent, send };

  // Shown at all (a note is selected).
  bool shown = false;
  std::string label;
  Mark mark = Mark::none;
  // A small progress indicator stands before the label ("Opening…",
  // "Sending…").
  bool busy = false;
  std::string help;
  bool enabled = false;
  Action action = Action::none;
  // "none", "sending", "open-notes", "sent-notes", "open-notion", "open",
  // "sent" or "send".
  std::string identity = "none";

  static QuickNotesPrimaryAction of(const QuickNotesListModel& model);
  // The naming a sent note's button uses: where it went, else the
  // current naming.
  static klovi::app::QuickNoteSendNaming sentButtonNaming(const QuickNotesListModel& model,
                                                          const QuickNotesListModel::Item& item);
  // Runs the action on the selected note; nothing while disabled or with
  // nothing selected.
  static void run(QuickNotesListModel& model);

  friend bool operator==(const QuickNotesPrimaryAction&, const QuickNotesPrimaryAction&) = default;
};

}  // namespace klovi::gui::quick_notes
