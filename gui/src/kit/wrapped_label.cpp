/*
 * Answers a label's size questions from its kept measure where that applies and from QLabel
 * otherwise.
 */
#include "kit/wrapped_label.h"

#include <QEvent>

namespace klovi::gui::kit {

WrappedLabel::WrappedLabel(QWidget* parent) : QLabel(parent) { setWordWrap(true); }

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setWordWrap(true);
}

QSize WrappedLabel::minimumSizeHint() const {
  // Polished first, as QLabel measures: the style may give another font.
  ensurePolished();
  return measure_.applies() ? measure_.minimumSizeHint() : QLabel::minimumSizeHint();
}

QSize WrappedLabel::sizeHint() const {
  ensurePolished();
  return measure_.applies() ? measure_.sizeHint() : QLabel::sizeHint();
}

int WrappedLabel::heightForWidth(int width) const { return measure_.heightForWidth(width); }

void WrappedLabel::changeEvent(QEvent* event) {
  // Forgotten before the base class runs, so a size asked for while QLabel handles the change is
  // not answered from the old measure.
  measure_.forget();
  QLabel::changeEvent(event);
}

}  // namespace klovi::gui::kit
