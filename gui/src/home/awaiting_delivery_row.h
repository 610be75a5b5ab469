// One undelivered note of the awaiting-delivery section: its status icon,
// headline, destination, status and outcome lines, and its actions (retry,
// open Apple Notes access, reconnect Notion, deliver, send here instead,
// mark delivered, details). Everything it shows comes from the outbox
// model and its copy of the row; every action is an operation of the model
// on the listed row of the same id. The two confirmations, the details
// popover and the log sheet are the row's own, and go with it when its row
// leaves the list.
//
// Controls carry accessible names: "Retry delivery", "Open Apple Notes
// access", "Reconnect Notion", "Deliver saved transcript", "Send to <name>
// instead", "Mark delivered…", "Show details", "Open log"; the busy
// indicator "Working…"; the status icon and every line their text.
//
// Threading: main thread.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include "klovi/app/delivery/outbox_model.h"
#include "klovi/app/delivery/outbox_row.h"
#include "klovi/gui/history/transcribe_log_sheet.h"

class QHBoxLayout;
class QVBoxLayout;

namespace klovi::gui::home {

class AwaitingDeliveryRow : public QWidget {
 public:
  // `logSeams` open its log sheet (without a file system the sheet says
  // the log is unavailable). Requires: `model` outlives the row.
  AwaitingDeliveryRow(klovi::app::OutboxRow row, klovi::app::OutboxModel& model,
                      QWidget* parent = nullptr, history::TranscribeLogSeams logSeams = {});

  const klovi::app::OutboxRow& row() const { return row_; }
  // Shows `row` (the same id, as listed now) and the model's current
  // per-row state; open dialogs, popover and sheet stay open.
  void setRow(klovi::app::OutboxRow row);
  // Redraws from the model's per-row state.
  void refresh();

  // The confirmation or log sheet open over the window, and the details
  // popover, if any.
  QDialog* dialog() const { return dialog_; }
  QFrame* details() const { return details_; }

 private:
  void rebuild();
  void addLines(QVBoxLayout* text);
  void addActions(QHBoxLayout* row);
  void confirmReroute();
  void confirmAck();
  void openDetails(QWidget* anchor);
  void openLog();

  klovi::app::OutboxRow row_;
  klovi::app::OutboxModel& model_;
  history::TranscribeLogSeams logSeams_;
  QWidget* content_ = nullptr;
  QPointer<QDialog> dialog_;
  QPointer<QFrame> details_;
};

}  // namespace klovi::gui::home
