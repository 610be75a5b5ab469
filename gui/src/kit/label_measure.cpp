#include "kit/label_measure.h"

#include <QLabel>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextOption>
#include <QtMath>
#include <algorithm>

namespace klovi::gui::kit {

LabelMeasure::LabelMeasure(const QLabel& label) : label_(label) {}

LabelMeasure::~LabelMeasure() = default;

void LabelMeasure::forget() {
  heights_.clear();
  document_.reset();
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
          l.maximumSize()};
  if (now == key_) return;
  key_ = std::move(now);
  forget();
}

bool LabelMeasure::richText() const {
  return label_.textFormat() == Qt::RichText ||
         (label_.textFormat() == Qt::AutoText && Qt::mightBeRichText(label_.text()));
}

bool LabelMeasure::applies() const {
  const bool selectable =
      label_.textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label_.textFormat() != Qt::MarkdownText && (richText() || selectable) &&
         !label_.text().isEmpty() && label_.margin() == 0 && label_.indent() <= 0 &&
         label_.frameWidth() == 0 && label_.pixmap().isNull();
}

QSize LabelMeasure::sizeFor(int width) {
  // QLabel's own measure of a text on its document, less the relayout that
  // puts the painted document's width back after each.
  if (!document_) {
    document_ = std::make_unique<QTextDocument>();
    document_->setUndoRedoEnabled(false);
    document_->setDefaultFont(label_.font());
    if (richText()) {
      document_->setHtml(label_.text());
    } else {
      document_->setPlainText(label_.text());
    }
    QTextOption option = document_->defaultTextOption();
    // QLabel keeps its wrap among its alignment flags and hands both on.
    option.setAlignment(Qt::Alignment(label_.alignment().toInt() |
                                      (label_.wordWrap() ? int(Qt::TextWordWrap) : 0)));
    option.setWrapMode(label_.wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    document_->setDefaultTextOption(option);
    QTextFrameFormat frame = document_->rootFrame()->frameFormat();
    frame.setMargin(0);
    document_->rootFrame()->setFrameFormat(frame);
  }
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
