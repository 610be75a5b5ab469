#include "kit/label_document.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QTextDocument>
#include <algorithm>

#include "kit/label_measure.h"

namespace klovi::gui::kit {

LabelDocument::LabelDocument(const QLabel& label, LabelMeasure& measure)
    : label_(label), measure_(measure) {}

bool LabelDocument::paint() {
  const QLabel& l = label_;
  // The selection and the cursor are QLabel's document's, as is a text
  // that can be edited; what else QLabel draws beside or over its text (a
  // frame, a picture, a margin) keeps the measure off its document.
  if (l.hasSelectedText() || l.hasFocus() || (l.textInteractionFlags() & Qt::TextEditable))
    return false;
  const QRect area = l.contentsRect();
  QTextDocument* document = measure_.documentAt(area.width());
  if (document == nullptr) return false;
  // Placed and coloured as QLabel places and colours its document.
  qreal below = 0;
  const qreal height = document->documentLayout()->documentSize().height();
  if (l.alignment() & Qt::AlignVCenter) {
    below = std::max((area.height() - height) / 2, qreal(0));
  } else if (l.alignment() & Qt::AlignBottom) {
    below = std::max(area.height() - height, qreal(0));
  }
  const QRect placed =
      QRectF(area.x(), area.y() + below, area.width(), area.height()).toAlignedRect();
  QStyleOption style;
  style.initFrom(&l);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = style.palette;
  if (l.foregroundRole() != QPalette::Text && l.isEnabled())
    context.palette.setColor(QPalette::Text, context.palette.color(l.foregroundRole()));
  QPainter painter(const_cast<QLabel*>(&l));
  painter.translate(placed.topLeft());
  painter.setClipRect(placed.translated(-placed.x(), -placed.y()));
  document->documentLayout()->draw(&painter, context);
  return true;
}

}  // namespace klovi::gui::kit
