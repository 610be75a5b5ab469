/*
 * Paints three small widgets from stored state and the palette, and turns the mouse events on one
 * of them into two callbacks. Setters store a value and ask for a repaint; the paint events change
 * nothing. An accessibility factory, installed by the constructors of the handle and the lifted
 * row, answers for those two classes alone.
 */
#include "ai/row_parts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace klovi::gui::ai {
namespace {

// Made from the text colour at 55 % opacity, so it follows the palette.
QColor secondaryInk(const QPalette& palette) {
  QColor ink = palette.color(QPalette::WindowText);
  ink.setAlphaF(0.55f);
  return ink;
}

// A part a screen reader is not to read: reported invisible.
class HiddenPart final : public QAccessibleWidget {
 public:
  explicit HiddenPart(QWidget* widget) : QAccessibleWidget(widget) {}
  QAccessible::State state() const override {
    // Starts from the usual state, so flags other than these two stay as Qt reports them.
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = true;
    state.focusable = false;
    return state;
  }
};

QAccessibleInterface* hiddenParts(const QString& className, QObject* object) {
  // Null leaves other widgets to Qt's own handling. The names come from the meta-objects, so both
  // classes need Q_OBJECT: without it className() would give the base's name, QWidget, and plain
  // widgets would be hidden too.
  if (className != QLatin1String(DragHandle::staticMetaObject.className()) &&
      className != QLatin1String(LiftedRow::staticMetaObject.className())) {
    return nullptr;
  }
  auto* widget = qobject_cast<QWidget*>(object);
  return widget == nullptr ? nullptr : new HiddenPart(widget);
}

}  // namespace

void hideDragPartsFromAccessibility() {
  // A static local is initialised once, so each constructor can call this and the factory is still
  // installed a single time.
  static const bool installed = [] {
    QAccessible::installFactory(hiddenParts);
    return true;
  }();
  (void)installed;
}

DisclosureButton::DisclosureButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void DisclosureButton::setOpen(bool open) {
  if (open == open_) return;
  open_ = open;
  update();
}

void DisclosureButton::focusInEvent(QFocusEvent* event) {
  ring_.focusIn(event->reason());
  QAbstractButton::focusInEvent(event);
  update();
}

void DisclosureButton::focusOutEvent(QFocusEvent* event) {
  ring_.focusOut();
  QAbstractButton::focusOutEvent(event);
  update();
}

void DisclosureButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by 2 on each side: 18 by 18 at the hinted size of 22.
  const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
  if (isDown()) {
    QColor press = palette().color(QPalette::WindowText);
    press.setAlphaF(0.1f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(press);
    painter.drawRoundedRect(box, 4, 4);
  }
  // Painted before the translation below, because box is in widget coordinates.
  ring_.paint(painter, palette(), box, 4, 0, 2);
  // A small chevron pointing to the trailing side, turned down when open.
  painter.translate(box.center());
  // y grows downwards, so a turn of 90 is clockwise: the tip at (2.5, 0) lands at (0, 2.5).
  if (open_) painter.rotate(90);
  QPen pen(secondaryInk(palette()), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPolyline(QPolygonF({QPointF(-2, -4), QPointF(2.5, 0), QPointF(-2, 4)}));
}

// Both callbacks are called without a test, so each must hold a function.
DragHandle::DragHandle(std::function<void(double)> moved, std::function<void()> released,
                       QWidget* parent)
    : QWidget(parent), moved_(std::move(moved)), released_(std::move(released)) {
  hideDragPartsFromAccessibility();
  setFixedSize(14, 30);
  setCursor(Qt::OpenHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

void DragHandle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(secondaryInk(palette()), 1.5, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  // At the fixed height of 30 the lines lie at 11, 15 and 19.
  const double middle = height() / 2.0;
  for (double dy : {-4.0, 0.0, 4.0}) {
    painter.drawLine(QPointF(2, middle + dy), QPointF(width() - 2, middle + dy));
  }
}

void DragHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Measured on the screen: the handle moves with its row while dragging.
  pressY_ = event->globalPosition().y();
  pressed_ = true;
  setCursor(Qt::ClosedHandCursor);
  moved_(0);
}

void DragHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return QWidget::mouseMoveEvent(event);
  // A press at 400 and a pointer now at 370 give -30. Qt keeps sending moves to the pressed widget
  // until release, even outside its edges.
  moved_(event->globalPosition().y() - pressY_);
}

void DragHandle::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go of another button while the left one is held does not end the drag.
  if (!pressed_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  // Cleared before the callback, so the handle is already at rest when released_ runs.
  pressed_ = false;
  setCursor(Qt::OpenHandCursor);
  released_();
}

LiftedRow::LiftedRow(QWidget* parent) : QWidget(parent) {
  hideDragPartsFromAccessibility();
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void LiftedRow::setPicture(const QPixmap& picture) {
  picture_ = picture;
  update();
}

void LiftedRow::setGrabbed(double grabbed) {
  if (grabbed == grabbed_) return;
  grabbed_ = grabbed;
  update();
}

void LiftedRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // 6 of room on every side for the shadow.
  const QRectF full = QRectF(rect()).adjusted(6, 6, -6, -6);
  // Values between 0 and 1 shrink in proportion: 0.5 gives 0.985.
  const double scale = 1.0 - 0.03 * grabbed_;
  // Moves the centre to the origin, scales and moves back, so the card shrinks about its middle
  // and not towards the top left.
  painter.translate(full.center());
  painter.scale(scale, scale);
  painter.translate(-full.center());
  // Draws faint shapes from the largest to the smallest; they overlap, so the shadow is darkest
  // next to the card. Each is shifted 2 down: ring 4 reaches 4 out at the sides, 2 above and 6
  // below, which just fits the room left around the card.
  for (int ring = 4; ring >= 1 && grabbed_ > 0; --ring) {
    QColor shade(0, 0, 0, static_cast<int>(10 * grabbed_));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(full.adjusted(-ring, -ring + 2, ring, ring + 2), 8 + ring, 8 + ring);
  }
  QPainterPath card;
  card.addRoundedRect(full, 8, 8);
  // Covers the middle of the shadow shapes, leaving only their edges.
  painter.fillPath(card, palette().color(QPalette::Base));
  painter.save();
  painter.setClipPath(card);
  // Drawn at its own size from the corner, not stretched, so the picture has to be made to fit the
  // card.
  painter.drawPixmap(full.topLeft(), picture_);
  // Lifts the clip before the border, whose outer half would otherwise be cut off.
  painter.restore();
  QColor border = palette().color(QPalette::WindowText);
  border.setAlphaF(0.18f);
  painter.setPen(QPen(border, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(card);
}

}  // namespace klovi::gui::ai
