// kit::StatusChip: the state of a check in a few words beside a coloured
// mark (ok: green dot; warning: orange dot; busy: a small spinner arc;
// neutral: no mark). A screen reader reads the chip as its text alone.
//
// kit::OutcomeMark and kit::ProbeRow: the outcome of a readiness check as a
// 16 x 16 mark (absent: still running; satisfied: green check; needs work
// or blocked: orange cross) and a row of mark, title and at most one chip.
//
// Threading: main thread.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

namespace klovi::gui::kit {

enum class StatusTone { Ok, Warning, Busy, Neutral };

// A readiness check's outcome; an absent outcome is a check still running.
enum class StepOutcome { Satisfied, NeedsWork, Blocked };

class StatusChip : public QWidget {
 public:
  StatusChip(const QString& text, StatusTone tone, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  StatusTone tone() const { return tone_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int markWidth() const;
  QString text_;
  StatusTone tone_;
};

class OutcomeMark : public QWidget {
 public:
  explicit OutcomeMark(std::optional<StepOutcome> outcome, QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(16, 16); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<StepOutcome> outcome_;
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
  // The row's chip, or null when it shows none.
  StatusChip* chip() const { return chip_; }

 private:
  StatusChip* chip_ = nullptr;
};

}  // namespace klovi::gui::kit
