#include "kit/kept_scroll_bar.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <cmath>

#include "kit/kept_palette.h"
#include "kit/kept_pixmap.h"

namespace klovi::gui::kit {

KeptScrollBar::KeptScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

void KeptScrollBar::paintEvent(QPaintEvent* event) {
  // Hovered or pressed, the bar marks the part under the pointer, which
  // only QScrollBar knows.
  if (underMouse() || isSliderDown() || QApplication::mouseButtons() != Qt::NoButton) {
    QScrollBar::paintEvent(event);
    return;
  }
  QPainter painter(this);
  // A pixmap stands in for the drawing only where it lands on whole device
  // pixels at one scale.
  const QTransform to = painter.deviceTransform();
  const qreal scale = to.m11();
  if (to.type() > QTransform::TxScale || scale != to.m22() || scale <= 0 ||
      to.dx() != std::round(to.dx()) || to.dy() != std::round(to.dy())) {
    painter.end();
    QScrollBar::paintEvent(event);
    return;
  }
  // As QScrollBar draws itself at rest: every part, none marked.
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_All;
  option.activeSubControls = QStyle::SC_None;
  // Every window's palette is a new one of a new key; the kept palette of
  // its colours is the same from one window to the next.
  const QString key =
      QStringLiteral("klovi-scroll-bar:%1:%2x%3@%4:%5:%6:%7:%8:%9:%10:%11:%12:%13:%14")
          .arg(quintptr(style()))
          .arg(option.rect.width())
          .arg(option.rect.height())
          .arg(scale)
          .arg(keptPalette(option.palette).cacheKey())
          .arg(int(option.palette.currentColorGroup()))
          .arg(uint(option.state))
          .arg(int(option.direction))
          .arg(int(option.orientation))
          .arg(option.minimum)
          .arg(option.maximum)
          .arg(option.sliderPosition)
          .arg(option.pageStep)
          .arg(option.upsideDown ? 1 : 0);
  painter.drawPixmap(option.rect.topLeft(),
                     keptPixmap(key, option.rect.size() * scale, scale, [&](QPainter& into) {
                       style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &into, this);
                     }));
}

}  // namespace klovi::gui::kit
