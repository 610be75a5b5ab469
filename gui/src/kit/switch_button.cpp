#include "klovi/gui/kit/switch_button.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/reduced_motion.h"

namespace klovi::gui::kit {
namespace {

constexpr int kSpacing = 8;

}  // namespace

bool SwitchButton::reducesMotion() const { return reduceMotion_ || motionReduced(this); }

SwitchButton::SwitchButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent), slide_(new QVariantAnimation(this)) {
  setText(title);
  setCheckable(true);
  setAccessibleName(title);
  setFocusPolicy(Qt::StrongFocus);
  slide_->setDuration(180);
  slide_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    knob_ = v.toDouble();
    update();
  });
  // A click's change comes as toggled (Qt calls no checkStateSet() then).
  connect(this, &QAbstractButton::toggled, this, [this](bool on) { follow(on); });
}

void SwitchButton::setSwitchSize(Size size) {
  size_ = size;
  updateGeometry();
  update();
}

QSizeF SwitchButton::trackSize() const {
  return size_ == Size::Small ? QSizeF(30, 17) : QSizeF(38, 22);
}

double SwitchButton::knobDiameter() const { return size_ == Size::Small ? 13 : 18; }

QSize SwitchButton::sizeHint() const {
  const QSizeF track = trackSize();
  const QFontMetrics fm(font());
  const int textWidth = text().isEmpty() ? 0 : kSpacing + fm.horizontalAdvance(text());
  return QSize(static_cast<int>(track.width()) + textWidth,
               std::max(static_cast<int>(track.height()), fm.height()));
}

void SwitchButton::setLocked(bool locked) {
  if (locked_ == locked) return;
  locked_ = locked;
  setEnabled(!locked);
  update();
}

bool SwitchButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void SwitchButton::checkStateSet() {
  QAbstractButton::checkStateSet();
  // Set by its screen, often with its signals held back: the knob follows
  // all the same.
  follow(isChecked());
}

void SwitchButton::follow(bool checked) {
  const double target = checked ? 1.0 : 0.0;
  // Already there, or on its way: a setting shown again moves nothing.
  if (slide_->state() == QAbstractAnimation::Running ? slide_->endValue().toDouble() == target
                                                     : knob_ == target) {
    return;
  }
  slide_->stop();
  // A switch set before it is on screen starts where it belongs: a window
  // never opens on a knob still sliding.
  if (reducesMotion() || !isVisible()) {
    knob_ = target;
    update();
    return;
  }
  slide_->setStartValue(knob_);
  slide_->setEndValue(target);
  slide_->start();
}

void SwitchButton::focusInEvent(QFocusEvent* event) {
  ring_.focusIn(event->reason());
  QAbstractButton::focusInEvent(event);
  update();
}

void SwitchButton::focusOutEvent(QFocusEvent* event) {
  ring_.focusOut();
  QAbstractButton::focusOutEvent(event);
  update();
}

void SwitchButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) {
    // A disabled switch is not there for the pointer: the click goes on to
    // whatever lies behind it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !isEnabled());
  }
}

void SwitchButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(isEnabled() ? 1.0 : 0.45);
  const QSizeF track = trackSize();
  const QRectF trackRect(0, (height() - track.height()) / 2.0, track.width(), track.height());
  const double radius = track.height() / 2.0;
  QColor off = palette().color(QPalette::WindowText);
  off.setAlphaF(0.18f);
  const QColor on = Brand::systemGreen();
  QColor fill = off;
  fill.setRedF(off.redF() + (on.redF() - off.redF()) * knob_);
  fill.setGreenF(off.greenF() + (on.greenF() - off.greenF()) * knob_);
  fill.setBlueF(off.blueF() + (on.blueF() - off.blueF()) * knob_);
  fill.setAlphaF(off.alphaF() + (1.0 - off.alphaF()) * knob_);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(trackRect, radius, radius);
  QColor border = palette().color(QPalette::WindowText);
  border.setAlphaF(0.1f);
  p.setPen(QPen(border, 0.5));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(trackRect.adjusted(0.25, 0.25, -0.25, -0.25), radius, radius);
  // On the track's own edge: the switch stands flush with its row's
  // leading side, where a ring drawn outside would be cut.
  ring_.paint(p, palette(), trackRect, radius, 0, 2);

  const double knob = knobDiameter();
  const double inset = (track.height() - knob) / 2.0;
  const double travel = track.width() - knob - 2 * inset;
  const QRectF knobRect(trackRect.left() + inset + travel * knob_, trackRect.top() + inset, knob,
                        knob);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 71));
  p.drawEllipse(knobRect.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
  p.setBrush(Qt::white);
  p.drawEllipse(knobRect);

  if (!text().isEmpty()) {
    // A lock dims the switch, not what it names: the title stays as
    // readable as its row, unless the row itself is off.
    const QWidget* holder = parentWidget();
    const bool held = locked_ && (holder == nullptr || holder->isEnabled());
    p.setOpacity(isEnabled() || held ? 1.0 : 0.45);
    QPalette::ColorGroup group = palette().currentColorGroup();
    if (held) group = isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    p.setPen(palette().color(group, QPalette::WindowText));
    const QRectF textRect(track.width() + kSpacing, 0, width() - track.width() - kSpacing,
                          height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
  }
}

}  // namespace klovi::gui::kit
