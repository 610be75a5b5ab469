// The Quick notes view's own controls: the primary action's button (its
// label and mark, or a small spinner before "Sending…" or "Opening…") and
// the error banner (a warning mark, the message, "Dismiss").
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <functional>
#include <optional>
#include <string>

#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/gui/quick_notes/quick_notes_chrome.h"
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

 protected:
  // Drawn as a QPushButton is, with the kept palette of its colours (as
  // QuickNotesChrome::ToolButton).
  void paintEvent(QPaintEvent* event) override;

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

// The metadata footer: a rule, the meta line, the month file's path and,
// in the reading pane, "Open month file" while the month file can be shown.
class QuickNotesView::Footer : public QWidget {
 public:
  Footer(QuickNotesView& view, bool showsOpenLink, QWidget* parent);
  void present(const QString& meta, const QString& path, bool revealable);
  QPushButton* openLink() const { return open_; }

 private:
  QLabel* meta_ = nullptr;
  QuickNotesChrome::PathText* path_ = nullptr;
  QPushButton* open_ = nullptr;
};

// The selected note's text and its footer.
class QuickNotesView::ReadingPane : public QWidget {
 public:
  ReadingPane(QuickNotesView& view, QWidget* parent);
  void present(const std::string& text, const QString& meta, const QString& path, bool revealable);
  Footer& footer() const { return *footer_; }

 private:
  QuickNotesChrome::ReadingBody* body_ = nullptr;
  Footer* footer_ = nullptr;
};

// Why a note's text is not shown, what can be done about it, and (with a
// note selected) its footer.
class QuickNotesView::MissingPane : public QWidget {
 public:
  MissingPane(QuickNotesView& view, QWidget* parent);
  // `meta` none: no note is selected (its footer and buttons hide).
  void present(const std::string& monthFile, const std::optional<QString>& meta,
               const QString& path, bool revealable);
  QPushButton* open() const { return open_; }
  QPushButton* reveal() const { return reveal_; }

 private:
  QLabel* title_ = nullptr;
  QWidget* actions_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* reveal_ = nullptr;
  Footer* footer_ = nullptr;
};

}  // namespace klovi::gui::quick_notes
