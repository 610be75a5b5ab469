#include "walkthrough/step_text.h"

#include <QLabel>

#include "klovi/gui/kit/brand.h"

namespace klovi::gui::walkthrough::internal {

QLabel* paragraph(const QString& text, double scale, bool secondary, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  label->setFont(font);
  if (secondary) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kit::Brand::secondary(palette));
    label->setPalette(palette);
  }
  return label;
}

}  // namespace klovi::gui::walkthrough::internal
