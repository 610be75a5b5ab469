// The destination blocks' inner layout: a column as wide as its card whose
// rows keep the card's 16 side padding and whose rules run from border to
// border, as the kit card's own rules do; and the status lines that change
// their words (a box status row, a chip, an outcome mark), built anew only
// when what they show changes.
//
// Threading: main thread.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/ui_clock.h"

class QVBoxLayout;

namespace klovi::gui::destinations::internal {

// A 1-high rule in the card's separator colour.
class CardRule : public QWidget {
 public:
  explicit CardRule(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class BlockColumn : public QWidget {
 public:
  explicit BlockColumn(QWidget* parent = nullptr);
  // Appends `row` (taking ownership) inside the 16 side padding, or, when
  // not `padded`, as wide as the column (a block of rows of its own).
  // Answers the holder, which shows and hides the row with it.
  QWidget* addRow(QWidget* row, bool padded = true);
  // Appends a rule through the padding.
  CardRule* addRule();

 private:
  QVBoxLayout* layout_;
};

struct StatusLine {
  QString text;
  kit::StatusTone tone = kit::StatusTone::Neutral;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

// A box status row whose line may change or go: hidden without one.
class StatusSlot : public QWidget {
 public:
  explicit StatusSlot(QWidget* parent = nullptr);
  void set(const std::optional<StatusLine>& line);
  const std::optional<StatusLine>& line() const { return line_; }

 private:
  std::optional<StatusLine> line_;
  QWidget* row_ = nullptr;
};

// A status chip whose words may change (the kit's chip keeps the words it
// was made with); with `clock` a busy chip's spinner turns.
class ChipSlot : public QWidget {
 public:
  explicit ChipSlot(kit::UiClock* clock = nullptr, QWidget* parent = nullptr);
  void set(const StatusLine& line);
  // How the chip is laid out: cut at the tail when too narrow, the whole
  // text in its tooltip.
  void setElides(bool elides) { elides_ = elides; }
  const std::optional<StatusLine>& line() const { return line_; }
  kit::StatusChip* chip() const { return chip_; }

 private:
  kit::UiClock* clock_;
  bool elides_ = false;
  std::optional<StatusLine> line_;
  kit::StatusChip* chip_ = nullptr;
};

// An outcome mark whose outcome may change: a spinner while none.
class MarkSlot : public QWidget {
 public:
  explicit MarkSlot(kit::UiClock* clock = nullptr, QWidget* parent = nullptr);
  void set(std::optional<kit::StepOutcome> outcome);
  const std::optional<kit::StepOutcome>& outcome() const { return outcome_; }
  QSize sizeHint() const override { return QSize(16, 16); }

 private:
  kit::UiClock* clock_;
  std::optional<kit::StepOutcome> outcome_;
  bool built_ = false;
  QWidget* mark_ = nullptr;
};

}  // namespace klovi::gui::destinations::internal
