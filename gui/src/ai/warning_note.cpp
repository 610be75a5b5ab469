#include "ai/warning_note.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>

#include "klovi/gui/kit/brand.h"

namespace klovi::gui::ai {
namespace {

// The kit chip's dot and the gap after it.
constexpr int kDot = 7;
constexpr int kGap = 6;

}  // namespace

WarningNote::WarningNote(const QString& text, QWidget* parent) : QWidget(parent) {
  setAccessibleName(text);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kDot + kGap, 0, 0, 0);
  row->setSpacing(0);
  label_ = new QLabel(text, this);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont font = label_->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  label_->setFont(font);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, kit::Brand::secondary(palette));
  label_->setPalette(palette);
  label_->setAccessibleName(text);
  row->addWidget(label_, 1);
}

QString WarningNote::text() const { return label_->text(); }

QSize WarningNote::sizeHint() const {
  const int width = kDot + kGap + label_->fontMetrics().horizontalAdvance(label_->text()) + 2;
  return QSize(width, heightForWidth(width));
}

QSize WarningNote::minimumSizeHint() const {
  // A few words a line at the least; the rest of the text wraps below.
  const int width = kDot + kGap + 8 * label_->fontMetrics().averageCharWidth();
  return QSize(std::min(width, sizeHint().width()), label_->fontMetrics().height());
}

void WarningNote::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0, 0, 0, 46), 0.5));
  painter.setBrush(kit::Brand::systemOrange());
  // Beside the first line, however many follow.
  const double middle = label_->fontMetrics().height() / 2.0;
  painter.drawEllipse(QRectF(0, middle - kDot / 2.0, kDot, kDot));
}

}  // namespace klovi::gui::ai
