// The Quick notes view's own controls: the primary action's button (its
// label and mark, or a small spinner before "Sending…" or "Opening…") and
// the error banner (a warning mark, the message, "Dismiss").
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <functional>

#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/gui/quick_notes/quick_notes_primary_action.h"
#include "klovi/gui/quick_notes/quick_notes_view.h"

namespace klovi::gui::quick_notes {

class QuickNotesView::PrimaryButton : public QPushButton {
 public:
  PrimaryButton(kit::UiClock* clock, QWidget* parent);
  // Shows `action` (its label, mark, help, busy and enabled state).
  void present(const QuickNotesPrimaryAction& action);
  const QuickNotesPrimaryAction& action() const { return action_; }
  QSize sizeHint() const override;

 private:
  kit::UiClock* clock_;
  QuickNotesPrimaryAction action_;
  kit::StatusChip* busy_ = nullptr;
};

class QuickNotesView::Banner : public QFrame {
 public:
  explicit Banner(std::function<void()> dismissed, QWidget* parent);
  void present(const std::string& message);
  QToolButton* dismiss() const { return dismiss_; }
  QLabel* message() const { return message_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* message_ = nullptr;
  QToolButton* dismiss_ = nullptr;
};

}  // namespace klovi::gui::quick_notes
