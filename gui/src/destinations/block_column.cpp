/*
 * Stacks settings rows and separator rules without gaps, and provides slots for status widgets
 * whose content changes. A slot keeps the last value it was given, returns early when the new one
 * is equal, and otherwise deletes its child widget and builds another. Callers can therefore set a
 * slot on every redraw without rebuilding it each time.
 */
#include "destinations/block_column.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "klovi/gui/destinations/box_row.h"

namespace klovi::gui::destinations::internal {
namespace {

constexpr int kCardSide = 16;

QHBoxLayout* bare(QWidget* owner) {
  auto* layout = new QHBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

}  // namespace

CardRule::CardRule(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CardRule::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The kit card's separator.
  QColor c = palette().color(QPalette::WindowText);
  // Taken from the text colour at 12 percent opacity, so the rule follows light and dark palettes.
  c.setAlphaF(0.12f);
  p.fillRect(rect(), c);
}

BlockColumn::BlockColumn(QWidget* parent) : QWidget(parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QWidget* BlockColumn::addRow(QWidget* row, bool padded) {
  if (!padded) {
    layout_->addWidget(row);
    return row;
  }
  auto* holder = new QWidget(this);
  QHBoxLayout* line = bare(holder);
  line->setContentsMargins(kCardSide, 0, kCardSide, 0);
  line->addWidget(row);
  layout_->addWidget(holder);
  return holder;
}

CardRule* BlockColumn::addRule() {
  auto* rule = new CardRule(this);
  layout_->addWidget(rule);
  return rule;
}

StatusSlot::StatusSlot(QWidget* parent) : QWidget(parent) {
  bare(this);
  hide();
}

void StatusSlot::set(const std::optional<StatusLine>& line) {
  // Setting no line on a fresh slot also ends here, with both sides empty, and the slot stays
  // hidden.
  if (line == line_ && (row_ != nullptr) == line.has_value()) {
    setVisible(line.has_value());
    return;
  }
  line_ = line;
  // Deleting a widget also takes it out of its layout, so the old row never stands beside the new
  // one.
  delete row_;
  row_ = nullptr;
  if (line) {
    auto* row = new BoxStatusRow(line->text, line->tone, this);
    row->setAccessibleName(line->text);
    layout()->addWidget(row);
    row_ = row;
  }
  setVisible(line.has_value());
}

ChipSlot::ChipSlot(kit::UiClock* clock, QWidget* parent) : QWidget(parent), clock_(clock) {
  bare(this);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ChipSlot::set(const StatusLine& line) {
  if (line_ == line && chip_) return;
  line_ = line;
  delete chip_;
  chip_ = clock_ ? new kit::StatusChip(line.text, line.tone, *clock_, this)
                 : new kit::StatusChip(line.text, line.tone, this);
  chip_->setAccessibleName(line.text);
  // Read only while a chip is being built, so setElides has to be called before set to affect that
  // chip.
  if (elides_) {
    chip_->setToolTip(line.text);
    chip_->setMinimumWidth(0);
    setMinimumWidth(0);
  }
  layout()->addWidget(chip_);
  updateGeometry();
}

MarkSlot::MarkSlot(kit::UiClock* clock, QWidget* parent) : QWidget(parent), clock_(clock) {
  bare(this);
  setFixedSize(16, 16);
}

void MarkSlot::set(std::optional<kit::StepOutcome> outcome) {
  // No outcome is a value of its own, shown as a spinner, and equals the initial outcome_. Without
  // built_ a first call with none would return here and build no mark.
  if (built_ && outcome == outcome_) return;
  built_ = true;
  outcome_ = outcome;
  delete mark_;
  mark_ = new kit::OutcomeMark(outcome, clock_, this);
  layout()->addWidget(mark_);
}

}  // namespace klovi::gui::destinations::internal
