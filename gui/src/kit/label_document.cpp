#include "kit/label_document.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QTextDocument>
#include <algorithm>

#include "kit/label_measure.h"

namespace klovi::gui::kit {

LabelDocument::LabelDocument(const QLabel& label) : label_(label) {}

LabelDocument::LabelDocument(const QLabel& label, LabelMeasure& measure)
    : label_(label), measure_(&measure) {}

LabelDocument::~LabelDocument() = default;

bool LabelDocument::applies() const {
  const QLabel& l = label_;
  const bool selectable =
      l.textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  const bool rich = labelTextIsRich(l);
  // What QLabel draws beside or over its text (a frame, a picture, a
  // margin, the selection, the cursor) is left to QLabel.
  return l.textFormat() != Qt::MarkdownText && (rich || selectable) && !l.text().isEmpty() &&
         l.margin() == 0 && l.indent() <= 0 && l.frameWidth() == 0 && l.pixmap().isNull() &&
         !l.hasSelectedText() && !l.hasFocus() &&
         (l.textInteractionFlags() & Qt::TextEditable) == 0;
}

bool LabelDocument::paint() {
  if (!applies()) {
    document_.reset();
    return false;
  }
  const QLabel& l = label_;
  const QRect area = l.contentsRect();
  QTextDocument* document = measure_ != nullptr ? measure_->documentAt(area.width()) : nullptr;
  if (document == nullptr) {
    Key now{l.text(), l.font(), static_cast<int>(l.textFormat()),
            static_cast<int>(l.alignment().toInt()), l.wordWrap()};
    if (!document_ || !(now == key_)) {
      key_ = std::move(now);
      document_ = labelDocument(l);
    }
    if (document_->textWidth() != area.width()) document_->setTextWidth(area.width());
    document = document_.get();
  }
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
