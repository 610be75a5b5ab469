// The sheets over the home window, one at a time, following the model's
// active sheet (makeActiveSheetView makes each).
#include "klovi/gui/history/recordings_history_sheet.h"
#include "klovi/gui/home/active_sheet_host.h"
#include "klovi/gui/home/home_view.h"

namespace klovi::gui::home {

using Sheet = general::ActiveSheet;

QDialog* HomeView::sheet() const { return sheets_->sheet(); }

history::RecordingsHistorySheet* HomeView::historySheet() const {
  if (sheets_->shown() != Sheet::history) return nullptr;
  return static_cast<history::RecordingsHistorySheet*>(sheets_->sheet());
}

void HomeView::onActiveSheet() { sheets_->follow(); }

QDialog* HomeView::makeSheet(const Sheet& sheet) {
  return models_.makeSheetView(clock_, sheet, recordingsCallbacks().notesRetry,
                               params_.reduceMotion, this);
}

}  // namespace klovi::gui::home
