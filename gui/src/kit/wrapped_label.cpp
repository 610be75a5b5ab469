#include "kit/wrapped_label.h"

#include <QEvent>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextOption>
#include <QtMath>
#include <algorithm>

namespace klovi::gui::kit {

WrappedLabel::WrappedLabel(QWidget* parent) : QLabel(parent) { setWordWrap(true); }

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setWordWrap(true);
}

WrappedLabel::~WrappedLabel() = default;

void WrappedLabel::forget() const {
  heights_.clear();
  document_.reset();
  hint_.reset();
  minimumHint_.reset();
}

void WrappedLabel::follow() const {
  Measure now{text(),   font(),   textFormat(),      alignment(),   wordWrap(),
              margin(), indent(), contentsMargins(), logicalDpiX(), logicalDpiY(),
              minimumSize()};
  if (now == measured_) return;
  measured_ = std::move(now);
  forget();
}

bool WrappedLabel::ownsMeasure() const {
  const bool rich = textFormat() == Qt::RichText ||
                    (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
  return rich && margin() == 0 && indent() <= 0 && frameWidth() == 0 && pixmap().isNull() &&
         !text().isEmpty();
}

QSize WrappedLabel::sizeFor(int width) const {
  // QLabel's own measure of a text on its document, less the relayout that
  // puts the painted document's width back after each.
  if (!document_) {
    document_ = std::make_unique<QTextDocument>();
    document_->setUndoRedoEnabled(false);
    document_->setDefaultFont(font());
    document_->setHtml(text());
    QTextOption option = document_->defaultTextOption();
    // QLabel keeps its wrap among its alignment flags and hands both on.
    option.setAlignment(
        Qt::Alignment(alignment().toInt() | (wordWrap() ? int(Qt::TextWordWrap) : 0)));
    option.setWrapMode(wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    document_->setDefaultTextOption(option);
    QTextFrameFormat frame = document_->rootFrame()->frameFormat();
    frame.setMargin(0);
    document_->rootFrame()->setFrameFormat(frame);
  }
  const QMargins m = contentsMargins();
  const QSize around(m.left() + m.right(), m.top() + m.bottom());
  if (minimumWidth() > 0) width = std::max(width, minimumWidth());
  if (!wordWrap()) {
    document_->setTextWidth(-1);
  } else if (width >= 0) {
    document_->setTextWidth(std::max(width - around.width(), 0));
  } else {
    document_->adjustSize();
  }
  const QSizeF size = document_->size();
  return (QSize(qCeil(size.width()), qCeil(size.height())) + around).expandedTo(minimumSize());
}

QSize WrappedLabel::minimumSizeHint() const {
  // Polished first, as QLabel measures: the style may give another font.
  ensurePolished();
  follow();
  if (!ownsMeasure()) return QLabel::minimumSizeHint();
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

QSize WrappedLabel::sizeHint() const {
  // Polishes, follows the label and works both hints out.
  minimumSizeHint();
  return ownsMeasure() ? *hint_ : QLabel::sizeHint();
}

int WrappedLabel::heightForWidth(int width) const {
  if (width < 0) return QLabel::heightForWidth(width);
  follow();
  for (const auto& [w, h] : heights_) {
    if (w == width) return h;
  }
  const int height = ownsMeasure() ? sizeFor(width).height() : QLabel::heightForWidth(width);
  if (heights_.size() == kKept) heights_.erase(heights_.begin());
  heights_.emplace_back(width, height);
  return height;
}

void WrappedLabel::changeEvent(QEvent* event) {
  forget();
  QLabel::changeEvent(event);
}

}  // namespace klovi::gui::kit
