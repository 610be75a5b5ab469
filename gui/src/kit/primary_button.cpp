/*
 * Paints a push button entirely by itself, with brand fill, label and focus ring, and sizes it
 * from its text. The role decides whether Escape clicks the button and which dialog button role it
 * reports. Enabled state, press and window activation are read afresh at each paint, so the event
 * handlers only ask for a repaint.
 */
#include "klovi/gui/kit/primary_button.h"

#include <QEvent>
#include <QPainter>
#include <QShortcut>

#include "klovi/gui/kit/brand.h"

namespace klovi::gui::kit {

PrimaryButton::PrimaryButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
}

void PrimaryButton::setRole(Role role) {
  role_ = role;
  // The old shortcut goes first: two live Escape shortcuts in one window would be ambiguous to Qt,
  // and neither would emit activated.
  delete escape_;
  escape_ = nullptr;
  if (role == Role::Cancel) {
    // The button's window, wherever focus is in it.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WindowShortcut);
    connect(escape_, &QShortcut::activated, this, [this] {
      if (isEnabled() && isVisible()) click();
    });
  }
}

QDialogButtonBox::ButtonRole PrimaryButton::dialogRole() const {
  switch (role_) {
    case Role::None:
      return QDialogButtonBox::AcceptRole;
    case Role::Cancel:
      return QDialogButtonBox::RejectRole;
    case Role::Destructive:
      return QDialogButtonBox::DestructiveRole;
  }
  return QDialogButtonBox::AcceptRole;
}

QColor PrimaryButton::labelColour() const {
  if (isEnabled() && isActiveWindow()) return Brand::onEmber();
  // An enabled button in an inactive window still takes the Active group's text colour, not the
  // Inactive one.
  return palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
}

QSize PrimaryButton::sizeHint() const {
  const QFontMetrics fm(font());
  // Leaves 14 pixels on either side of the text. A font 16 high would give 26, so the floor of 28
  // applies; one 20 high gives 30.
  return QSize(fm.horizontalAdvance(text()) + 28, std::max(28, fm.height() + 10));
}

bool PrimaryButton::event(QEvent* event) {
  const bool handled = QPushButton::event(event);
  // The fill and the label follow the window's activation, which reaches a
  // child as these two (ActivationChange goes to the window alone); the
  // window repaints its children itself only when its palette's active and
  // inactive colours differ.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
    update();
  }
  return handled;
}

void PrimaryButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) update();
}

void PrimaryButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = Brand::ember();
  if (!isEnabled()) {
    // Disabled wins over pressed, and pressed over an inactive window.
    fill.setAlphaF(0.4f);
  } else if (isDown()) {
    fill = fill.darker(115);
  } else if (!isActiveWindow()) {
    fill.setAlphaF(0.75f);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  if (hasFocus()) {
    QColor ring = palette().color(QPalette::Highlight);
    ring.setAlphaF(0.85f);
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, so the ring's outer edge meets the widget's edge and is not
    // clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
  p.setPen(labelColour());
  p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace klovi::gui::kit
