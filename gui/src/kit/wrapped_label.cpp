#include "kit/wrapped_label.h"

#include <QEvent>

namespace klovi::gui::kit {

WrappedLabel::WrappedLabel(QWidget* parent) : QLabel(parent) { setWordWrap(true); }

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setWordWrap(true);
}

int WrappedLabel::heightForWidth(int width) const {
  if (width < 0) return QLabel::heightForWidth(width);
  Measure now{text(),   font(),   textFormat(),      alignment(),   wordWrap(),
              margin(), indent(), contentsMargins(), logicalDpiX(), logicalDpiY()};
  if (!(now == measured_)) {
    measured_ = std::move(now);
    heights_.clear();
  }
  for (const auto& [w, h] : heights_) {
    if (w == width) return h;
  }
  const int height = QLabel::heightForWidth(width);
  if (heights_.size() == kKept) heights_.erase(heights_.begin());
  heights_.emplace_back(width, height);
  return height;
}

void WrappedLabel::changeEvent(QEvent* event) {
  heights_.clear();
  QLabel::changeEvent(event);
}

}  // namespace klovi::gui::kit
