// home::RecordingsPage: what the Recordings tab shows until its own screen
// lands: the awaiting-delivery section over the page's own outbox model of
// the application's outbox store (in "awaitingDeliverySlot"; it hides
// itself while nothing is owed), then "Recent recordings", the newest
// history rows of the library and "See all recordings…", which opens the
// history sheet. It makes its own history model over the application's
// one store and tells the activity model while it is on screen, so that
// finished runs count as seen.
//
// The outbox model lives as long as the page.
//
// Threading: main thread.
#pragma once

// The row view holds its open dialog by a QPointer.
#include <QDialog>
#include <QWidget>
#include <memory>
#include <vector>

#include "klovi/app/delivery/delivery_retry.h"
#include "klovi/app/history/recordings_history_model.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/history/history_row_view.h"

class QVBoxLayout;

namespace klovi::app {
class DeliveryReroute;
class OutboxModel;
}  // namespace klovi::app

namespace klovi::gui::home {

class AwaitingDeliverySection;

// What every history model of the home window shares with the process.
history::RecordingsHistoryModel::Shared historyShared(app::AppModel& model);

// What a history row asks of the window, alike on the Recordings tab and in
// the history sheet: links through the desktop's opener, "Show in File
// Manager" through the model's file manager (else the folder opened by the
// desktop). Kept recordings are imported from the Recordings tab's own
// screen, so neither import member is set. Requires: `model` outlives it.
history::HistoryRowHost recordingsRowHost(app::AppModel& model);

// What the awaiting-delivery rows ask of the window; an empty member does
// nothing.
struct RecordingsPageCallbacks {
  // A retry handed to the in-application drain.
  klovi::app::DeliveryRetry::App notesRetry = {};
  // Reconnect this Notion profile.
  std::function<void(const std::string& profileId)> reconnectNotion = {};
  // Show the Apple Notes access settings.
  std::function<void()> openNotesAccess = {};
};

class RecordingsPage : public QWidget {
 public:
  static constexpr int kRecentRows = 8;

  using Callbacks = RecordingsPageCallbacks;

  // Requires: `model` has a stack and outlives the page.
  explicit RecordingsPage(app::AppModel& model, Callbacks callbacks = {},
                          QWidget* parent = nullptr);
  ~RecordingsPage() override;

  QWidget& awaitingDeliverySlot() const { return *awaitingSlot_; }
  klovi::app::OutboxModel& outbox() const { return *outbox_; }
  AwaitingDeliverySection& awaitingDelivery() const { return *awaiting_; }
  // Puts the awaiting-delivery section into its place, taking ownership.
  void setAwaitingDelivery(QWidget* section);
  history::RecordingsHistoryModel& historyModel() const { return *history_; }
  const std::vector<history::HistoryRowView*>& rowViews() const { return rows_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void makeOutbox(Callbacks callbacks);
  void rebuildRows();

  app::AppModel& model_;
  std::unique_ptr<history::RecordingsHistoryModel> history_;
  std::shared_ptr<klovi::app::DeliveryReroute> reroute_;
  std::unique_ptr<klovi::app::OutboxModel> outbox_;
  AwaitingDeliverySection* awaiting_ = nullptr;
  QWidget* awaitingSlot_;
  QVBoxLayout* list_;
  QWidget* empty_;
  std::vector<history::HistoryRowView*> rows_;
  std::optional<std::string> vault_;
  int retentionDays_ = 90;
  bool shown_ = false;
};

}  // namespace klovi::gui::home
