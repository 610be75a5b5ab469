// kit::TintedCard: the card of the walkthrough's steps and of the warm-up
// strip: a rounded card behind its children in the secondary colour, with
// an accent bar down its leading edge when asked (the script to read aloud
// has one).
//
// Threading: main thread.
#pragma once

#include <QWidget>

namespace klovi::gui::kit {

class TintedCard : public QWidget {
 public:
  explicit TintedCard(QWidget* parent, bool accentBar = false)
      : QWidget(parent), accentBar_(accentBar) {}

  // Paints the card's look over the whole of `widget` (for a widget that
  // draws as the card but is another kind).
  static void paint(QWidget& widget, bool accentBar);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool accentBar_;
};

}  // namespace klovi::gui::kit
