#include "walkthrough/step_text.h"

#include <QLabel>

#include "kit/text_label.h"
#include "kit/wrapped_label.h"
#include "klovi/gui/kit/brand.h"

namespace klovi::gui::walkthrough::internal {

QLabel* paragraph(const QString& text, double scale, bool secondary, QWidget* parent) {
  // Its heights are kept: a step's layout asks again for every width.
  auto* label = new kit::WrappedLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(kit::scaledFont(label->font(), scale));
  if (secondary) label->setPalette(kit::Brand::secondaryText(label->palette()));
  return label;
}

}  // namespace klovi::gui::walkthrough::internal
