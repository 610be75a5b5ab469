// kit::StatusChip: the state of a check in a few words beside a coloured
// mark (ok: green dot; warning: orange dot; busy: a small spinner arc;
// neutral: no mark). A screen reader reads the chip as its text alone. A
// chip given less width than its text needs cuts the text at the tail
// ("…"); its accessible name keeps the whole text.
// Given a clock, a busy chip's spinner turns (once a second, only while
// shown); without one it stands still.
//
// kit::OutcomeMark and kit::ProbeRow: the outcome of a readiness check as a
// 16 x 16 mark (absent: still running; satisfied: green check; needs work
// or blocked: orange cross) and a row of mark, title and at most one chip.
//
// Threading: main thread.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "klovi/gui/kit/ui_clock.h"

namespace klovi::gui::kit {

class Spinner;

enum class StatusTone { Ok, Warning, Busy, Neutral };

// A readiness check's outcome; an absent outcome is a check still running.
enum class StepOutcome { Satisfied, NeedsWork, Blocked };

class StatusChip : public QWidget {
 public:
  StatusChip(const QString& text, StatusTone tone, QWidget* parent = nullptr);
  // `clock` must outlive the chip.
  StatusChip(const QString& text, StatusTone tone, UiClock& clock, QWidget* parent = nullptr);
  ~StatusChip() override;
  const QString& text() const { return text_; }
  // The text as drawn at the chip's present width.
  QString shownText() const;
  StatusTone tone() const { return tone_; }
  // Where a busy chip's spinner arc starts now, in degrees.
  double spinAngle() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  StatusChip(const QString& text, StatusTone tone, UiClock* clock, QWidget* parent);
  int markWidth() const;
  QString text_;
  StatusTone tone_;
  std::unique_ptr<Spinner> spinner_;
};

class OutcomeMark : public QWidget {
 public:
  explicit OutcomeMark(std::optional<StepOutcome> outcome, QWidget* parent = nullptr);
  // `clock` (which may be null: a still spinner) must outlive the mark.
  OutcomeMark(std::optional<StepOutcome> outcome, UiClock* clock, QWidget* parent = nullptr);
  ~OutcomeMark() override;
  // Where the spinner arc of a check still running starts now, in degrees.
  double spinAngle() const;
  QSize sizeHint() const override { return QSize(16, 16); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::optional<StepOutcome> outcome_;
  std::unique_ptr<Spinner> spinner_;
};

struct ProbeRowOptions {
  QString title;
  std::optional<StepOutcome> outcome;
  // Shown as a warning chip when the outcome needs work or is blocked and
  // there is no `note`.
  std::optional<QString> needsWorkNote;
  // Shown as a chip in the outcome's tone; wins over `needsWorkNote`.
  std::optional<QString> note;
};

class ProbeRow : public QWidget {
 public:
  explicit ProbeRow(const ProbeRowOptions& options, QWidget* parent = nullptr);
  // With a clock the spinners of a check still running turn; `clock` must
  // outlive the row.
  ProbeRow(const ProbeRowOptions& options, UiClock& clock, QWidget* parent = nullptr);
  // The row's chip, or null when it shows none.
  StatusChip* chip() const { return chip_; }
  OutcomeMark* mark() const { return mark_; }

 private:
  void build(const ProbeRowOptions& options, UiClock* clock);
  StatusChip* chip_ = nullptr;
  OutcomeMark* mark_ = nullptr;
};

}  // namespace klovi::gui::kit
