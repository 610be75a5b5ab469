// home::RecordingsPage: what the Recordings tab shows until its own screen
// lands: an empty place for the awaiting-delivery section
// ("awaitingDeliverySlot"), then "Recent recordings", the newest history
// rows of the library and "See all recordings…", which opens the history
// sheet. It makes its own history model over the application's one store
// and tells the activity model while it is on screen, so that finished
// runs count as seen.
//
// Threading: main thread.
#pragma once

// The row view holds its open dialog by a QPointer.
#include <QDialog>
#include <QWidget>
#include <memory>
#include <vector>

#include "klovi/gui/app/app_model.h"
#include "klovi/gui/history/history_row_view.h"
#include "klovi/gui/history/recordings_history_model.h"

class QVBoxLayout;

namespace klovi::gui::home {

// What every history model of the home window shares with the process.
history::RecordingsHistoryModel::Shared historyShared(app::AppModel& model);

class RecordingsPage : public QWidget {
 public:
  static constexpr int kRecentRows = 8;

  // Requires: `model` has a stack and outlives the page.
  explicit RecordingsPage(app::AppModel& model, QWidget* parent = nullptr);
  ~RecordingsPage() override;

  QWidget& awaitingDeliverySlot() const { return *awaitingSlot_; }
  // Puts the awaiting-delivery section into its place, taking ownership.
  void setAwaitingDelivery(QWidget* section);
  history::RecordingsHistoryModel& historyModel() const { return *history_; }
  const std::vector<history::HistoryRowView*>& rowViews() const { return rows_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuildRows();

  app::AppModel& model_;
  std::unique_ptr<history::RecordingsHistoryModel> history_;
  QWidget* awaitingSlot_;
  QVBoxLayout* list_;
  QWidget* empty_;
  std::vector<history::HistoryRowView*> rows_;
  std::optional<std::string> vault_;
  int retentionDays_ = 90;
  bool shown_ = false;
};

}  // namespace klovi::gui::home
