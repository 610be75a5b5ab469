/*
 * Keeps a label's text in the warning colour, deriving it again from the palette whenever that
 * changes.
 */
#include "klovi/gui/kit/warning_label.h"

#include <QEvent>

#include "klovi/gui/kit/brand.h"

namespace klovi::gui::kit {

WarningLabel::WarningLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setWordWrap(true);
  recolour();
}

void WarningLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) recolour();
}

void WarningLabel::recolour() {
  // Setting the palette raises a palette change of its own.
  if (recolouring_) return;
  // Held until setPalette() returns, because the change event arrives during that call and would
  // otherwise lead straight back here.
  recolouring_ = true;
  QPalette p = palette();
  p.setColor(QPalette::WindowText, Brand::warningText(p));
  setPalette(p);
  recolouring_ = false;
}

}  // namespace klovi::gui::kit
