// The parameter structs of the recordings screens (history/) that the home
// window and the sheets over it show, read out of the application model:
// what every history model of the window shares with the process, what a
// history row and a log sheet ask of the window, the Recordings tab's
// outbox model, and the callbacks of its rows.
//
// Threading: main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "klovi/app/delivery/delivery_retry.h"
#include "klovi/app/delivery/outbox_model.h"
#include "klovi/app/history/recordings_history_model.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/history/history_row_view.h"
#include "klovi/gui/history/transcribe_log_sheet.h"
#include "klovi/gui/home/home_models.h"
#include "klovi/gui/kit/ui_clock.h"

namespace klovi::gui::app {

// What every history model of the home window shares with the process.
history::RecordingsHistoryModel::Shared historyShared(AppModel& model);

// What a history row asks of the window, alike on the Recordings tab and in
// the history sheet: links and files through the desktop's opener, "Show in
// File Manager" through the model's file manager (else the folder opened by
// the desktop), copies to the model's clipboard, the stack's templates, the
// sheets' timers on `clock`, kept recordings imported through the model's
// import queue.
// Requires: `model` and `clock` outlive it.
history::HistoryRowHost recordingsRowHost(AppModel& model, kit::UiClock& clock);

// What a log sheet over the home window asks of it: the model's files,
// clipboard, opener and file manager. Requires: `model` and `clock` outlive
// the sheets.
history::TranscribeLogSeams logSeams(AppModel& model, kit::UiClock& clock);

// What the awaiting-delivery rows ask of the window; an empty member does
// nothing.
using RecordingsCallbacks = home::RecordingsCallbacks;

// The Recordings tab's outbox model over the application's outbox store:
// retries through the delivery program (or `callbacks.notesRetry` for the
// drain's connectors), reroutes to Notion through the drain's own access.
// Requires: `model` has a stack and outlives the outbox model.
std::unique_ptr<klovi::app::OutboxModel> makeOutboxModel(AppModel& model,
                                                         RecordingsCallbacks callbacks);

}  // namespace klovi::gui::app
