// A short text on a capsule of a tint (the awaiting-delivery count, the
// "quick note" chip): text and fill colours and the inner margins are the
// caller's. set() names it by its text; a caller may name it otherwise after.
//
// Threading: main thread.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace klovi::gui::home {

class AwaitingDeliveryCapsule : public QWidget {
 public:
  // `fontScale` and `weight` shape the widget's font from its parent's.
  AwaitingDeliveryCapsule(double fontScale, QFont::Weight weight, int sideMargin,
                          QWidget* parent = nullptr);

  void set(const QString& text, const QColor& textColour, const QColor& fill);
  const QString& text() const { return text_; }
  const QColor& fill() const { return fill_; }
  const QColor& textColour() const { return textColour_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int sideMargin_;
  QString text_;
  QColor textColour_;
  QColor fill_;
};

}  // namespace klovi::gui::home
