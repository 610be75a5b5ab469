#include "kit/label_measure.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QRectF>
#include <QStyle>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextOption>
#include <QtMath>
#include <algorithm>

namespace klovi::gui::kit {

LabelMeasure::LabelMeasure(const QLabel& label) : label_(label) {}

LabelMeasure::~LabelMeasure() = default;

void LabelMeasure::forget() {
  heights_.clear();
  document_.reset();
  layout_.reset();
  laidOut_ = false;
  hint_.reset();
  minimumHint_.reset();
}

void LabelMeasure::follow() {
  const QLabel& l = label_;
  Key now{l.text(),
          l.font(),
          static_cast<int>(l.textFormat()),
          static_cast<int>(l.alignment().toInt()),
          l.wordWrap(),
          static_cast<int>(l.textInteractionFlags().toInt()),
          l.margin(),
          l.indent(),
          l.contentsMargins(),
          l.logicalDpiX(),
          l.logicalDpiY(),
          l.minimumSize(),
          l.maximumSize(),
          l.frameWidth()};
  if (now == key_) return;
  key_ = std::move(now);
  forget();
}

bool labelTextIsRich(const QLabel& label) {
  return label.textFormat() == Qt::RichText ||
         (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
}

std::unique_ptr<QTextDocument> labelDocument(const QLabel& label) {
  auto document = std::make_unique<QTextDocument>();
  document->setUndoRedoEnabled(false);
  document->setDefaultFont(label.font());
  if (labelTextIsRich(label)) {
    document->setHtml(label.text());
  } else {
    document->setPlainText(label.text());
  }
  QTextOption option = document->defaultTextOption();
  // QLabel keeps its wrap among its alignment flags and hands both on.
  option.setAlignment(
      Qt::Alignment(label.alignment().toInt() | (label.wordWrap() ? int(Qt::TextWordWrap) : 0)));
  option.setWrapMode(label.wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
  document->setDefaultTextOption(option);
  QTextFrameFormat frame = document->rootFrame()->frameFormat();
  frame.setMargin(0);
  document->rootFrame()->setFrameFormat(frame);
  return document;
}

bool LabelMeasure::richText() const { return labelTextIsRich(label_); }

bool LabelMeasure::onDocument() const {
  const bool selectable =
      label_.textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label_.textFormat() != Qt::MarkdownText && (richText() || selectable) &&
         !label_.text().isEmpty() && label_.margin() == 0 && label_.indent() <= 0 &&
         label_.frameWidth() == 0 && label_.pixmap().isNull();
}

bool LabelMeasure::plainText() const {
  const bool selectable =
      label_.textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  const QString& text = label_.text();
  // Tabs are expanded to stops, a U+009C separates length variants, and an
  // '&' may be a mnemonic QLabel hides (a buddy's label, or one that had a
  // buddy when its text was set): QLabel measures those itself.
  return label_.textFormat() != Qt::MarkdownText && !richText() && !selectable && !text.isEmpty() &&
         label_.pixmap().isNull() && !text.contains(u'\t') && !text.contains(QChar(0x9c)) &&
         !text.contains(u'&');
}

bool LabelMeasure::applies() const { return onDocument() || plainText(); }

QSize LabelMeasure::sizeFor(int width) {
  return onDocument() ? documentSizeFor(width) : plainSizeFor(width);
}

QTextDocument* LabelMeasure::documentAt(qreal textWidth) {
  if (!onDocument()) return nullptr;
  follow();
  if (!document_) document_ = labelDocument(label_);
  if (document_->textWidth() != textWidth || !laidOut_) document_->setTextWidth(textWidth);
  laidOut_ = true;
  return document_.get();
}

QSize LabelMeasure::documentSizeFor(int width) {
  // QLabel's own measure of a text on its document, less the relayout that
  // puts the painted document's width back after each.
  if (!document_) document_ = labelDocument(label_);
  const QMargins m = label_.contentsMargins();
  const QSize around(m.left() + m.right(), m.top() + m.bottom());
  if (label_.minimumWidth() > 0) width = std::max(width, label_.minimumWidth());
  // Every width lays the document out anew, the same one too.
  const auto layOut = [this](qreal textWidth) {
    if (document_->textWidth() != textWidth || !laidOut_) document_->setTextWidth(textWidth);
    laidOut_ = true;
  };
  if (!label_.wordWrap()) {
    layOut(-1);
  } else if (width >= 0) {
    layOut(std::max(width - around.width(), 0));
  } else {
    document_->adjustSize();
  }
  const QSizeF size = document_->size();
  return (QSize(qCeil(size.width()), qCeil(size.height())) + around)
      .expandedTo(label_.minimumSize());
}

QSize LabelMeasure::plainSizeFor(int width) {
  // QLabel's own measure of a plain text, step by step.
  const QLabel& l = label_;
  if (l.minimumWidth() > 0) width = std::max(width, l.minimumWidth());
  const QMargins m = l.contentsMargins();
  const QSize around(m.left() + m.right(), m.top() + m.bottom());
  int hextra = 2 * l.margin();
  int vextra = hextra;
  const QFontMetrics fm = l.fontMetrics();
  const Qt::LayoutDirection direction =
      l.text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
  const int align =
      QStyle::visualAlignment(direction, Qt::Alignment(l.alignment().toInt() | Qt::TextExpandTabs |
                                                       (l.wordWrap() ? int(Qt::TextWordWrap) : 0)))
          .toInt();
  int indent = l.indent();
  if (indent < 0 && l.frameWidth() != 0) indent = fm.horizontalAdvance(u'x') - l.margin() * 2;
  if (indent > 0) {
    if (align & (Qt::AlignLeft | Qt::AlignRight)) hextra += indent;
    if (align & (Qt::AlignTop | Qt::AlignBottom)) vextra += indent;
  }
  // Centring is left out, as QLabel leaves it out: it changes no size.
  const int flags = align & ~(Qt::AlignVCenter | Qt::AlignHCenter);
  const bool tryWidth = width < 0 && (align & Qt::TextWordWrap);
  if (tryWidth) {
    width = std::min(fm.averageCharWidth() * 80, l.maximumSize().width());
  } else if (width < 0) {
    width = 2000;
  }
  width -= hextra + around.width();
  QSize bounds = plainBounds(width, flags);
  if (tryWidth && bounds.height() < 4 * fm.lineSpacing() && bounds.width() > width / 2) {
    bounds = plainBounds(width / 2, flags);
  }
  if (tryWidth && bounds.height() < 2 * fm.lineSpacing() && bounds.width() > width / 4) {
    bounds = plainBounds(width / 4, flags);
  }
  return (QSize(bounds.width() + hextra, bounds.height() + vextra) + around)
      .expandedTo(l.minimumSize());
}

QSize LabelMeasure::plainBounds(int lineWidth, int flags) {
  // As the font metrics lay a text out in a box: left to right with no
  // painter, line feeds as line separators, each line on a whole pixel.
  const QRectF box(QRect(0, 0, lineWidth, 2000));
  const int tf =
      QStyle::visualAlignment(Qt::LeftToRight, Qt::Alignment(flags | Qt::TextDontPrint)).toInt();
  const bool wrap = (tf & Qt::TextWordWrap) || (tf & Qt::TextWrapAnywhere);
  if (!layout_) {
    QString text = label_.text();
    for (QChar& c : text) {
      if (c == u'\r') {
        c = u' ';
      } else if (c == u'\n') {
        c = QChar::LineSeparator;
      }
    }
    layout_ = std::make_unique<QTextLayout>(text, label_.font());
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment((tf & Qt::AlignJustify) ? Qt::AlignJustify : Qt::AlignLeft);
    if (tf & Qt::TextWrapAnywhere) option.setWrapMode(QTextOption::WrapAnywhere);
    layout_->setTextOption(option);
    // Never ended: clearing the lines keeps the shaped text for the next
    // width, where a new layout shapes it again.
    layout_->beginLayout();
  }
  layout_->clearLayout();
  const qreal leading = QFontMetricsF(label_.font()).leading();
  const qreal width = wrap ? qMax<qreal>(0, box.width()) : qreal(0x01000000);
  qreal textWidth = 0;
  qreal height = -leading;
  for (QTextLine line = layout_->createLine(); line.isValid(); line = layout_->createLine()) {
    line.setLineWidth(width);
    height = qCeil(height + leading);
    line.setPosition(QPointF(0, height));
    height += line.ascent() + line.descent();
    textWidth = qMax(textWidth, line.naturalTextWidth());
  }
  qreal x = 0;
  qreal y = 0;
  if (tf & Qt::AlignBottom) {
    y = box.height() - height;
  } else if (tf & Qt::AlignVCenter) {
    y = (box.height() - height) / 2;
  }
  if (tf & Qt::AlignRight) {
    x = box.width() - textWidth;
  } else if (tf & Qt::AlignHCenter) {
    x = (box.width() - textWidth) / 2;
  }
  return QRectF(box.x() + x, box.y() + y, textWidth, height).toAlignedRect().size();
}

QSize LabelMeasure::minimumSizeHint() {
  follow();
  if (!minimumHint_) {
    // As QLabel: its preferred size, the height of one line and the width
    // of its widest word.
    hint_ = sizeFor(-1);
    QSize least(sizeFor(0).width(), sizeFor(QWIDGETSIZE_MAX).height());
    if (hint_->height() < least.height()) least.setHeight(hint_->height());
    minimumHint_ = least;
  }
  return *minimumHint_;
}

QSize LabelMeasure::sizeHint() {
  minimumSizeHint();
  return *hint_;
}

int LabelMeasure::heightForWidth(int width) {
  follow();
  for (const auto& [w, h] : heights_) {
    if (w == width) return h;
  }
  const int height =
      applies() && width >= 0 ? sizeFor(width).height() : label_.QLabel::heightForWidth(width);
  if (heights_.size() == kKept) heights_.erase(heights_.begin());
  heights_.emplace_back(width, height);
  return height;
}

}  // namespace klovi::gui::kit
