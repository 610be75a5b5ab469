#include "kit/wrapped_label.h"

#include <QEvent>

namespace klovi::gui::kit {

WrappedLabel::WrappedLabel(QWidget* parent) : QLabel(parent) { setWordWrap(true); }

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setWordWrap(true);
}

int WrappedLabel::heightForWidth(int width) const {
  // A width below nothing (a layout not yet given its room) is measured as
  // QLabel measures no width: at a width of its own choosing, within the
  // label's limits.
  Measure now{text(),         font(),         textFormat(),  alignment(),
              wordWrap(),     margin(),       indent(),      contentsMargins(),
              minimumWidth(), maximumWidth(), logicalDpiX(), logicalDpiY()};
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
