/*
 * Shows a small note with an orange dot beside its first line. The text is a wrapping child label,
 * while the dot is painted by the note itself in the margin left free for it. With asksForOneLine
 * the note hints at the width of its whole text on one line but may shrink and wrap.
 */
#include "klovi/gui/kit/warning_note.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>

#include "kit/wrapped_label.h"
#include "klovi/gui/kit/brand.h"

namespace klovi::gui::kit {
namespace {

// The kit chip's dot and the gap after it.
constexpr int kDot = 7;
constexpr int kGap = 6;

}  // namespace

WarningNote::WarningNote(const QString& text, WarningNoteOptions options, QWidget* parent)
    : QWidget(parent), options_(options) {
  auto* row = new QHBoxLayout(this);
  // The left margin of 7 + 6 = 13 pixels is where paintEvent() draws the dot.
  row->setContentsMargins(kDot + kGap, 0, 0, options_.bottomPadding);
  row->setSpacing(0);
  label_ = new WrappedLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont font = label_->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  label_->setFont(font);
  label_->setPalette(Brand::secondaryText(label_->palette()));
  row->addWidget(label_, 1);
  setText(text);
}

QString WarningNote::text() const { return label_->text(); }

void WarningNote::setText(const QString& text) {
  label_->setText(text);
  label_->setAccessibleName(text);
  setAccessibleName(text);
}

QSize WarningNote::sizeHint() const {
  if (!options_.asksForOneLine) return QWidget::sizeHint();
  // The 2 is spare width, so that the text does not wrap at its own hint.
  const int width = kDot + kGap + label_->fontMetrics().horizontalAdvance(label_->text()) + 2;
  return QSize(width, heightForWidth(width));
}

QSize WarningNote::minimumSizeHint() const {
  if (!options_.asksForOneLine) return QWidget::minimumSizeHint();
  // A few words a line at the least; the rest of the text wraps below.
  const int width = kDot + kGap + 8 * label_->fontMetrics().averageCharWidth();
  // A text shorter than eight average characters asks for no more than its hint.
  return QSize(std::min(width, sizeHint().width()), label_->fontMetrics().height());
}

void WarningNote::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0, 0, 0, 46), 0.5));
  painter.setBrush(Brand::systemOrange());
  // Beside the first line, however many follow.
  const double middle = label_->fontMetrics().height() / 2.0;
  painter.drawEllipse(QRectF(0, middle - kDot / 2.0, kDot, kDot));
}

}  // namespace klovi::gui::kit
