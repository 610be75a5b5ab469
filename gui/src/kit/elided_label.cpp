#include "kit/elided_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

namespace klovi::gui::kit {

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
  full_ = text;
  setAccessibleName(text);
  relabel();
  updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  return {fontMetrics().horizontalAdvance(full_) + margins.left() + margins.right() + 2 * margin(),
          QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::relabel() {
  // Measured as the size hint measures: the elider's own measure can come
  // out a fraction wider and cut a text given exactly its width.
  const int room = contentsRect().width();
  const QString shown = fontMetrics().horizontalAdvance(full_) <= room
                            ? full_
                            : fontMetrics().elidedText(full_, mode_, room);
  if (shown != text()) setText(shown);
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  relabel();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // A font given after the label was laid out (the row's, once it is
  // polished) changes the whole text's width: the layout hears of it, or it
  // would cut a name that fits.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    updateGeometry();
    relabel();
  }
}

ElidedCheckBox::ElidedCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent), full_(text) {
  setAccessibleName(text);
}

void ElidedCheckBox::setFullText(const QString& text) {
  full_ = text;
  setText(text);
  setAccessibleName(text);
}

int ElidedCheckBox::textRoom() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  const QRect text = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
  return std::max(0, text.width());
}

QString ElidedCheckBox::shownText() const {
  return fontMetrics().elidedText(full_, Qt::ElideMiddle, textRoom());
}

QSize ElidedCheckBox::minimumSizeHint() const {
  const QSize whole = QCheckBox::sizeHint();
  const int cut = whole.width() - fontMetrics().horizontalAdvance(full_) +
                  fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) * 4;
  return {std::min(whole.width(), cut), whole.height()};
}

void ElidedCheckBox::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text = shownText();
  p.drawControl(QStyle::CE_CheckBox, option);
}

}  // namespace klovi::gui::kit
