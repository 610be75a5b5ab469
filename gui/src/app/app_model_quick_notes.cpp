// The application model's Quick notes window: its one controller over the
// stack's quick-note store and deliverer.
#include <memory>

#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes/notes_open_handler.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/quick_notes/quick_notes_window.h"
#include "klovi/platform/notes_store.h"
#include "klovi/stack/startup_services.h"
#include "klovi/voice/quick_notes/quick_note_deliverer.h"

namespace klovi::gui::app {

namespace core = klovi::app;

// Builds the Quick notes window's controller at the first request and hands back that same one
// afterwards, so what it is wired to is fixed at that moment. The controller gets the stack's
// store and deliverer along with callbacks that lead back into the model. Opening the window goes
// through the same lookup, and does nothing while there is no controller.
quick_notes::QuickNotesWindowController* AppModel::quickNotesWindow() {
  if (quickNotesWindow_) return quickNotesWindow_.get();
  // A null answer is not remembered: a later call checks again and can still build the controller.
  if (!stack_ || !stack_->services || !stack_->services->quickNoteStore ||
      !stack_->services->quickNoteDeliverer)
    return nullptr;
  platform::Services& sys = seams_.sys;
  quick_notes::QuickNotesWindowController::Parts parts{
      .sys = sys, .refusals = seams_.refusals, .defaults = *defaults_};
  parts.processEnv = seams_.environment;
  parts.zone = seams_.zone;
  // Store and deliverer are borrowed as raw pointers; the stack's services keep owning them, so
  // they must outlive the controller's use of them.
  parts.store = stack_->services->quickNoteStore.get();
  parts.promoter = stack_->services->quickNoteDeliverer.get();
  // Apple Notes notes open through the Notes store stand-in, served by
  // klovi-notes-helper, as the application's links do.
  parts.openNote = [&sys, executor = notesExecutor_](
                       const core::NoteOpener::AppleNotesTarget& target,
                       const library::DeliveryJoin& join) {
    // Made afresh for each note opened, so the store path is worked out from the environment at
    // that time.
    const core::NotesAutomationGate gate(core::NotesAutomationGate::live(
        platform::NotesStore::defaultPath(sys.env), sys.clock, sys.fs));
    // Shared, because the handler and its show-note callback both use this one automation.
    auto automation = std::make_shared<core::AppleEventsNotesAutomation>(executor);
    const core::NotesOpenHandler handler(
        gate, automation, [automation](const std::string& id) { return automation->showNote(id); });
    return handler.open(target, join);
  };
  parts.openLink = [this](const std::string& url) { return openLink(url); };
  parts.showInFileManager = seams_.showInFileManager;
  parts.clipboard = &clipboard();
  quickNotesWindow_ = std::make_unique<quick_notes::QuickNotesWindowController>(std::move(parts));
  return quickNotesWindow_.get();
}

void AppModel::openQuickNotes() {
  if (auto* controller = quickNotesWindow()) controller->show(stack_->env);
}

}  // namespace klovi::gui::app
