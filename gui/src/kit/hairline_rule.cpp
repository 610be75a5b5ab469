#include "kit/hairline_rule.h"

#include <QPainter>

namespace klovi::gui::kit {

HairlineRule::HairlineRule(QWidget* parent) : QFrame(parent) {
  // The frame keeps its shape, so that it is measured and read as a rule.
  setFrameShape(QFrame::HLine);
  setFrameShadow(QFrame::Plain);
  setLineWidth(1);
  setMidLineWidth(0);
}

void HairlineRule::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Only a line one device pixel thick goes through the pixel-by-pixel
  // stroker; a thicker one is filled as a shape, a few spans a row, and
  // its rows depend on how the pen centres it, which QFrame knows.
  if (painter.deviceTransform().isScaling()) {
    painter.end();
    QFrame::paintEvent(event);
    return;
  }
  painter.fillRect(QRect(0, height() / 2, width(), 1), palette().brush(foregroundRole()));
}

}  // namespace klovi::gui::kit
