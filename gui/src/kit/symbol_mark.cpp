/*
 * Puts off fetching a symbol's picture until the first show event, and answers size questions with
 * a fixed square until then.
 */
#include "kit/symbol_mark.h"

namespace klovi::gui::kit {

SymbolMark::SymbolMark(Symbol symbol, int side, QWidget* parent)
    : QLabel(parent), symbol_(symbol), side_(side) {}

SymbolMark::SymbolMark(Symbol symbol, int side, const QColor& colour, QWidget* parent)
    : QLabel(parent), symbol_(symbol), side_(side), colour_(colour) {}

QSize SymbolMark::sizeHint() const { return drawn_ ? QLabel::sizeHint() : QSize(side_, side_); }

QSize SymbolMark::minimumSizeHint() const {
  return drawn_ ? QLabel::minimumSizeHint() : QSize(side_, side_);
}

void SymbolMark::showEvent(QShowEvent* event) {
  if (!drawn_) {
    // Set before the picture, since a new pixmap makes the layout ask for the size again, and that
    // answer must now be QLabel's. Later shows skip the fetch.
    drawn_ = true;
    setPixmap(colour_.isValid() ? tinted(symbol_, side_, colour_, devicePixelRatioF())
                                : symbol(symbol_).pixmap(side_, side_));
  }
  QLabel::showEvent(event);
}

}  // namespace klovi::gui::kit
