// The destination picker's choices: a kind's card (its icon, title,
// subtitle and selection marker over a rounded, tinted card; the focus
// ring only for keyboard focus) and a found vault's row (a marker and the
// path, cut in the middle). Both are ChoiceButtons: each is a stop of Tab
// (unlike Qt's radio groups, whose members share one), a screen reader
// reads it as a radio button named by its title (the card's subtitle as
// its description) and checked when selected, and a click never checks
// one by itself: the picker says which is selected.
//
// Threading: main thread.
#pragma once

#include <QAbstractButton>
#include <QLabel>

#include "klovi/gui/kit/focus_ring.h"
#include "klovi/gui/kit/symbols.h"

namespace klovi::gui::destinations::internal {

class ToneLabel;

class ChoiceButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ChoiceButton(QWidget* parent);
  void setSelected(bool selected) { setChecked(selected); }
  bool selected() const { return isChecked(); }

 protected:
  void nextCheckState() override {}
};

class DestinationKindCard : public ChoiceButton {
  Q_OBJECT

 public:
  DestinationKindCard(kit::Symbol icon, const QString& title, const QString& subtitle,
                      QWidget* parent = nullptr);
  bool showsFocusRing() const { return ring_.shows(); }
  // The card's outline inside the widget (the rest is room for the ring).
  QRectF outline() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  // Sized by the card's font: drawn once the card is polished, so that
  // making a card measures no text.
  void repaintIcon();

  kit::Symbol symbol_;
  QLabel* icon_;
  kit::FocusRing ring_;
};

class VaultRow : public ChoiceButton {
  Q_OBJECT

 public:
  explicit VaultRow(const QString& path, QWidget* parent = nullptr);
  const QString& path() const { return path_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QString path_;
  kit::FocusRing ring_;
};

// The selection marker: a ring with a filled dot when selected, a ring
// alone when not, in `colour`, in `box`.
void paintMarker(QPainter& painter, const QRectF& box, bool selected, const QColor& colour);

}  // namespace klovi::gui::destinations::internal
