/*
 * Decides what the window's main button says and does for the selected note, and carries it out.
 * of() reads the model and builds a complete description without changing anything; run() builds
 * it afresh and calls the matching model method. A send in progress outranks any way to open the
 * note, and opening outranks sending.
 */
#include "klovi/gui/quick_notes/quick_notes_primary_action.h"

namespace klovi::gui::quick_notes {

namespace {

using Placement = klovi::app::QuickNoteSentPlacement;

constexpr const char* kOpenAppleNotesHelp =
    "Open the Apple Notes note this was sent to (Ctrl+Enter)";
constexpr const char* kUnlocatableHelp =
    "Sent to Apple Notes. Klovi didn't record which note it landed in";

}  // namespace

// A sent note is named for where it went, even if the setting has since changed; the present
// naming is the fallback.
klovi::app::QuickNoteSendNaming QuickNotesPrimaryAction::sentButtonNaming(
    const QuickNotesListModel& model, const QuickNotesListModel::Item& item) {
  if (const auto went = model.sentDestination(item)) return went->naming();
  return model.sendNaming();
}

QuickNotesPrimaryAction QuickNotesPrimaryAction::of(const QuickNotesListModel& model) {
  QuickNotesPrimaryAction a;
  const bool sending = model.isSendingSelection();
  const auto item = model.selectedItem();
  // The selected id can be missing from the sections while its send is still running, so `sending`
  // is considered here too.
  if (!item) {
    a.identity = sending ? "sending" : "none";
    return a;
  }
  a.shown = true;
  const std::string id = item->id.str();
  const auto placement = model.appleNotesPlacement(*item);
  const bool openable = placement && placement->kind == Placement::Kind::appleNotes;
  const bool unlocatable = placement && placement->kind == Placement::Kind::appleNotesUnlocatable;
  const auto notion = model.notionOpenURL(*item);
  const auto file = model.fileOpen(*item);
  const bool sent = model.isSent(*item);

  // The order matches the branches below, so the identity and the action agree. It stays
  // "open-notes" while the note is opening, when only label, mark and `enabled` change.
  if (sending) {
    a.identity = "sending";
  } else if (openable) {
    a.identity = "open-notes";
  } else if (unlocatable) {
    a.identity = "sent-notes";
  } else if (notion) {
    a.identity = "open-notion";
  } else if (file) {
    a.identity = "open";
  } else {
    a.identity = sent ? "sent" : "send";
  }

  if (!sending && openable) {
    const bool opening = model.openingNoteIDs().contains(id);
    a.busy = opening;
    a.label = opening ? "Opening\u2026" : "Open in Apple Notes";
    a.mark = opening ? Mark::none : Mark::open;
    a.help = kOpenAppleNotesHelp;
    a.enabled = !opening;
    a.action = Action::openInAppleNotes;
    return a;
  }
  if (!sending && notion) {
    a.label = "Open in Notion";
    a.mark = Mark::open;
    a.help = "Open in Notion (Ctrl+Enter)";
    a.enabled = true;
    a.action = Action::openInNotion;
    return a;
  }
  if (!sending && file) {
    a.label = std::string(file->label());
    a.mark = Mark::open;
    a.help = std::string(file->help());
    a.enabled = true;
    a.action = Action::openFileLanding;
    return a;
  }

  // Sending, sent and unsent notes all carry the promote action; what keeps the first two from
  // being sent again is `enabled`.
  a.action = Action::promote;
  if (sending) {
    a.busy = true;
    a.label = "Sending\u2026";
  } else if (unlocatable) {
    a.label = "Sent to Apple Notes";
    a.mark = Mark::sent;
  } else if (sent) {
    a.label = std::string(sentButtonNaming(model, *item).sentLabel());
    a.mark = Mark::sent;
  } else {
    a.label = std::string(model.sendNaming().sendLabel());
    a.mark = Mark::send;
  }
  if (unlocatable) {
    a.help = kUnlocatableHelp;
  } else if (sent) {
    a.help = std::string(sentButtonNaming(model, *item).sentUnopenableHelp());
  } else {
    a.help = std::string(model.sendNaming().sendHelp());
  }
  // The same conditions promote() checks, so an enabled button is not refused there.
  a.enabled = !model.isPromoteLocked(*item) && item->text && !item->text->empty();
  return a;
}

// Evaluated at the press, not taken from what was last drawn, so a shortcut pressed while the
// button is disabled does nothing.
void QuickNotesPrimaryAction::run(QuickNotesListModel& model) {
  const QuickNotesPrimaryAction a = of(model);
  const auto item = model.selectedItem();
  if (!a.shown || !a.enabled || !item) return;
  switch (a.action) {
    case Action::openInAppleNotes:
      return model.openInAppleNotes(*item);
    case Action::openInNotion:
      return model.openInNotion(*item);
    case Action::openFileLanding:
      return model.openFileLanding(*item);
    case Action::promote:
      return model.promote(*item);
    case Action::none:
      return;
  }
}

}  // namespace klovi::gui::quick_notes
