/*
 * Draws a yellow warning panel with a glyph beside selectable, wrapping text. The label is the
 * sole store of the guidance: setGuidance writes it there and guidance reads it back.
 */
#include "klovi/gui/walkthrough/blocked_callout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "walkthrough/glyphs.h"

namespace klovi::gui::walkthrough {
namespace {

const QColor kYellow(0xff, 0xcc, 0x00);

}  // namespace

BlockedCallout::BlockedCallout(const QString& guidance, QWidget* parent) : QFrame(parent) {
  setAccessibleName(QStringLiteral("Blocked"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(8);
  row->addWidget(new internal::GlyphMark(internal::Glyph::warning, 16, kYellow, this), 0,
                 Qt::AlignTop);
  text_ = new QLabel(this);
  text_->setWordWrap(true);
  // Plain text makes any markup in the guidance show literally.
  text_->setTextFormat(Qt::PlainText);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  row->addWidget(text_, 1, Qt::AlignTop);
  // Comes last because setGuidance dereferences text_.
  setGuidance(guidance);
}

QString BlockedCallout::guidance() const { return text_->text(); }

// Updates the accessible description with the label, so that a screen reader never announces older
// guidance.
void BlockedCallout::setGuidance(const QString& guidance) {
  text_->setText(guidance);
  setAccessibleDescription(guidance);
}

void BlockedCallout::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = kYellow;
  fill.setAlphaF(0.12);
  QColor outline = kYellow;
  outline.setAlphaF(0.40);
  QPainterPath shape;
  // The half-pixel inset keeps the 1-pixel outline inside the widget: at width 100 the path runs
  // from 0.5 to 99.5, and the stroke covers 0 to 100.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.fillPath(shape, fill);
  p.setPen(QPen(outline, 1));
  p.drawPath(shape);
}

}  // namespace klovi::gui::walkthrough
