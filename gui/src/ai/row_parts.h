// The small drawn parts of a provider row: the disclosure button (a
// chevron turned down while the row is open), the drag handle (three
// lines; a press starts a drag and the pointer's moves follow it, wherever
// the row goes meanwhile) and the lifted copy of a dragged row's header,
// which floats over the list as a card. The handle and the copy are hidden
// from assistive technologies, which reach the order through the rows'
// switches (switched, or moved with Alt+Up and Alt+Down); the copy takes no
// clicks.
//
// Threading: main thread.
#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>
#include <functional>

#include "klovi/gui/kit/focus_ring.h"

namespace klovi::gui::ai {

class DisclosureButton : public QAbstractButton {
 public:
  explicit DisclosureButton(QWidget* parent = nullptr);
  void setOpen(bool open);
  bool isOpen() const { return open_; }
  QSize sizeHint() const override { return QSize(22, 22); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool open_ = false;
  kit::FocusRing ring_;
};

class DragHandle : public QWidget {
  Q_OBJECT

 public:
  // `moved` gets the pointer's vertical distance from the press (down is
  // positive), first 0 at the press; `released` ends the drag.
  DragHandle(std::function<void(double)> moved, std::function<void()> released,
             QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(14, 30); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void(double)> moved_;
  std::function<void()> released_;
  double pressY_ = 0;
  bool pressed_ = false;
};

class LiftedRow : public QWidget {
  Q_OBJECT

 public:
  explicit LiftedRow(QWidget* parent = nullptr);
  // The header's picture to float, drawn closed.
  void setPicture(const QPixmap& picture);
  // Lifted: drawn at 97 % with a soft shadow; else at full size, flat.
  void setGrabbed(double grabbed);
  double grabbed() const { return grabbed_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
  double grabbed_ = 0;
};

// Makes DragHandle and LiftedRow invisible to assistive technologies;
// once per process, before the first of them is shown.
void hideDragPartsFromAccessibility();

}  // namespace klovi::gui::ai
