// The pieces of home::RailRecordButton: the transport button with its
// painted face and breathing ring, the caption, the warning button and the
// details popover. Private to the button.
//
// Threading: main thread.
#pragma once

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>
#include <optional>
#include <string>

#include "kit/record_spinner.h"
#include "klovi/app/record_bar/rail_record_status.h"
#include "klovi/gui/home/rail_record_button.h"
#include "klovi/gui/home/rail_transport_style.h"
#include "klovi/gui/kit/focus_ring.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace klovi::gui::home {

// Gives a widget a spoken value and a role beyond what QWidget carries, and
// hides its children from assistive technologies (each piece is one
// element).
void setAccessibleValue(QWidget& widget, const QString& value);
void makeAccessibleElement(QWidget& widget, bool button);

// The layers of the transport button's face, as the status asks for them.
struct TransportFace {
  klovi::app::RailRecordStatus::Glyph glyph = klovi::app::RailRecordStatus::Glyph::record;
  klovi::app::RailRecordStatus::Ring ring = klovi::app::RailRecordStatus::Ring::none;
  klovi::app::RailRecordStatus::Wash wash = klovi::app::RailRecordStatus::Wash::neutral;
  bool dimmed = false;
  bool breathing = false;

  friend bool operator==(const TransportFace&, const TransportFace&) = default;
};

class RailRecordButton::Transport : public QAbstractButton {
 public:
  explicit Transport(RailRecordButton& owner);

  // What to draw next, and the action and recording a click on it means.
  void set(const TransportFace& face, klovi::app::RailRecordControl::Action action,
           std::optional<std::string> marker);
  void setAnimates(bool animates) { animates_ = animates; }
  bool breathing() const { return frames_.isActive(); }
  int paints() const { return paints_; }

  QSize sizeHint() const override { return {160, 48}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  struct Drawn {
    klovi::app::RailRecordControl::Action action = klovi::app::RailRecordControl::Action::none;
    std::optional<std::string> marker;
  };
  QRectF faceBox() const;
  void clicked();

  RailRecordButton& owner_;
  RailTransportStyle style_;
  kit::FocusRing ring_;
  TransportFace face_;
  // What the next paint shows, what the last one showed, and what was
  // showing when the pointer went down.
  Drawn next_;
  Drawn drawn_;
  std::optional<Drawn> pressed_;
  bool animates_ = true;
  QTimer frames_;
  QElapsedTimer uptime_;
  qint64 origin_ = 0;
  int paints_ = 0;
};

class RailRecordButton::Caption : public QAbstractButton {
 public:
  Caption(RailRecordButton& owner, QWidget* parent);

  void set(const klovi::app::RailRecordStatus::Caption& caption, const QString& spokenValue);
  bool clickable() const { return clickable_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  class Glyph;
  kit::RecordSpinner* spinner_;
  Glyph* glyph_;
  QLabel* text_;
  Glyph* chevron_;
  kit::FocusRing ring_;
  bool clickable_ = false;
  std::optional<klovi::app::RailRecordStatus::Caption> shown_;
};

class RailRecordButton::WarningButton : public QAbstractButton {
 public:
  explicit WarningButton(QWidget* parent);
  void setReason(const QString& reason);
  QSize sizeHint() const override { return {15, 15}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  kit::FocusRing ring_;
};

// The details popover: a popup beside the caption row, 300 wide, with the
// status's detail groups (or "Nothing to report.") in a scroll area at most
// 240 high and the offered buttons under them. Escape or a click outside
// closes it.
class RailRecordButton::Details : public QFrame {
 public:
  explicit Details(RailRecordButton& owner);

  // Shows `status`'s groups and offers; rebuilt only when they change.
  void fill(const klovi::app::RailRecordStatus& status, bool dismissEnabled);
  // Beside `anchor` (global), toward the trailing side, kept on the screen.
  void place(const QRect& anchor);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  RailRecordButton& owner_;
  QVBoxLayout* groups_;
  QWidget* buttonRow_;
  QPushButton* openGeneral_;
  QPushButton* openLog_;
  QPushButton* dismiss_;
  std::optional<std::vector<klovi::app::RailRecordStatus::DetailGroup>> shown_;
};

}  // namespace klovi::gui::home
