/*
 * Scales fonts by point size and builds plain-text labels with them.
 */
#include "kit/text_label.h"

#include <QLabel>

namespace klovi::gui::kit {

QFont scaledFont(QFont font, double factor) {
  // The font is a copy, so the caller's stays unchanged.
  font.setPointSizeF(font.pointSizeF() * factor);
  return font;
}

QLabel* textLabel(const QString& text, double scale, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(scaledFont(label->font(), scale));
  return label;
}

}  // namespace klovi::gui::kit
