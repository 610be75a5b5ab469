/*
 * Shows a wrapping label to the right of a painted dot. The row's left margin keeps the dot's room
 * free and paintEvent() draws into it, so both depend on the same two constants. setText() hands
 * the text to the label and to the accessible names together, which keeps what is read aloud equal
 * to what is shown.
 */
#include "general/warning_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "klovi/gui/kit/brand.h"

namespace klovi::gui::general::internal {
namespace {

// The kit chip's dot and the gap after it.
constexpr int kDot = 7;
constexpr int kGap = 6;

}  // namespace

WarningLine::WarningLine(const QString& text, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // The card's row padding below the last line.
  row->setContentsMargins(kDot + kGap, 0, 0, 7);
  row->setSpacing(0);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont font = label_->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  label_->setFont(font);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, kit::Brand::secondary(palette));
  label_->setPalette(palette);
  row->addWidget(label_, 1);
  setText(text);
}

QString WarningLine::text() const { return label_->text(); }

void WarningLine::setText(const QString& text) {
  label_->setText(text);
  label_->setAccessibleName(text);
  setAccessibleName(text);
}

void WarningLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0, 0, 0, 46), 0.5));
  painter.setBrush(kit::Brand::systemOrange());
  // Beside the first line, however many follow.
  const double middle = label_->fontMetrics().height() / 2.0;
  // Centred on the first line: with a line height of 17 the middle is 8.5, and the dot spans 5 to
  // 12.
  painter.drawEllipse(QRectF(0, middle - kDot / 2.0, kDot, kDot));
}

}  // namespace klovi::gui::general::internal
