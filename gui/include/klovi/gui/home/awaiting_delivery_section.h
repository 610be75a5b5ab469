// home::AwaitingDeliverySection: the first part of the Recordings page: the
// notes whose transcript is saved but that have not landed in their
// destination yet (the outbox), each with what the user can do about it:
// deliver a saved transcript now, retry a failed delivery, send a stranded
// note to the current destination instead, record that a note is already
// at its destination, fix Apple Notes access or the Notion connection, and
// read its details and its lines of transcribe.log.
//
// It holds no delivery logic: every fact it shows and every action it runs
// belongs to the outbox model, and what stands behind the model's callbacks
// (the drain's retry, Notion's reconnect, the Apple Notes access settings)
// is wired by whoever builds the model. An empty outbox that was read
// without error shows nothing at all: the section hides itself.
//
// Accessible names: the header "Awaiting delivery"; the count "<n> awaiting
// delivery", or "<n> finishing delivery to Apple Notes" while the drain is
// delivering every row; each row's controls as its row says
// (awaiting_delivery_row.h).
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <map>
#include <string>

#include "klovi/gui/history/transcribe_log_sheet.h"

class QLabel;
class QVBoxLayout;

namespace klovi::app {
class OutboxModel;
}

namespace klovi::gui::home {

class AwaitingDeliveryCapsule;
class AwaitingDeliveryRow;

class AwaitingDeliverySection : public QWidget {
 public:
  // Follows `model` from now on; the rows open their log sheets over
  // `logSeams`. Requires: `model` outlives the section.
  explicit AwaitingDeliverySection(klovi::app::OutboxModel& model, QWidget* parent = nullptr,
                                   history::TranscribeLogSeams logSeams = {});

  // The view of the listed row `id` (OutboxRow::id()), or null.
  QWidget* rowView(const std::string& id) const;
  // The count badge; hidden while no row is listed.
  QWidget* countBadge() const;
  // Whether the box is tinted in the secondary colour (the drain is
  // delivering every row) rather than in orange.
  bool calmTint() const { return calm_; }

 private:
  class Box;

  void rebuild();
  void syncRows();

  klovi::app::OutboxModel& model_;
  history::TranscribeLogSeams logSeams_;
  AwaitingDeliveryCapsule* badge_ = nullptr;
  Box* box_ = nullptr;
  QWidget* rowsHolder_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QLabel* error_ = nullptr;
  std::map<std::string, AwaitingDeliveryRow*> rows_;
  bool calm_ = false;
};

}  // namespace klovi::gui::home
