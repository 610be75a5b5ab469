// app::makeActiveSheetView: the dialog that shows one of the application
// model's sheets over a window, whichever window stands (the home window,
// the walkthrough, the damaged-install screen): the recordings history
// sheet over the model's stack (without a stack, its form that says the
// recordings are unavailable), the transcription log over the stack's
// state folder (without a stack, its form that says the log is
// unavailable), the feature tour with its captured cards, the feedback
// form, and the destination switch. It stands in app/ because it reads
// each sheet's parts out of the root model.
//
// Threading: main thread.
#pragma once

#include <QDialog>

#include "klovi/app/history/recordings_history_model.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/general/active_sheet.h"
#include "klovi/gui/kit/ui_clock.h"

namespace klovi::gui::app {

// The dialog of `sheet`, window-modal over `parent`'s window, not open yet;
// it deletes itself once closed. The history sheet's waiting Apple Notes
// and Notion deliveries are retried through `notesRetry` (none: they
// wait). With `reduceMotion` nothing in the sheet animates (the tour
// turns its cards at once, the history search's focus border comes at
// once, switches jump).
// Requires: `model` and `clock` outlive the dialog; `parent` is not null.
QDialog* makeActiveSheetView(AppModel& model, kit::UiClock& clock,
                             const general::ActiveSheet& sheet,
                             klovi::app::RecordingsHistoryModel::NotesRetry notesRetry,
                             bool reduceMotion, QWidget* parent);

}  // namespace klovi::gui::app
